/*
 * Turns the hub's state into one client's view, and that view into protocol text. From reads the
 * JSON document and converts its one-based ports to array indices; the other methods only format
 * the fields it filled. Label and lock blocks, whole or changed, go through Lines, which compares
 * against an earlier array or, given none, writes each port. While the device is absent, Block
 * gives only the preamble and the device block, and ChangesFrom holds back label and lock changes.
 */
#include "VideohubView.h"

namespace {

using json = nlohmann::ordered_json;

// A text on one line of the protocol: anything that could end the line or the block shows as a space.
std::string OneLine(std::string text)
{
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there,
    // pass the test for below 0x20 and turn into a space.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = ' ';
    return text;
}

std::string LabelOr(const json& labels, const char* list, int k, const char* fallback)
{
    // A label that is not a string, such as null, counts as empty. The fallback number is
    // one-based while the protocol line is zero-based, so k = 2 without a label gives the line "2
    // Input 3".
    const json& entry = labels[list][static_cast<std::size_t>(k)];
    const std::string text = entry.is_string() ? entry.get<std::string>() : std::string();
    // The page shows an unlabelled port by its number; so does a control surface.
    return text.empty() ? std::string(fallback) + " " + std::to_string(k + 1) : OneLine(text);
}

// A null before selects all the ports; otherwise only those whose value differs. The header is
// written only if some line has text, so a line function may return an empty string to leave its
// port out, and an unchanged array yields no block at all.
template <typename T, typename Line>
std::string Lines(const char* header, const std::array<T, VideohubView::kPorts>& now,
                  const std::array<T, VideohubView::kPorts>* before, Line line)
{
    std::string body;
    for (int k = 0; k < VideohubView::kPorts; ++k)
        if (before == nullptr || (*before)[static_cast<std::size_t>(k)] != now[static_cast<std::size_t>(k)])
            body += line(k);
    return body.empty() ? std::string() : std::string(header) + ":\n" + body + "\n";
}

}  // namespace

// Labels and locks are filled in even without the device; name, unique ID and routing then keep
// their defaults.
VideohubView VideohubView::From(const HubState& state, const std::string& address)
{
    VideohubView view;
    const json& document = state.Document();
    const json& labels = document["labels"];
    for (int k = 0; k < kPorts; ++k) {
        view.inputLabels[static_cast<std::size_t>(k)] = LabelOr(labels, "inputs", k, "Input");
        view.outputLabels[static_cast<std::size_t>(k)] = LabelOr(labels, "outputs", k, "Output");
    }
    for (const json& lock : document["locks"]) {
        const auto output = lock["output"].get<int>();
        // Both kind and owner must match for 'O'. A lock of another kind shows as 'L' even if its
        // owner text equals this address, and an output without an entry keeps 'U'.
        const bool mine = lock["kind"] == "address" && lock["owner"] == address;
        view.locks[static_cast<std::size_t>(output - 1)] = mine ? 'O' : 'L';
    }
    view.present = state.Link().connected && state.Link().known;
    if (!view.present)
        return view;
    if (document["name"].is_string())
        view.name = OneLine(document["name"].get<std::string>());
    // The colons are dropped: "02:00:5E" would become "02005E".
    if (document["network"].is_object() && document["network"]["mac"].is_string())
        for (const char c : document["network"]["mac"].get<std::string>())
            if (c != ':')
                view.uniqueId += c;
    // Both numbers shift down by one: output 3 showing input 5 is stored as routing[2] = 4. An
    // input of 0 becomes -1, which the routing blocks treat as unknown.
    if (document["routing"].is_array())
        for (const json& route : document["routing"])
            view.routing[static_cast<std::size_t>(route["output"].get<int>() - 1)] = route["input"].get<int>() - 1;
    return view;
}

std::string VideohubView::DeviceBlock() const
{
    if (!present)
        return "VIDEOHUB DEVICE:\nDevice present: false\n\n";
    return "VIDEOHUB DEVICE:\n"
           "Device present: true\n"
           "Model name: " + std::string(kModelName) + "\n"
           "Friendly name: " + name + "\n"
           "Unique ID: " + uniqueId + "\n"
           "Video inputs: 8\n"
           "Video processing units: 0\n"
           "Video outputs: 8\n"
           "Video monitoring outputs: 0\n"
           "Serial ports: 0\n\n";
}

