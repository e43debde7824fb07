#include <cmath>

#include "commands/inspect/asset_inspection.h"

namespace tavrino {
namespace {

// The frame count the nominal rate promises over the track's duration, halves away
// from zero; 0 when the rate is not positive. An estimate, not a count of samples.
int64_t estimatedFrames(double nominalFrameRate, double duration) {
    if (!(nominalFrameRate > 0)) return 0;
    const double frames = std::round(nominalFrameRate * duration);
    // Guards the conversion against a product no movie can have.
    if (!std::isfinite(frames) || std::fabs(frames) >= 9.0e18) return 0;
    return static_cast<int64_t>(frames);
}

}  // namespace

bool VideoTrackInfo::tenBit() const { return bitDepth >= 9 || !color.hdr().empty(); }

Json VideoTrackInfo::json() const {
    Json object = Json::object();
    object["codec"] = codec;
    object["width"] = width;
    object["height"] = height;
    object["bit_depth"] = bitDepth;
    object["color"] = color.json();
    object["full_range"] = color.fullRange;
    object["hdr"] = color.hdr();
    object["rotation"] = rotation;
    object["mirrored"] = mirrored;
    object["nominal_fps"] = nominalFrameRate;
    object["transform"] = Json::array({transform.a, transform.b, transform.c, transform.d});
    object["timescale"] = timescale;
    object["duration"] = duration;
    object["decodable"] = decodable;
    object["frames"] = estimatedFrames(nominalFrameRate, duration);
    return object;
}

Json AudioTrackInfo::json() const {
    Json object = Json::object();
    object["codec"] = codec;
    object["sample_rate"] = sampleRate;
    object["channels"] = channels;
    object["decodable"] = decodable;
    return object;
}

}  // namespace tavrino
