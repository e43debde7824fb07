/*
 * Builds the JSON header that goes out ahead of the frames. `videoStreamHeader` fills it from the
 * source track, then `describeDeliveredPictures` overwrites size and orientation with those of the
 * pictures really sent, so it has to run second. `addPictureMetadata` appends optional keys to the
 * same object, and a run without video gets a short header of its own.
 */
#include "commands/decode/decode_header.h"

#include <string>

#include "media/color_table.h"
#include "stream/stream_tag.h"

namespace tavrino {
namespace {

Json pair(const media::Chromaticity& c) { return Json::array({c.x, c.y}); }

}  // namespace

Json videoStreamHeader(const VideoTrackInfo& video, const PixelLayout& layout, const Json& audio) {
    // The frame estimate is the one the probe report gives, so both agree.
    const Json rendering = video.json();
    // This iterator points into `rendering`, which must therefore stay alive and unchanged until
    // "frames" is set below.
    const auto estimate = rendering.find("frames");
    const media::AffineTransform& t = video.transform;

    Json header = Json::object();
    header["stream"] = std::string(streamTag);
    header["video"] = true;
    header["width"] = video.width;
    header["height"] = video.height;
    header["format"] = layout.name;
    header["timescale"] = static_cast<int64_t>(video.timescale);
    // The colour describes the frames as sent: RGB made from YUV has no matrix left and
    // spans the full range, YUV made from RGB pictures has the matrix it was made with;
    // primaries and transfer are the source's.
    ColorTags color = video.color;
    if (layout.isRgb()) {
        color.matrix = "rgb";
        color.fullRange = true;
    } else if (video.rgbPictures) {
        color.matrix = std::string(media::yuvMatrixForRgbPictures(color.matrix));
    }
    header["full_range"] = color.fullRange;
    header["color"] = color.json();
    // Asked of the source's tags, not the adjusted copy, so a replaced matrix or range cannot
    // change the answer.
    header["hdr"] = video.color.hdr();
    header["rotation"] = video.rotation;
    header["mirrored"] = video.mirrored;
    header["transform"] = Json::array({t.a, t.b, t.c, t.d});
    header["nominal_fps"] = video.nominalFrameRate;
    // Zero means that the probe report carries no estimate.
    header["frames"] = estimate != rendering.end() ? *estimate : Json(int64_t{0});
    header["codec"] = video.codec;
    header["audio"] = audio;
    return header;
}

void describeDeliveredPictures(Json& header, const PictureShape& shape, bool upright) {
    header["width"] = shape.width;
    header["height"] = shape.height;
    // Otherwise the source's rotation, mirroring and transform stay in the header, because the
    // pictures still need them applied.
    if (!upright) return;
    header["rotation"] = int64_t{0};
    header["mirrored"] = false;
    header["transform"] = Json::array({1.0, 0.0, 0.0, 1.0});
}

void addPictureMetadata(Json& header, const media::PictureMetadata& metadata) {
    if (const auto& aspect = metadata.pixelAspectRatio)
        header["pixel_aspect"] = Json::array({aspect->horizontalSpacing, aspect->verticalSpacing});
    if (const auto& display = metadata.hdr.masteringDisplay) {
        const auto& [red, green, blue] = display->primaries;
        header["mastering_display"] = {
            {"primaries", Json::array({pair(red), pair(green), pair(blue)})},
            {"white_point", pair(display->whitePoint)},
            {"luminance", Json::array({display->minLuminance, display->maxLuminance})},
        };
    }
    if (const auto& level = metadata.hdr.contentLightLevel) {
        header["content_light"] = {{"max_cll", level->maxContentLightLevel},
                                   {"max_fall", level->maxFrameAverageLightLevel}};
    }
}

Json noVideoStreamHeader(const Json& audio) {
    Json header = Json::object();
    header["stream"] = std::string(streamTag);
    header["video"] = false;
    // The key is present even when no audio was extracted; its value is then null.
    header["audio"] = audio;
    return header;
}

}  // namespace tavrino
