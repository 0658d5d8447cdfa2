# Two commands do everything on a fresh Debian machine (as root or with sudo):
#   make run    installs what the programs need, builds, starts a simulated matrix and the panel
#   make test   also installs what the tests need, builds and runs every test
# Other targets: build, sanitize (address + undefined), tsan (threaded tests),
# api-check (the API documents through Redocly CLI and the AsyncAPI parser, and
# the hub tests' answers and messages checked against them),
# bench, soak (SOAK_SECONDS, default 600), screenshots, deb (the Debian package, in build-deb/),
# package-check (the package through lintian, appstreamcli, desktop-file-validate and systemd-analyze),
# fuzz (FUZZ_SECONDS per harness, default 60), fuzz-seeds, clean.

BUILD      ?= build
JOBS       ?= $(shell nproc)
# Tests at once in make test and under the sanitizers: four per core, as most
# of them spend their time waiting on the device's pace and time-outs (the
# cores stay about half busy, three quarters under the sanitizers);
# the few that keep a core busy (a browser, an X server) count as two (their
# PROCESSORS property). TEST_JOBS=1 runs them one by one.
TEST_JOBS  ?= $(shell echo $$(( $(JOBS) * 4 )))
CMAKE_GEN  := -G Ninja

# What the programs need to build (make run, make deb): the compiler and
# CMake; Qt 6 and the fonts for the panel; libcli11-dev for the command line
# of hdmi-matrix and the hub; libboost-dev (Boost.Beast and Boost.Asio,
# header-only), nlohmann-json3-dev, libmosquitto-dev and libavahi-client-dev
# (the Videohub service's DNS-SD announcement) for the hub; scdoc turns the
# manual pages' sources (packaging/man) into roff at build time; ccache keeps the compiled objects
# for the next build (see CMAKE_LAUNCHER below); lld links (CMakeLists.txt).
BUILD_PACKAGES := cmake ninja-build g++ pkg-config qt6-base-dev libgl-dev fonts-wqy-microhei \
                  fonts-dejavu-core nlohmann-json3-dev libcli11-dev libboost-dev libmosquitto-dev libavahi-client-dev \
                  scdoc ccache lld
# What the tests and benchmarks add (make build, make test): GoogleTest and
# Google Benchmark; bash-completion for the test of the tool's completion;
# man-db and groff-base render the manual pages; xvfb and xdotool: the test of
# the main window on a real X server, with input through it; chromium,
# chromium-driver and python3-selenium: the test of the hub's web page in a
# real browser; mosquitto (the broker the MQTT tests start from its binary)
# and mosquitto-clients; dbus (dbus-run-session), at-spi2-core (the
# accessibility bus) and gir1.2-atspi-2.0 with python3-gi: the test that reads
# the panel as a screen reader does, over AT-SPI; python3-jsonschema checks the
# API's answers against its OpenAPI document, and nodejs runs the API
# documents' linters (api-check); ser2net, the serial device server the hub's
# bench measures the shared port against; avahi-daemon and avahi-utils
# (avahi-browse), which the Videohub test starts on a D-Bus bus of its own.
TEST_PACKAGES := libgtest-dev libgmock-dev libbenchmark-dev bash-completion man-db groff-base \
                 xvfb xdotool chromium chromium-driver python3-selenium mosquitto mosquitto-clients \
                 dbus at-spi2-core gir1.2-atspi-2.0 python3-gi python3-jsonschema nodejs ser2net \
                 avahi-daemon avahi-utils
# Packages that bring a system service the project never uses: installed with
# service starts refused and left disabled, so no broker, device server or
# mDNS responder starts with the machine.
SERVICE_PACKAGES := mosquitto ser2net avahi-daemon
# CPack's DEB generator runs dpkg-shlibdeps (dpkg-dev) and file.
PACKAGING_PACKAGES := dpkg-dev file
DEB_BUILD  ?= build-deb
DEB_FILE   := $(DEB_BUILD)/hdmi-matrix-panel_*.deb
# The package's checkers, and what builds its manual pages; systemd brings
# systemd-analyze, which checks units without a running systemd; the
# package's own dependencies, so the test of its life installs it offline.
CHECK_PACKAGES := lintian appstream desktop-file-utils scdoc man-db systemd \
                  qt6-qpa-plugins fonts-wqy-microhei init-system-helpers

