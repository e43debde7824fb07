#include "base/integer_text.h"

#include <charconv>

namespace tavrino {

std::optional<int64_t> parseInteger(std::string_view text) {
    // from_chars takes a "-" but not a "+", so the sign is checked here and the digits
    // (with a minus, so that the most negative value still parses) are left to it.
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::string_view number = text.front() == '+' ? digits : text;
    int64_t value = 0;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
    return value;
}

}  // namespace tavrino
