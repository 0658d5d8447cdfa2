// Arbitrary answers of a hub through the tool's reader of them: nothing
// crashes or throws, and a state that reads prints as hdmi-matrix prints the
// device's and reads back as the same state.
#include "FuzzCheck.h"
#include "HubReplies.h"
#include "StatusReport.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    (void)HubReplies::Error(body);
    const std::optional<HubStateReply> state = HubReplies::State(body);
    if (!state || !state->known)
        return 0;
    const std::string printed = StatusReport::Json(state->snapshot, state->power);
    // The printed object lacks the hub's link; with it, it is the hub's state again.
    std::string again = printed.substr(0, printed.rfind('}'));
    again += ",\"link\":{\"connected\":true}}";
    const std::optional<HubStateReply> reread = HubReplies::State(again);
    Check(reread.has_value() && reread->known, "a state the tool printed reads back");
    Check(reread->snapshot.routing == state->snapshot.routing && reread->snapshot.edid == state->snapshot.edid
              && reread->snapshot.net == state->snapshot.net && reread->snapshot.name == state->snapshot.name
              && reread->power == state->power,
          "a state reads back as it was printed");
    return 0;
}