# The fuzz build needs no Qt and no GoogleTest, only clang and its libFuzzer runtime,
# CLI11 for the command-line tool, which it configures with the core, and what
# the hub is built with (Boost, nlohmann-json, libmosquitto, libavahi-client).
FUZZ_PACKAGES := cmake ninja-build clang libclang-rt-14-dev libcli11-dev libboost-dev nlohmann-json3-dev \
                 libmosquitto-dev libavahi-client-dev pkg-config ccache
# The sanitizer builds (make sanitize, make tsan) are compiled by clang, with
# its sanitizer runtimes: at -O0 with the sanitizers it compiles this code in
# well under half of GCC's time. GCC stays the compiler of make test and the
# package, so every CI run builds with both.
SANITIZER_PACKAGES := clang libclang-rt-14-dev

# Every build compiles through ccache when it is installed (the install steps
# bring it), so a build reuses what any earlier one compiled with the same
# flags: make deb after make test compiles only what the tests left out.
# Recursive (=), so it is looked up when a recipe runs, after its install step.
# Objects are shared between build folders: paths are hashed relative to the
# source tree and not by the folder; the precompiled headers' own files are
# rebuilt in each folder, which the sloppiness lets ccache accept. Depend mode
# takes the headers a file read from the compiler's own list, instead of
# running the preprocessor first on every miss (a tenth of a cold build).
CMAKE_LAUNCHER = -DCMAKE_CXX_COMPILER_LAUNCHER=$(if $(shell command -v ccache),ccache)
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= 1
export CCACHE_DEPEND ?= 1
export CCACHE_SLOPPINESS ?= pch_defines,time_macros,include_file_mtime,include_file_ctime

FUZZ_SECONDS ?= 60
SOAK_SECONDS ?= 600
FUZZ_TARGETS := reply_parser gbk_codec command_reader answer_words http_api mqtt_command hub_state videohub_block

SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: deps test-deps deb-deps fuzz-deps sanitizer-deps web-deps build run test api-lint api-check sanitize tsan bench soak screenshots deb package-check fuzz fuzz-seeds clean

