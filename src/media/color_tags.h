#pragma once

#include <string>

#include "base/json.h"

namespace tavrino {

/// A video's colour as three short names ("bt709", "arib-std-b67", ...) and a range flag.
/// An empty name means absent or unrecognised.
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

}  // namespace tavrino
