/*
 * Turns JSON from outside into checked values, in two stages. ReadJson and ParseJson make a json
 * value out of text and catch the parser's exceptions; the field readers then take that value
 * apart and return either the typed result or a FieldError with the path of the field. The readers
 * build on one another: Label starts from Text, and Edid passes what EdidWords collected to the
 * core's rules. They hold no state, and each stops at the first fault it meets.
 */
#include "FieldReader.h"

#include "DeviceRequests.h"

#include <algorithm>

namespace {

using json = nlohmann::json;

FieldError Fault(const std::string& field, std::string message)
{
    return {field, std::move(message)};
}

// Thrown out of the parser's callback to abandon the parse. It is not a json exception, so
// ParseJson can tell it from a text the parser refused.
struct TooDeep {};

// Finds where the parser stops on a text it refused, by a second pass that
// builds nothing: a refusal other than a syntax error carries no position.
class FaultLocator : public nlohmann::json_sax<json> {
public:
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    // Called in place of an exception, also for a number too large to hold, which is how a
    // position is found for 1e400. Returning false ends the pass.
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override
    {
        at = position;
        return false;
    }

    std::optional<std::size_t> at;
};

// The library's message without its "[json.exception...] " tag and, for a
// syntax error, without the position it also names.
std::string Reason(const std::string& what)
{
    std::string reason = what;
    if (reason.starts_with('[') && reason.find("] ") != std::string::npos)
        reason.erase(0, reason.find("] ") + 2);
    if (reason.starts_with("parse error") && reason.find(": ") != std::string::npos)
        reason.erase(0, reason.find(": ") + 2);
    // It quotes the token at fault, which may be a whole 64 KiB number.
    constexpr std::size_t kLimit = 120;
    if (reason.size() > kLimit)
        reason = reason.substr(0, kLimit) + "...";
    return reason;
}

}  // namespace

std::variant<json, FieldReader::JsonFault> FieldReader::ParseJson(std::string_view text, int maxDepth)
{
    // The parser takes a NUL byte for the end of its input and would carry
    // out what stands before it, whatever follows.
    if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos)
        return JsonFault{nul, "holds a NUL byte"};
    try {
        return json::parse(text, [maxDepth](int depth, json::parse_event_t, json&) {
            if (depth > maxDepth)
                throw TooDeep{};
            return true;
        });
    } catch (const TooDeep&) {
        return JsonFault{std::nullopt, "is nested more than " + std::to_string(maxDepth) + " levels deep", true};
    } catch (const json::exception& e) {
        // The parser counts the byte it stopped at from 1.
        FaultLocator locator;
        try {
            // The locator notes the position itself, so an exception here adds nothing; the
            // message comes from the first one, e. Without a position the fault goes out with its
            // reason alone.
            json::sax_parse(text, &locator);
        } catch (const json::exception&) {
        }
        std::optional<std::size_t> at;
        // Position 5 becomes offset 4. A position of 0 stays 0, since subtracting from it would
        // wrap round to a huge unsigned number.
        if (locator.at)
            at = *locator.at > 0 ? *locator.at - 1 : 0;
        return JsonFault{at, Reason(e.what())};
    }
}

std::optional<FieldError> FieldReader::OnlyMembers(const json& object, const std::string& where,
                                                   std::initializer_list<std::string_view> known)
{
    // The first unknown member ends the check. With where "presets.Film" and a member "colour" the
    // fault names "presets.Film.colour"; with an empty where it names just "colour".
    for (const auto& [key, value] : object.items())
        if (std::ranges::find(known, key) == known.end())
            return Fault(where.empty() ? key : where + "." + key, "is not a known field");
    return std::nullopt;
}

std::optional<FieldError> FieldReader::IsObject(const json& value, const std::string& field)
{
    if (!value.is_object())
        return Fault(field, "must be a JSON object");
    return std::nullopt;
}

Read<int> FieldReader::Integer(const json& value, const std::string& field, int low, int high)
{
    const std::string range = "must be a whole number from " + std::to_string(low) + " to " + std::to_string(high);
    if (!value.is_number_integer())
        return Fault(field, range);
    // Signed and unsigned both: a huge unsigned number must not wrap into range.
    if (value.is_number_unsigned()) {
        // Compared at full width before the cast: 4294967297 cut down to 32 bits would be 1 and
        // pass for an input number. Once the number is known to be at most high, the signed
        // comparison with low cannot overflow.
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(high) || static_cast<std::int64_t>(number) < low)
            return Fault(field, range);
        return static_cast<int>(number);
    }
    const auto number = value.get<std::int64_t>();
    if (number < low || number > high)
        return Fault(field, range);
    return static_cast<int>(number);
}

Read<bool> FieldReader::Boolean(const json& value, const std::string& field)
{
    if (!value.is_boolean())
        return Fault(field, "must be true or false");
    return value.get<bool>();
}

Read<std::string> FieldReader::Text(const json& value, const std::string& field)
{
    if (!value.is_string())
        return Fault(field, "must be a text");
    return value.get<std::string>();
}

