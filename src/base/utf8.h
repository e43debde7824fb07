#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tavrino {

/// Length (1 to 4) of the well-formed UTF-8 sequence that starts `text`, or 0 when it
/// does not start with one: overlong forms, surrogates, code points past U+10FFFF, stray
/// continuation bytes and cut-off sequences are all refused. 0 for empty text.
size_t utf8SequenceLength(std::string_view text);

/// Whether all of `text` is well-formed UTF-8.
bool isValidUtf8(std::string_view text);

}  // namespace tavrino
