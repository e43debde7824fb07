#pragma once

#include <cstdint>
#include <string>

#include "base/json.h"
#include "media/color_tags.h"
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

    /// Validates the parsed header object and fills the defaults; raises HelperError.
    static EncodeHeader fromJson(const Json& object);
};

/// Parses the header line strictly (top level an object or array); a parse failure is
/// raised with the reader's own text, an array as "stream header is not a JSON object".
Json parseHeaderLine(const std::string& line);

}  // namespace tavrino
