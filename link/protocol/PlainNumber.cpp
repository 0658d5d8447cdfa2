#include "PlainNumber.h"

#include <algorithm>

std::optional<int> PlainNumber::Parse(std::string_view text, int low, int high)
{
    // Nine digits always fit an int, so the sum below cannot overflow.
    if (text.empty() || text.size() > 9 || (text.size() > 1 && text[0] == '0')
        || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    int value = 0;
    for (char c : text)
        value = value * 10 + (c - '0');
    if (value < low || value > high)
        return std::nullopt;
    return value;
}
