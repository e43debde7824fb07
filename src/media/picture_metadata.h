#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace tavrino::media {

/// The shape of a pixel: its width to its height, both positive and in lowest terms
/// (16:11 for a 4:3 picture stored 720 pixels wide and 480 high).
struct PixelAspectRatio {
    int64_t horizontalSpacing = 1;
    int64_t verticalSpacing = 1;

    bool isSquare() const { return horizontalSpacing == verticalSpacing; }
    bool operator==(const PixelAspectRatio&) const = default;
};

/// A CIE 1931 chromaticity.
struct Chromaticity {
    double x = 0;
    double y = 0;

    bool operator==(const Chromaticity&) const = default;
};

/// The colour volume of the display a picture was mastered on (SMPTE ST 2086):
/// chromaticities in 0...1, luminance in candela per square metre.
struct MasteringDisplayColorVolume {
    /// Red, green and blue, in that order.
    std::array<Chromaticity, 3> primaries{};
    Chromaticity whitePoint;
    double minLuminance = 0;
    double maxLuminance = 0;

    bool operator==(const MasteringDisplayColorVolume&) const = default;
};

/// The brightest pixel and the brightest frame average of a programme, in cd/m²
/// (CTA-861.3 MaxCLL and MaxFALL).
struct ContentLightLevel {
    int64_t maxContentLightLevel = 0;
    int64_t maxFrameAverageLightLevel = 0;

    bool operator==(const ContentLightLevel&) const = default;
};

/// The HDR10 records of a video track; either may be missing.
struct HdrMetadata {
    std::optional<MasteringDisplayColorVolume> masteringDisplay;
    std::optional<ContentLightLevel> contentLightLevel;

    bool operator==(const HdrMetadata&) const = default;
};

/// What a video track says about how its pictures are to be shown, beyond colour:
/// each part only when the track knows it.
struct PictureMetadata {
    /// Absent when unknown or square.
    std::optional<PixelAspectRatio> pixelAspectRatio;
    HdrMetadata hdr;
};

/// The limits of the fixed-point fields both bitstreams and containers store the
/// records in: chromaticities in steps of 0.00002 up to 1 (50000 steps), luminance in
/// steps of 0.0001 cd/m² in 32 bits, light levels in 16 bits.
inline constexpr double chromaticityStep = 0.00002;
inline constexpr double luminanceStep = 0.0001;
inline constexpr double largestLuminance = 4294967295 * luminanceStep;
inline constexpr int64_t largestLightLevel = 65535;

/// Whether the record's values fit those fields: every chromaticity in 0...1 and
/// 0 <= min < max <= largestLuminance.
inline bool isRepresentable(const MasteringDisplayColorVolume& display) {
    const auto inUnit = [](const Chromaticity& c) {
        return c.x >= 0 && c.x <= 1 && c.y >= 0 && c.y <= 1;
    };
    for (const Chromaticity& primary : display.primaries)
        if (!inUnit(primary)) return false;
    return inUnit(display.whitePoint) && display.minLuminance >= 0 &&
           display.minLuminance < display.maxLuminance && display.maxLuminance <= largestLuminance;
}

/// Whether both levels are in 0...65535.
inline bool isRepresentable(const ContentLightLevel& level) {
    return level.maxContentLightLevel >= 0 && level.maxContentLightLevel <= largestLightLevel &&
           level.maxFrameAverageLightLevel >= 0 &&
           level.maxFrameAverageLightLevel <= largestLightLevel;
}

}  // namespace tavrino::media
