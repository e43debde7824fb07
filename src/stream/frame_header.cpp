/*
 * Turns a frame header into its 16 stream bytes and back. The two templates move integers byte by
 * byte with shifts, so the result does not depend on the machine's byte order. `data` and `read`
 * both put pts at offset 0, duration at 8 and length at 12, and must change together.
 */
#include "stream/frame_header.h"

#include <limits>

#include "base/descriptor_input.h"
#include "base/helper_error.h"

namespace tavrino {
namespace {

template <typename Unsigned>
void putLittleEndian(uint8_t* out, Unsigned value) {
    for (size_t i = 0; i < sizeof(Unsigned); ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

template <typename Unsigned>
Unsigned getLittleEndian(const uint8_t* in) {
    Unsigned value = 0;
    // Each byte is widened before the shift; promoted to a plain int, a shift by 56 would be
    // undefined.
    for (size_t i = 0; i < sizeof(Unsigned); ++i)
        value |= static_cast<Unsigned>(Unsigned{in[i]} << (8 * i));
    return value;
}

}  // namespace

std::array<uint8_t, FrameHeader::size> FrameHeader::data() const {
    std::array<uint8_t, size> bytes{};
    putLittleEndian(bytes.data(), static_cast<uint64_t>(pts));
    // The cast keeps the two's complement bits: -3 goes out as FD FF FF FF and `read` casts it
    // back.
    putLittleEndian(bytes.data() + 8, static_cast<uint32_t>(duration));
    putLittleEndian(bytes.data() + 12, length);
    return bytes;
}

std::optional<FrameHeader> FrameHeader::read(int descriptor) {
    std::array<uint8_t, size> bytes{};
    const size_t held = readExactly(descriptor, bytes.data(), size);
    if (held == 0) return std::nullopt;
    if (held < size) throw HelperError("truncated frame header");
    return FrameHeader(static_cast<int64_t>(getLittleEndian<uint64_t>(bytes.data())),
                       static_cast<int32_t>(getLittleEndian<uint32_t>(bytes.data() + 8)),
                       getLittleEndian<uint32_t>(bytes.data() + 12));
}

int32_t clampDuration(int64_t ticks) {
    // Both comparisons run in 64 bits before the narrowing cast, so 2147483648 gives 2147483647
    // and does not wrap.
    constexpr int64_t lowest = std::numeric_limits<int32_t>::min();
    constexpr int64_t highest = std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(ticks < lowest ? lowest : (ticks > highest ? highest : ticks));
}

}  // namespace tavrino
