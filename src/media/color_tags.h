#pragma once

#include <string>

#include "base/json.h"
#include "media/format_description.h"

namespace tavrino {

/// A video's colour as three names of the colour table ("bt709", "arib-std-b67", ...)
/// and a range flag. An empty name means absent or unrecognised.
struct ColorTags {
    std::string primaries;
    std::string transfer;
    std::string matrix;
    bool fullRange = false;

    /// {"matrix":..,"primaries":..,"transfer":..}; fullRange is reported separately.
    Json json() const;
    /// "HLG" for "arib-std-b67", "PQ" for "smpte2084", otherwise empty.
    std::string hdr() const;

    bool operator==(const ColorTags&) const = default;
};

/// The colour tags of a video format description: each colour extension that holds a
/// name of its aspect's table, and the full-range extension when it is boolean true.
/// Anything else reads as empty (or false). Never fails.
ColorTags colorTags(const media::FormatDescription& description);

}  // namespace tavrino
