#!/bin/bash
# hdmi-matrix's bash completion, driven the way bash-completion drives it:
# the script is sourced beside bash-completion's helpers, its function is
# called with the words of a command line, and what it offers is compared.
# A simulator publishes a port, so the port list holds a known name.
#
# Usage: BashCompletionTest.sh TOOL SIMULATOR COMPLETION_SCRIPT
set -u

tool=$1
simulator=$2
script=$3
helpers=/usr/share/bash-completion/bash_completion

if [[ ! -r $helpers ]]; then
    echo "FAIL: $helpers is missing (Debian package bash-completion)"
    exit 1
fi

# A private port folder, so the simulator's port is known and nobody else's shows.
folder=$(mktemp -d)
chmod 700 "$folder"
export XDG_RUNTIME_DIR=$folder
export HDMI_MATRIX_SYSTEM_PORTS=$folder/system/ports
export PATH="$(dirname "$tool"):$PATH"

"$simulator" --name ttyCOMP0 </dev/null >"$folder/simulator.out" 2>&1 &
simulatorPid=$!
trap 'kill "$simulatorPid" 2>/dev/null; wait "$simulatorPid" 2>/dev/null; rm -rf "$folder"' EXIT
# It prints "<port> <terminal>" once the port is published.
for ((i = 0; i < 100; i++)); do
    grep -q '^ttyCOMP0 ' "$folder/simulator.out" && break
    sleep 0.1
done
if ! grep -q '^ttyCOMP0 ' "$folder/simulator.out"; then
    echo "FAIL: the simulator did not publish its port:"
    cat "$folder/simulator.out"
    exit 1
fi

source "$helpers"
source "$script"

failures=0

# complete LINE WORD...: the words are COMP_WORDS as readline splits LINE
# (it breaks at "=" too); the cursor stands at the end of LINE. Leaves the
# offers in COMPREPLY.
complete_line()
{
    COMP_LINE=$1
    COMP_POINT=${#COMP_LINE}
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    local spec
    spec=$(complete -p hdmi-matrix) || { echo "FAIL: nothing completes hdmi-matrix"; exit 1; }
    local function=${spec#*-F }
    function=${function%% *}
    "$function" hdmi-matrix "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
}

# expect "LINE" "OFFERS" WORD...: the offers, sorted and joined by blanks, must be OFFERS.
expect()
{
    local line=$1 wanted=$2
    shift 2
    complete_line "$line" "$@"
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd ' ')
    if [[ $got != "$wanted" ]]; then
        echo "FAIL: '$line<TAB>' offers [$got], not [$wanted]"
        failures=$((failures + 1))
    else
        echo "ok: '$line<TAB>' offers [$got]"
    fi
}

# expect_among "LINE" OFFER WORD...: OFFER must be among the offers.
expect_among()
{
    local line=$1 wanted=$2
    shift 2
    complete_line "$line" "$@"
    local offer
    for offer in "${COMPREPLY[@]}"; do
        if [[ $offer == "$wanted" ]]; then
            echo "ok: '$line<TAB>' offers $wanted"
            return
        fi
    done
    echo "FAIL: '$line<TAB>' offers [${COMPREPLY[*]}], without $wanted"
    failures=$((failures + 1))
}

expect "hdmi-matrix ro" "route" hdmi-matrix ro
expect "hdmi-matrix " "defaults edid name net ports power restart route send status" hdmi-matrix ""
expect "hdmi-matrix --port ttyCOMP0 st" "status" hdmi-matrix --port ttyCOMP0 st
expect_among "hdmi-matrix --port " ttyCOMP0 hdmi-matrix --port ""
expect_among "hdmi-matrix --port=" ttyCOMP0 hdmi-matrix --port = ""
expect_among "hdmi-matrix status --port ttyC" ttyCOMP0 hdmi-matrix status --port ttyC
expect "hdmi-matrix --baud 9" "9600" hdmi-matrix --baud 9
expect "hdmi-matrix --hub http://127.0.0.1:8787 st" "status" hdmi-matrix --hub http://127.0.0.1:8787 st
expect "hdmi-matrix status --j" "--json" hdmi-matrix status --j
expect "hdmi-matrix route 5 3 --v" "--verify --version" hdmi-matrix route 5 3 --v
expect "hdmi-matrix --ver" "--version" hdmi-matrix --ver
expect "hdmi-matrix route " "1 2 3 4 5 6 7 8 all" hdmi-matrix route ""
expect "hdmi-matrix power " "off on" hdmi-matrix power ""
expect "hdmi-matrix net --ip 1.2.3.4 --dhcp " "off on" hdmi-matrix net --ip 1.2.3.4 --dhcp ""
expect "hdmi-matrix net --ip 1.2.3.4 --m" "--mask" hdmi-matrix net --ip 1.2.3.4 --m
expect "hdmi-matrix edid 1 4K2K@60" "4K2K@60[YC420] 4K2K@60[YC444]" hdmi-matrix edid 1 4K2K@60
expect "hdmi-matrix edid 1 1" "1 10 1080P 11" hdmi-matrix edid 1 1
expect "hdmi-matrix edid 1 Copy\\ From\\ TV" \
    "Copy From TV1 Copy From TV2 Copy From TV3 Copy From TV4 Copy From TV5 Copy From TV6 Copy From TV7 Copy From TV8" \
    hdmi-matrix edid 1 "Copy\\ From\\ TV"
expect "hdmi-matrix edid 1 1080P " "2.0CH 30Bit 36Bit 3D 5.1CH 7.1CH HDR" hdmi-matrix edid 1 1080P ""
expect "hdmi-matrix edid 1 3 hdr " "2.0CH 3D 5.1CH 7.1CH" hdmi-matrix edid 1 3 hdr ""
expect "hdmi-matrix edid 8 11 " "" hdmi-matrix edid 8 11 ""
expect "hdmi-matrix name -- --" "" hdmi-matrix name -- --

if ((failures > 0)); then
    echo "$failures failed"
    exit 1
fi
echo "all passed"
