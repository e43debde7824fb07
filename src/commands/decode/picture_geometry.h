#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "media/geometry.h"
#include "media/picture_metadata.h"
#include "media/pixel_formats.h"

namespace tavrino {

/// The largest side `--size` gives or derives, in pixels: 16K, far past any real
/// picture, well inside what the converter and the frame length can carry.
inline constexpr int64_t largestSide = 16384;

/// What `--size` asked for; a side of 0 follows the picture's display aspect.
struct SizeRequest {
    int64_t width = 0;
    int64_t height = 0;
};

/// Parses `--size`: "<W>x<H>", "<W>x" or "x<H>", each side in decimal digits. Raises
/// HelperError "--size expects <W>x<H>, <W>x or x<H>" for any other text and "--size
/// sides must be 1 to 16384 pixels" for a side given outside that.
SizeRequest parseSizeRequest(const std::string& text);

/// The size and pixel shape of the delivered pictures.
struct PictureShape {
    int64_t width = 0;
    int64_t height = 0;
    /// Empty for square pixels.
    std::optional<media::PixelAspectRatio> pixelAspect;
};

/// The shape of `picture` scaled as `request` asks: both sides as given, or one side
/// given and the other following the display aspect (width times pixel aspect over
/// height), rounded to the nearest multiple of what the format's chroma subsampling
/// needs (2 down for 4:2:0, 2 across for 4:2:2 and 4:2:0, else 1), at least one such
/// multiple. The pixel aspect becomes whatever keeps the display shape unchanged; a
/// picture not scaled keeps its own. Raises HelperError "--size <text> makes the
/// <width|height> <N>; sides must be 1 to 16384 pixels" when a derived side is too large.
PictureShape scaledShape(const PictureShape& picture, const std::optional<SizeRequest>& request,
                         const media::FrameFormat& format, const std::string& requestText);

/// `picture` after a quarter or three-quarter turn: sides and pixel aspect swapped.
PictureShape turnedShape(const PictureShape& picture);

/// The display matrix (a, b, c, d) of a picture turned clockwise by `degrees` (a multiple
/// of 90), after being turned upside down when `mirrored`, as the probe report reads a
/// matrix into "rotation" and "mirrored": the matrix that turns the stored picture
/// upright. Raises HelperError "--upright cannot turn a picture by <N> degrees" for
/// any other angle.
media::AffineTransform uprightTransform(int64_t degrees, bool mirrored);

/// Raises HelperError "--upright cannot show a picture whose display matrix scales or
/// skews it" unless `transform`'s a, b, c, d are a quarter turn, mirrored or not (each
/// -1, 0 or 1, one non-zero entry per row and column): the only matrices `--upright`
/// can undo by moving samples.
void checkUprightMatrix(const media::AffineTransform& transform);

}  // namespace tavrino
