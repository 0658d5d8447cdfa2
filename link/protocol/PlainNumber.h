#pragma once
// The one rule for a number a person types or a request carries as text:
// plain decimal digits, no sign, no space, no leading zero ("010" might mean
// 8 or 10 to whoever wrote it), within a range.

#include <optional>
#include <string_view>

class PlainNumber {
public:
    // The number, when text follows the rule and low <= number <= high.
    static std::optional<int> Parse(std::string_view text, int low, int high);
};
