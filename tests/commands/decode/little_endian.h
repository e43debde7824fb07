#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tavrino::test {

/// The unsigned little-endian number of `width` bytes at `offset` of `bytes`.
inline uint64_t littleEndian(const std::string& bytes, size_t offset, size_t width) {
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) value |= uint64_t(uint8_t(bytes[offset + i])) << (8 * i);
    return value;
}

inline uint32_t little32(const std::string& bytes, size_t offset) {
    return static_cast<uint32_t>(littleEndian(bytes, offset, 4));
}

inline uint16_t little16(const std::string& bytes, size_t offset) {
    return static_cast<uint16_t>(littleEndian(bytes, offset, 2));
}

}  // namespace tavrino::test
