#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

// The byte order of the frame stream's headers and of WAV files.
namespace tavrino {

/// Stores `value` at `out`, least significant byte first; returns the byte after it.
template <typename Unsigned>
uint8_t* putLittleEndian(uint8_t* out, Unsigned value) {
    static_assert(std::is_unsigned_v<Unsigned>);
    for (size_t i = 0; i < sizeof(Unsigned); ++i) *out++ = static_cast<uint8_t>(value >> (8 * i));
    return out;
}

/// The number stored at `in`, least significant byte first.
template <typename Unsigned>
Unsigned getLittleEndian(const uint8_t* in) {
    static_assert(std::is_unsigned_v<Unsigned>);
    Unsigned value = 0;
    for (size_t i = 0; i < sizeof(Unsigned); ++i) value |= static_cast<Unsigned>(Unsigned{in[i]} << (8 * i));
    return value;
}

}  // namespace tavrino
