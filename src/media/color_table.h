#pragma once

#include <cstdint>
#include <span>
#include <string_view>

// The program's colour names ("bt709", "smpte2084", ...) and the code points they stand
// for. The codes are those of ITU-T H.273, which FFmpeg's AVColor* enumerations use
// unchanged, so the FFmpeg implementation converts with a cast and nothing above it
// needs libav to translate a colour.
namespace tavrino::media {

enum class ColorAspect { primaries, transfer, matrix };

/// One row of a colour table: a code point and the program's name for it.
struct ColorCode {
    int code = 2;
    std::string_view name;

    /// The "none" row: code 2 (unspecified) and the empty name.
    bool none() const { return name.empty(); }
};

/// The rows of one aspect: first the "none" row, then every named code in code order.
std::span<const ColorCode> colorTable(ColorAspect aspect);

/// The row of `code`; the "none" row for unspecified, reserved and unnamed codes.
const ColorCode& colorByCode(ColorAspect aspect, int64_t code);

/// The row named `name` (exact, case-sensitive); the "none" row for the empty name and
/// any name the aspect does not have.
const ColorCode& colorByName(ColorAspect aspect, std::string_view name);

/// The matrix that YUV frames are made with from RGB pictures whose matrix tag is
/// `taggedMatrix` (a name of this table), and so the one those frames are described
/// with: the converter reads the tag as swscale does, BT.709 for "rgb" and "bt709", the
/// named matrix where it has one, and BT.601 for the rest, untagged pictures included.
std::string_view yuvMatrixForRgbPictures(std::string_view taggedMatrix);

}  // namespace tavrino::media
