#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"
#include "media/color_tags.h"
#include "media/geometry.h"
#include "media/picture_metadata.h"
#include "stream/pixel_layout.h"

namespace tavrino {

/// The stream header as `encode` understands it.
struct EncodeHeader {
    int64_t width = 0;
    int64_t height = 0;
    PixelLayout layout;
    int32_t timescale = 90000;
    ColorTags color;
    double fps = 0;
    /// "pixel_aspect" in lowest terms; none when absent or square.
    std::optional<media::PixelAspectRatio> pixelAspect;
    /// "mastering_display" and "content_light"; each none when absent.
    media::HdrMetadata hdr;
    /// "transform": how the frames as sent are to be shown (a, b, c, d of a display
    /// matrix); none when absent or not four finite numbers.
    std::optional<media::AffineTransform> transform;

    /// Validates the parsed header object and fills the defaults; raises HelperError.
    /// The optional members "pixel_aspect", "mastering_display" and "content_light" may
    /// be absent or null; any other value that is not a valid record is refused with a
    /// message naming the member.
    static EncodeHeader fromJson(const Json& object);
};

/// Parses the header line strictly (top level an object or array). Raises HelperError:
/// "no stream header was received" for an empty line, "stream header is not JSON:
/// unexpected <'c' or byte 0xNN> at byte <n> of the line" or "stream header is not JSON:
/// the line ends before its value does" for text the JSON reader refuses, "stream header
/// is not JSON: the number <n> is out of range" past a double's range, "stream header is
/// not a JSON object" for an array.
Json parseHeaderLine(const std::string& line);

}  // namespace tavrino
