#include "commands/decode/picture_geometry.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/helper_error.h"

namespace tavrino {
namespace {

// Sides times pixel spacings times sides need more than 64 bits in the worst case.
__extension__ typedef __int128 Wide;

constexpr const char* syntaxMessage = "--size expects <W>x<H>, <W>x or x<H>";

// A side of decimal digits, 0 for an empty one (the side that follows the aspect).
int64_t parseSide(const std::string& text) {
    if (text.empty()) return 0;
    int64_t value = 0;
    for (const char digit : text) {
        if (digit < '0' || digit > '9') throw HelperError(syntaxMessage);
        // Anything past the largest side is refused below; stop counting there.
        value = std::min<int64_t>(value * 10 + (digit - '0'), largestSide + 1);
    }
    if (value == 0 || value > largestSide) throw HelperError("--size sides must be 1 to 16384 pixels");
    return value;
}

// `numerator` / `denominator` rounded to the nearest multiple of `step`, at least `step`.
int64_t nearestMultiple(Wide numerator, Wide denominator, int64_t step) {
    const Wide units = (2 * numerator + denominator * step) / (2 * denominator * step);
    const Wide side = units < 1 ? step : units * step;
    return side > largestSide ? largestSide + 1 : static_cast<int64_t>(side);
}

}  // namespace

SizeRequest parseSizeRequest(const std::string& text) {
    const size_t cross = text.find('x');
    if (cross == std::string::npos || text.find('x', cross + 1) != std::string::npos || text.size() == 1)
        throw HelperError(syntaxMessage);
    return {parseSide(text.substr(0, cross)), parseSide(text.substr(cross + 1))};
}

PictureShape scaledShape(const PictureShape& picture, const std::optional<SizeRequest>& request,
                         const media::FrameFormat& format, const std::string& requestText) {
    if (!request || picture.width <= 0 || picture.height <= 0) return picture;
    const media::PixelAspectRatio aspect = picture.pixelAspect.value_or(media::PixelAspectRatio{});
    // Display aspect = (width * h) / (height * v).
    const Wide displayWidth = Wide(picture.width) * aspect.horizontalSpacing;
    const Wide displayHeight = Wide(picture.height) * aspect.verticalSpacing;

    PictureShape scaled{request->width, request->height, std::nullopt};
    const char* derived = nullptr;
    if (scaled.height == 0) {
        scaled.height = nearestMultiple(scaled.width * displayHeight, displayWidth, format.chromaHeightDivisor());
        derived = "height";
    } else if (scaled.width == 0) {
        scaled.width = nearestMultiple(scaled.height * displayWidth, displayHeight, format.chromaWidthDivisor());
        derived = "width";
    }
    if (derived && (scaled.width > largestSide || scaled.height > largestSide))
        throw HelperError("--size " + requestText + " makes the " + derived + " more than " +
                          std::to_string(largestSide) + "; sides must be 1 to 16384 pixels");

    // The new pixel keeps the display shape: (W' * h') / (H' * v') = displayWidth / displayHeight.
    Wide horizontal = displayWidth * scaled.height;
    Wide vertical = displayHeight * scaled.width;
    Wide a = horizontal, b = vertical;
    while (b != 0) a = std::exchange(b, a % b);
    horizontal /= a;
    vertical /= a;
    constexpr Wide limit = std::numeric_limits<int64_t>::max();
    if (horizontal != vertical && horizontal <= limit && vertical <= limit)
        scaled.pixelAspect = media::PixelAspectRatio{static_cast<int64_t>(horizontal), static_cast<int64_t>(vertical)};
    return scaled;
}

PictureShape turnedShape(const PictureShape& picture) {
    PictureShape turned{picture.height, picture.width, std::nullopt};
    if (picture.pixelAspect)
        turned.pixelAspect = media::PixelAspectRatio{picture.pixelAspect->verticalSpacing,
                                                     picture.pixelAspect->horizontalSpacing};
    return turned;
}

void checkUprightMatrix(const media::AffineTransform& t) {
    const auto unit = [](double value) { return value == 0 || value == 1 || value == -1; };
    const bool units = unit(t.a) && unit(t.b) && unit(t.c) && unit(t.d);
    const bool straight = t.a != 0 && t.d != 0 && t.b == 0 && t.c == 0;
    const bool across = t.b != 0 && t.c != 0 && t.a == 0 && t.d == 0;
    if (!units || !(straight || across))
        throw HelperError("--upright cannot show a picture whose display matrix scales or skews it");
}

media::AffineTransform uprightTransform(int64_t degrees, bool mirrored) {
    if (degrees % 90 != 0) throw HelperError("--upright cannot turn a picture by " + std::to_string(degrees) + " degrees");
    // cos and sin of the turn, exact.
    static constexpr int cosines[4] = {1, 0, -1, 0};
    static constexpr int sines[4] = {0, 1, 0, -1};
    const int quarter = static_cast<int>(((degrees / 90) % 4 + 4) % 4);
    const double cosine = cosines[quarter];
    const double sine = sines[quarter];
    // The turn (cos, sin, -sin, cos), after turning the picture upside down when
    // mirrored, which negates the turn's second row: the reading of a mirrored matrix
    // that the inspection gives its angle by.
    if (mirrored) return {cosine, sine, sine, -cosine, 0, 0};
    return {cosine, sine, -sine, cosine, 0, 0};
}

}  // namespace tavrino
