#pragma once
// What one Videohub client is shown of the hub (the device block, the labels,
// the locks as seen from its own address, the routing), the blocks that show
// it, in the protocol's words (version 2.8), and the blocks that carry a
// change: only the lines that changed. Indices are zero-based: our output
// and input N is the protocol's N - 1.

#include "HubState.h"

#include <array>
#include <cstdint>
#include <string>

struct VideohubView {
    static constexpr int kPorts = 8;
    static constexpr const char* kVersion = "2.8";
    static constexpr const char* kModelName = "HDMI 2.0 8x8 Matrix";

    bool present = false;  // the hub has the device (the line is up, its state read)
    std::string name;      // the device's name
    std::string uniqueId;  // its MAC, 12 hexadecimal digits
    std::array<std::string, kPorts> inputLabels;
    std::array<std::string, kPorts> outputLabels;
    std::array<char, kPorts> locks{'U', 'U', 'U', 'U', 'U', 'U', 'U', 'U'};  // O mine, L another's, U none
    std::array<int, kPorts> routing{-1, -1, -1, -1, -1, -1, -1, -1};  // the zero-based input each output shows
    bool operator==(const VideohubView&) const = default;

    // The hub's state as the client at `address` sees it.
    static VideohubView From(const HubState& state, const std::string& address);

    // The whole prelude, from PROTOCOL PREAMBLE to END PRELUDE.
    std::string Prelude() const;
    // One whole block, by its header ("INPUT LABELS"); empty for one this hub does not send.
    std::string Block(const std::string& header) const;
    // The routing lines of the outputs in mask (bit n: output index n), as a block; empty when none is known.
    std::string RoutingBlock(std::uint8_t mask) const;
    // The blocks that take a client from `before` to this view, each with only its changed lines.
    std::string ChangesFrom(const VideohubView& before) const;

private:
    std::string DeviceBlock() const;
};