Read<std::string> FieldReader::Label(const json& value, const std::string& field, std::size_t maxBytes)
{
    // When the value is not a text, the fault from Text passes straight through to the return. An
    // empty label is accepted.
    Read<std::string> text = Text(value, field);
    if (const auto* label = std::get_if<std::string>(&text)) {
        if (label->size() > maxBytes)
            return Fault(field, "is too long (up to " + std::to_string(maxBytes) + " bytes in UTF-8)");
        // Must come before HasControl, which relies on valid UTF-8.
        if (!IsUtf8(*label))
            return Fault(field, "is not valid UTF-8");
        if (HasControl(*label))
            return Fault(field, "must not hold control characters");
    }
    return text;
}

Read<FieldReader::EdidText> FieldReader::EdidWords(const json& value, const std::string& field, bool withInput)
{
    // With field "edid[2]" a missing mode is reported as "edid[2].mode", and for a request body as
    // plain "mode".
    const std::string prefix = field.empty() ? "" : field + ".";
    if (auto fault = IsObject(value, field.empty() ? "body" : field))
        return *fault;
    if (auto fault = withInput ? OnlyMembers(value, field, {"input", "mode", "options"})
                               : OnlyMembers(value, field, {"mode", "options"}))
        return *fault;
    // Checked first because operator[] on a const json must not be given a key that is absent.
    if (!value.contains("mode"))
        return Fault(prefix + "mode", "is missing");
    // Anything but a name or a whole number stands as an empty text, which the core refuses.
    const json& mode = value["mode"];
    EdidText words;
    // A whole number becomes its digits, so 3 and "3" give the same words. 3.0 is not a whole
    // number here and gives the empty text.
    words.mode = mode.is_string() ? mode.get<std::string>()
               : mode.is_number_integer() ? mode.dump()
                                          : std::string();
    if (value.contains("options")) {
        const json& list = value["options"];
        if (!list.is_array())
            return Fault(prefix + "options", "must be a list of option names");
        // An option that is not a text is kept as an empty one and not skipped, so that it reaches
        // the core's check instead of vanishing unnoticed.
        for (const json& option : list)
            words.options.push_back(option.is_string() ? option.get<std::string>() : std::string());
    }
    return words;
}

Read<EdidEntry> FieldReader::Edid(const json& value, const std::string& field, bool withInput)
{
    Read<EdidText> words = EdidWords(value, field, withInput);
    if (const FieldError* fault = std::get_if<FieldError>(&words))
        return *fault;
    const EdidText& text = std::get<EdidText>(words);
    // The core names the field relative to the EDID object, so the path to that object is put in
    // front before the refusal is returned.
    Checked<EdidChoice> choice = DeviceRequests::CheckEdid(text.mode, text.options);
    if (Refusal* refusal = std::get_if<Refusal>(&choice))
        return Fault(field.empty() ? refusal->field : field + "." + refusal->field, std::move(refusal->message));
    return std::get<EdidChoice>(choice);
}

Read<nlohmann::json> FieldReader::ReadJson(std::string_view text, const std::string& field)
{
    if (text.empty())
        return json::object();
    auto parsed = ParseJson(text, kMaxDepth);
    // A text that is too deep was abandoned part way, so the message does not call it invalid
    // JSON.
    if (const auto* fault = std::get_if<JsonFault>(&parsed))
        return Fault(field, fault->tooDeep ? fault->reason : "is not valid JSON: " + fault->reason);
    return std::move(std::get<json>(parsed));
}

bool FieldReader::HasControl(std::string_view utf8)
{
    // In valid UTF-8 the bytes C2 and E2 occur only at the start of a character, so looking at
    // every byte cannot match in the middle of another one. C2 85 (U+0085) is found, while C2 A0,
    // the no-break space, passes.
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        if (byte < 0x20 || byte == 0x7F)
            return true;
        // C1 is U+0080-U+009F: C2 80 to C2 9F. U+2028 and U+2029: E2 80 A8 and E2 80 A9.
        const auto next = i + 1 < utf8.size() ? static_cast<unsigned char>(utf8[i + 1]) : 0;
        if (byte == 0xC2 && next >= 0x80 && next <= 0x9F)
            return true;
        if (byte == 0xE2 && next == 0x80 && i + 2 < utf8.size()
            && (static_cast<unsigned char>(utf8[i + 2]) == 0xA8 || static_cast<unsigned char>(utf8[i + 2]) == 0xA9))
            return true;
    }
    return false;
}

bool FieldReader::IsUtf8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // The leading bits give the length: 0 is one byte, 110 two, 1110 three and 11110 four. A
        // continuation byte in first place, or F8 and above, gives 0 and is refused, as is a
        // character cut off by the end of the text.
        std::size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + length > text.size())
            return false;
        // The mask keeps the payload bits of the first byte: 1F for two bytes, 0F for three, 07
        // for four. For E2 82 AC the code starts as 2, becomes 82 and ends as 20AC, the euro sign.
        std::uint32_t code = length == 1 ? byte : byte & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3F);
        }
        // Indexed by length: the smallest code that needs that many bytes. C0 AF decodes to 2F,
        // below 80, so this longer spelling of '/' is refused.
        static constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < kLeast[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}
