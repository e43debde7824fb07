#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tavrino {

/// `text` as a signed 64-bit base-10 integer: one optional leading "+" or "-", then one
/// or more ASCII digits and nothing else (no white space, no prefix, no separators).
/// None when the form is wrong or the value is out of range.
std::optional<int64_t> parseInteger(std::string_view text);

}  // namespace tavrino
