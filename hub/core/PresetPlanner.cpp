/*
 * Compares the cost of routing outputs singly with that of one route-all plus repairs, and writes
 * out the cheaper plan, followed by the EDID changes.
 */
#include "PresetPlanner.h"

#include "CommandSet.h"

std::vector<std::string> PresetPlanner::Commands(const Preset& preset, const DeviceSnapshot& state)
{
    std::array<int, 8> now{};
    std::array<int, 8> wanted{};
    for (std::size_t out = 0; out < 8; ++out) {
        now[out] = (state.routing[out] & protocol::kRoutingInputMask) + 1;
        // An output the preset leaves open wants its present input, so a route-all that moves it
        // must also put it back.
        wanted[out] = preset.routing[out].value_or(now[out]);
    }
    const auto countOff = [&](const auto& isRight) {
        int count = 0;
        for (std::size_t out = 0; out < 8; ++out)
            count += isRight(out) ? 0 : 1;
        return count;
    };
    // Each output on its own, or "all to one input" and then the outputs that differ.
    int best = countOff([&](std::size_t out) { return now[out] == wanted[out]; });
    int allInput = 0;
    for (int input = 1; input <= 8; ++input) {
        const int cost = 1 + countOff([&](std::size_t out) { return wanted[out] == input; });
        // Strictly cheaper, so a tie keeps the single routes. With all on 1 and seven wanting 2,
        // one wanting 3: singly 8, through input 2 only 1 + 1 = 2.
        if (cost < best) {
            best = cost;
            allInput = input;
        }
    }
    std::vector<std::string> commands;
    if (allInput != 0)
        commands.push_back(CommandSet::RouteAll(allInput));
    for (std::size_t out = 0; out < 8; ++out) {
        const int before = allInput != 0 ? allInput : now[out];
        if (wanted[out] != before)
            commands.push_back(CommandSet::RouteOutput(static_cast<int>(out) + 1, wanted[out]));
    }
    for (std::size_t in = 0; in < 8; ++in) {
        const auto& entry = preset.edid[in];
        if (entry && !(state.edid[in] == *entry))
            commands.push_back(CommandSet::SetEdid(static_cast<int>(in) + 1, entry->mode, entry->options));
    }
    return commands;
}