# apt-get update runs only when something is missing.
define install-missing
	@missing=$$(for p in $(1); do \
	    dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	    echo "Installing:" $$missing; \
	    $(SUDO) apt-get update && \
	    DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y --no-install-recommends $$missing; \
	fi
endef

# Installs packages with every service start refused by a policy-rc.d of its
# own (unless the machine has one), then disables their services for boot,
# with systemctl or update-rc.d, whichever the machine has; no service needs
# to be running for either.
define install-without-services
	@missing=$$(for p in $(1); do \
	    dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	    echo "Installing, no service started:" $$missing; \
	    policy=/usr/sbin/policy-rc.d; own=; \
	    if [ ! -e $$policy ]; then \
	        printf '#!/bin/sh\nexit 101\n' | $(SUDO) tee $$policy >/dev/null && $(SUDO) chmod 755 $$policy && own=1; \
	    fi; \
	    $(SUDO) apt-get update && \
	    DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y --no-install-recommends $$missing; \
	    status=$$?; \
	    if [ -n "$$own" ]; then $(SUDO) rm -f $$policy; fi; \
	    for p in $$missing; do \
	        if command -v systemctl >/dev/null; then $(SUDO) systemctl disable $$p.service 2>/dev/null; fi; \
	        if [ -d /run/systemd/system ]; then $(SUDO) systemctl stop $$p.service 2>/dev/null; fi; \
	        if [ -x /etc/init.d/$$p ] && command -v update-rc.d >/dev/null; then $(SUDO) update-rc.d $$p disable 2>/dev/null; fi; \
	    done; \
	    exit $$status; \
	fi
endef

deps:
	$(call install-missing,$(BUILD_PACKAGES))

test-deps: deps
	$(call install-without-services,$(SERVICE_PACKAGES))
	$(call install-missing,$(TEST_PACKAGES))

deb-deps: deps
	$(call install-missing,$(PACKAGING_PACKAGES))

fuzz-deps:
	$(call install-missing,$(FUZZ_PACKAGES))

sanitizer-deps: test-deps
	$(call install-missing,$(SANITIZER_PACKAGES))

# make run configures a new build folder without the tests, whose packages it
# does not install; make build and make test turn them on.
$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) $(CMAKE_GEN) $(CMAKE_LAUNCHER) -DCMAKE_BUILD_TYPE=Release -DQUIL_BUILD_TESTS=OFF

# axe-core, which the browser test runs in the page: the version that
# tests/web/package-lock.json pins, from the npm registry into the build
# folder (never committed). npm comes with Node.js; Debian's nodejs needs its npm.
AXE := $(BUILD)/web-deps/node_modules/axe-core/axe.min.js

$(AXE): tests/web/package.json tests/web/package-lock.json
	@command -v npm >/dev/null || { $(SUDO) apt-get update && \
	    DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y --no-install-recommends nodejs npm; }
	mkdir -p $(BUILD)/web-deps
	cp tests/web/package.json tests/web/package-lock.json $(BUILD)/web-deps/
	cd $(BUILD)/web-deps && npm ci --ignore-scripts --no-audit --no-fund
	touch $@

web-deps: $(AXE)

build: test-deps web-deps
	cmake -S . -B $(BUILD) $(CMAKE_GEN) $(CMAKE_LAUNCHER) -DCMAKE_BUILD_TYPE=Release -DQUIL_BUILD_TESTS=ON
	cmake --build $(BUILD) -j $(JOBS)

# make test lints the documents and runs every test, the checks of the
# recorded answers and messages against the documents among them.
test: build api-lint
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(TEST_JOBS) --timeout 300

# The API's documents checked by the tools their users run: Redocly CLI lints
# the OpenAPI document, the AsyncAPI project's parser validates the AsyncAPI
# one. Both come from npm at the versions docs/api/package-lock.json pins,
# into the build folder, without install scripts; npm comes with Node.js or,
# where it does not, from Debian.
API_TOOLS := $(BUILD)/api-tools
$(API_TOOLS)/node_modules/.package-lock.json: docs/api/package.json docs/api/package-lock.json
	@command -v npm >/dev/null || DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y --no-install-recommends npm
	mkdir -p $(API_TOOLS)
	cp docs/api/package.json docs/api/package-lock.json $(API_TOOLS)/
	cd $(API_TOOLS) && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error

api-lint: test-deps $(API_TOOLS)/node_modules/.package-lock.json
	cp docs/api/validate-asyncapi.mjs $(API_TOOLS)/
	$(API_TOOLS)/node_modules/.bin/redocly lint --config docs/api/redocly.yaml --format=stylish docs/api/openapi.json
	node $(API_TOOLS)/validate-asyncapi.mjs docs/api/asyncapi.json

# Real answers and messages against the documents: the two checks, which
# CTest runs after the hub's tests that record them (their fixture), every
# HTTP answer against the OpenAPI document and every event-stream and MQTT
# message against the AsyncAPI one.
API_CHECKS := ^hub_api_answers_match_openapi$$|^hub_messages_match_asyncapi$$
api-check: build api-lint
	cd $(BUILD) && ctest --output-on-failure -j $(TEST_JOBS) --timeout 300 -R '$(API_CHECKS)'

# Builds only the panel and the simulator, so the window comes up as soon as
# they are built; the tests and benchmarks wait for make build or make test.
RUN_TARGETS := MyQuil hdmi-matrix-sim

run: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target $(RUN_TARGETS)
	@scripts/run-with-simulator $(BUILD)

# Every file of the programs compiled on its own (no unity build), so a file
# that forgot an include or reuses a name its neighbour defines fails here
# (the few headers the precompiled ones bring aside: see README, Build times).
sanitize: sanitizer-deps
	cmake -S . -B build-asan $(CMAKE_GEN) $(CMAKE_LAUNCHER) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
	    -DQUIL_SANITIZE=address,undefined -DQUIL_UNITY=OFF
	cmake --build build-asan -j $(JOBS)
	@# The browser test runs here too, with axe-core in this build folder.
	$(MAKE) --no-print-directory web-deps BUILD=build-asan
	cd build-asan && QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0 \
	    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ctest --output-on-failure -j $(TEST_JOBS) --timeout 600

# Builds only the programs of the threaded tests, the only ones it runs.
tsan: sanitizer-deps
	cmake -S . -B build-tsan $(CMAKE_GEN) $(CMAKE_LAUNCHER) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
	    -DQUIL_SANITIZE=thread
	cmake --build build-tsan -j $(JOBS) --target threaded-tests
	cd build-tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j $(TEST_JOBS) -L threaded --timeout 600

bench: build
	@for b in $(BUILD)/bench/bench_*; do \
	    if [ -f "$$b" ] && [ -x "$$b" ]; then echo "== $$b"; "$$b" || exit 1; fi; done
	@echo "== bench/hub_page_bench.py"
	/usr/bin/python3 bench/hub_page_bench.py --hub $(BUILD)/hub/hdmi-matrix-hub --sim $(BUILD)/sim/hdmi-matrix-sim

# The panel against a simulator whose front panel changes every 200 ms; it
# prints memory, UI-thread delays and the pages' final state, and fails on a breach.
soak: build
	SOAK_SECONDS=$(SOAK_SECONDS) $(BUILD)/bench/quil-soak

# The panel's pictures, and the hub page's on a desktop and a phone, which the
# browser test takes.
screenshots: build
	QT_QPA_PLATFORM=offscreen $(BUILD)/tests/app/quil-screenshots docs/screenshots
	/usr/bin/python3 tests/web/hub_page_test.py --hub $(BUILD)/hub/hdmi-matrix-hub --sim $(BUILD)/sim/hdmi-matrix-sim \
	    --axe $(AXE) --screenshots docs/screenshots

# The package is built without tests, with the flags the tests' build gives
# the programs, so it finds them in ccache; CPack strips the programs.
deb: deb-deps
	cmake -S . -B $(DEB_BUILD) $(CMAKE_GEN) $(CMAKE_LAUNCHER) -DCMAKE_BUILD_TYPE=Release -DQUIL_BUILD_TESTS=OFF
	cmake --build $(DEB_BUILD) -j $(JOBS)
	rm -f $(DEB_FILE)
	cd $(DEB_BUILD) && cpack -G DEB
	@ls -l $(DEB_FILE)

# The package as built: lintian fails on any error or warning; the menu entry,
# the AppStream metadata and the systemd units are checked as the package
# installs them; then the package is installed, its units enabled, and it is
# removed and purged in a throwaway root (an in-memory overlay of this
# machine's), which must keep nothing of it under /etc or /usr.
package-check: deb
	$(call install-missing,$(CHECK_PACKAGES))
	lintian --fail-on error,warning --display-info $(DEB_FILE)
	rm -rf $(DEB_BUILD)/package-root
	dpkg-deb -x $(DEB_FILE) $(DEB_BUILD)/package-root
	desktop-file-validate $(DEB_BUILD)/package-root/usr/share/applications/*.desktop
	appstreamcli validate --no-net $(DEB_BUILD)/package-root/usr/share/metainfo/*.metainfo.xml
	@scripts/verify-units $(DEB_BUILD)/package-root
	$(SUDO) scripts/check-package-life $(DEB_FILE)

build-fuzz/build.ninja: | fuzz-deps
	cmake -S . -B build-fuzz $(CMAKE_GEN) $(CMAKE_LAUNCHER) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DCMAKE_CXX_COMPILER=clang++ -DQUIL_FUZZ=ON

# Each harness runs on its own working corpus under build-fuzz/corpus, which
# starts as a copy of the committed seeds and keeps what earlier runs found,
# with tests/fuzz/NAME.dict as its dictionary where there is one.
# A crash or timeout stops make, with the input under build-fuzz/findings.
fuzz: fuzz-deps build-fuzz/build.ninja
	cmake --build build-fuzz -j $(JOBS) --target fuzzers
	@for t in $(FUZZ_TARGETS); do \
	    mkdir -p build-fuzz/corpus/$$t build-fuzz/findings/$$t && \
	    cp tests/fuzz/corpus/$$t/* build-fuzz/corpus/$$t/ && \
	    echo "== fuzz_$$t for $(FUZZ_SECONDS) s" && \
	    dict=; [ -f tests/fuzz/$$t.dict ] && dict=-dict=tests/fuzz/$$t.dict; \
	    build-fuzz/tests/fuzz/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -timeout=10 -print_final_stats=1 $$dict \
	        -artifact_prefix=build-fuzz/findings/$$t/ build-fuzz/corpus/$$t || exit 1; \
	done

# Rewrites the committed seeds from the simulator's own replies and the panel's commands.
fuzz-seeds: fuzz-deps build-fuzz/build.ninja
	cmake --build build-fuzz -j $(JOBS) --target fuzz_seeds
	build-fuzz/tests/fuzz/fuzz_seeds tests/fuzz/corpus

clean:
	rm -rf $(BUILD) build-asan build-tsan $(DEB_BUILD) build-fuzz