std::string VideohubView::Block(const std::string& header) const
{
    if (header == "PROTOCOL PREAMBLE")
        return "PROTOCOL PREAMBLE:\nVersion: " + std::string(kVersion) + "\n\n";
    if (header == "VIDEOHUB DEVICE")
        return DeviceBlock();
    // Without the device the hub shows nothing more of it.
    if (!present)
        return {};
    // The null pointer is cast because T is deduced from this argument too, and a bare nullptr
    // would not compile.
    if (header == "INPUT LABELS")
        return Lines("INPUT LABELS", inputLabels, static_cast<const std::array<std::string, kPorts>*>(nullptr),
                     [this](int k) { return std::to_string(k) + " " + inputLabels[static_cast<std::size_t>(k)] + "\n"; });
    if (header == "OUTPUT LABELS")
        return Lines("OUTPUT LABELS", outputLabels, static_cast<const std::array<std::string, kPorts>*>(nullptr),
                     [this](int k) { return std::to_string(k) + " " + outputLabels[static_cast<std::size_t>(k)] + "\n"; });
    if (header == "VIDEO OUTPUT LOCKS")
        return Lines("VIDEO OUTPUT LOCKS", locks, static_cast<const std::array<char, kPorts>*>(nullptr),
                     [this](int k) { return std::to_string(k) + " " + locks[static_cast<std::size_t>(k)] + "\n"; });
    if (header == "VIDEO OUTPUT ROUTING")
        return RoutingBlock(0xFF);
    if (header == "CONFIGURATION")
        return "CONFIGURATION:\nTake Mode: false\n\n";
    return {};
}

// With mask 0x05, routing[0] = 3 and routing[2] = -1, only the line "0 3" is written: bit 2 is
// asked for, but its input is unknown.
std::string VideohubView::RoutingBlock(std::uint8_t mask) const
{
    std::string body;
    for (int k = 0; k < kPorts; ++k)
        if ((mask & (1u << k)) != 0 && routing[static_cast<std::size_t>(k)] >= 0)
            body += std::to_string(k) + " " + std::to_string(routing[static_cast<std::size_t>(k)]) + "\n";
    return body.empty() ? std::string() : "VIDEO OUTPUT ROUTING:\n" + body + "\n";
}

std::string VideohubView::Prelude() const
{
    // Without the device the blocks in the loop come back empty, so the prelude is just the
    // preamble, the short device block and the end line.
    std::string text = Block("PROTOCOL PREAMBLE") + DeviceBlock();
    for (const char* header : {"INPUT LABELS", "OUTPUT LABELS", "VIDEO OUTPUT LOCKS", "VIDEO OUTPUT ROUTING", "CONFIGURATION"})
        text += Block(header);
    return text + "END PRELUDE:\n\n";
}

// Equal views give an empty string. A new name or unique ID on a device that stays present passes
// through the first test and is handled further down, with the device block alone.
std::string VideohubView::ChangesFrom(const VideohubView& before) const
{
    if (present != before.present || (present && (name != before.name || uniqueId != before.uniqueId))) {
        // The device came or went: its block, and when it came, everything it has.
        if (!present || !before.present) {
            std::string text = DeviceBlock();
            if (present)
                for (const char* header : {"INPUT LABELS", "OUTPUT LABELS", "VIDEO OUTPUT LOCKS", "VIDEO OUTPUT ROUTING"})
                    text += Block(header);
            return text;
        }
    }
    // Absent before and now: nothing is sent, and nothing is lost, as the device's arrival sends
    // whole blocks.
    if (!present)
        return {};
    std::string text;
    if (name != before.name || uniqueId != before.uniqueId)
        text += DeviceBlock();
    text += Lines("INPUT LABELS", inputLabels, &before.inputLabels,
                  [this](int k) { return std::to_string(k) + " " + inputLabels[static_cast<std::size_t>(k)] + "\n"; });
    text += Lines("OUTPUT LABELS", outputLabels, &before.outputLabels,
                  [this](int k) { return std::to_string(k) + " " + outputLabels[static_cast<std::size_t>(k)] + "\n"; });
    text += Lines("VIDEO OUTPUT LOCKS", locks, &before.locks,
                  [this](int k) { return std::to_string(k) + " " + locks[static_cast<std::size_t>(k)] + "\n"; });
    // An output whose input became unknown differs from before but has no line, so the client goes
    // on showing the earlier input.
    text += Lines("VIDEO OUTPUT ROUTING", routing, &before.routing, [this](int k) {
        return routing[static_cast<std::size_t>(k)] < 0
                   ? std::string()
                   : std::to_string(k) + " " + std::to_string(routing[static_cast<std::size_t>(k)]) + "\n";
    });
    return text;
}
