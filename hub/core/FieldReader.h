#pragma once
// Reads the fields of a JSON value strictly: the exact type, numbers in range
// (integers only, never 1.0 or "1"), texts without control characters. Each
// reader gives the value or the FieldError that names the field. The API and
// the configuration file read presets and EDID choices the same way.

#include "DeviceSnapshot.h"
#include "FieldError.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

template <typename T>
using Read = std::variant<T, FieldError>;

class FieldReader {
public:
    using json = nlohmann::json;

    // The members of an object, all of them known; unknown members are refused.
    static std::optional<FieldError> OnlyMembers(const json& object, const std::string& where,
                                                 std::initializer_list<std::string_view> known);
    static std::optional<FieldError> IsObject(const json& value, const std::string& field);
    static Read<int> Integer(const json& value, const std::string& field, int low, int high);
    static Read<bool> Boolean(const json& value, const std::string& field);
    static Read<std::string> Text(const json& value, const std::string& field);
    // A text of at most maxBytes UTF-8 bytes with no control character (C0, DEL, C1,
    // nor the line and paragraph separators).
    static Read<std::string> Label(const json& value, const std::string& field, std::size_t maxBytes);
    // An input's EDID as words: {"mode": 0-11 or its name, "options": ["HDR", ...]}.
    // withInput: the object also carries the "input" it is for, which the caller reads.
    struct EdidText {
        std::string mode;
        std::vector<std::string> options;
    };
    static Read<EdidText> EdidWords(const json& value, const std::string& field, bool withInput = false);
    // The same, checked by the core's EDID rules: options the mode allows, one audio channel at most.
    static Read<EdidEntry> Edid(const json& value, const std::string& field, bool withInput = false);

    // Why a text from outside is not JSON: where the parser stopped (a byte
    // offset from 0, when known) and its reason without its own prefix.
    struct JsonFault {
        std::optional<std::size_t> at;
        std::string reason;
        bool tooDeep = false;  // valid JSON, but nested deeper than asked
    };
    // The text as JSON, or why not: every way the parser can fail (a syntax
    // error, a number too large to hold such as 1e400, nesting deeper than
    // maxDepth) ends here, never in an exception.
    static std::variant<json, JsonFault> ParseJson(std::string_view text, int maxDepth);
    // A body or payload as JSON, at most kMaxDepth deep, or why not as the
    // field's fault; an empty text is an empty object.
    static constexpr int kMaxDepth = 16;
    static Read<json> ReadJson(std::string_view text, const std::string& field = "body");

    // Whether valid UTF-8 text holds a control character: C0, DEL, C1 (U+0080 to
    // U+009F, U+0085 among them) or U+2028/U+2029, which break a line where it shows.
    static bool HasControl(std::string_view utf8);
    // Whether text is valid UTF-8 (shortest forms, no surrogates).
    static bool IsUtf8(std::string_view text);
};
