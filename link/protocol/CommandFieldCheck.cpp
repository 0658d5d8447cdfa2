/*
 * Scans a field from its front and stops at the first byte or marker the device would act on, then
 * words that finding for a message. Check() fills in the marker that Describe() quotes; a clear
 * field gives Fault::None and an empty description.
 */
#include "CommandFieldCheck.h"

#include "Protocol.h"

#include <array>
#include <cstdio>
#include <utility>

namespace {

using Fault = CommandFieldCheck::Fault;

constexpr std::array<std::pair<std::string_view, Fault>, 4> kMarkers = {{
    {protocol::kCommandEnd, Fault::EndsCommand},
    {protocol::kSetStart, Fault::StartsCommand},
    {protocol::kReadStart, Fault::StartsCommand},
    {protocol::kStatusStart, Fault::StartsCommand},
}};

bool IsControl(char c)
{
    // Where char is signed, a GBK byte such as 0xC4 is negative and would count as below 0x20
    // without this cast.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

}  // namespace

CommandFieldCheck::Finding CommandFieldCheck::Check(std::string_view field)
{
    for (std::size_t at = 0; at < field.size(); ++at) {
        if (IsControl(field[at]))
            return {Fault::ControlCharacter, at, std::string(1, field[at])};
        // In "Room @T 51" the set marker matches at offset 5.
        for (const auto& [marker, fault] : kMarkers)
            if (field.substr(at).starts_with(marker))
                return {fault, at, std::string(marker)};
    }
    return {};
}

std::string CommandFieldCheck::Describe(const Finding& finding)
{
    switch (finding.fault) {
    case Fault::ControlCharacter: {
        // Holds four characters and the terminator: a line feed becomes "0x0A".
        char code[5];
        std::snprintf(code, sizeof code, "0x%02X", static_cast<unsigned char>(finding.marker.front()));
        return std::string("a control character (") + code + ")";
    }
    case Fault::EndsCommand:
        return "\"" + finding.marker + "\", which ends a command on the device";
    case Fault::StartsCommand:
        return "\"" + finding.marker + "\", which starts a command on the device";
    case Fault::None:
        break;
    }
    return {};
}
