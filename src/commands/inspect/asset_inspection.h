#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "base/helper_error.h"
#include "media/asset.h"
#include "media/color_tags.h"
#include "media/media_services.h"

namespace tavrino {

struct VideoTrackInfo {
    media::Track track;
    std::string codec;
    int64_t width = 0;
    int64_t height = 0;
    ColorTags color;
    int64_t bitDepth = 8;
    int64_t rotation = 0;
    bool mirrored = false;
    media::AffineTransform transform;
    double nominalFrameRate = 0;
    int32_t timescale = 0;
    double duration = 0;
    bool decodable = false;
    /// True when the decoder's pictures are RGB: a YUV frame format is then made with
    /// the matrix `media::yuvMatrixForRgbPictures` gives for the track's tag.
    bool rgbPictures = false;
    /// Not decodable for want of a readable picture, not of a decoder.
    bool noReadablePictures = false;

    /// True for 9 bits or more, or for an HLG or PQ transfer.
    bool tenBit() const;
    /// The fifteen-key rendering of the probe report.
    Json json() const;
};

struct AudioTrackInfo {
    media::Track track;
    std::string codec;
    double sampleRate = 0;
    int64_t channels = 0;
    bool decodable = false;

    /// The four-key rendering of the probe report.
    Json json() const;
};

struct AssetInfo {
    media::AssetRef asset;
    bool readable = false;
    double duration = 0;
    std::optional<VideoTrackInfo> video;
    std::optional<AudioTrackInfo> audio;
    int64_t subtitleTracks = 0;
    int64_t audioTracks = 0;
};

/// "cannot read <path>", with the system's reason kept apart ("No such file or directory").
class UnreadableFile : public HelperError {
public:
    UnreadableFile(const std::string& path, std::string reason)
        : HelperError("cannot read " + path), reason_(std::move(reason)) {}
    const std::string& reason() const { return reason_; }

private:
    std::string reason_;
};

/// Inspects `path`; raises UnreadableFile when the process cannot read the file, and
/// passes platform load errors on unchanged. With a `deadline`, every read of the file
/// fails once it has passed.
AssetInfo inspect(const std::string& path, media::MediaServices& services,
                  std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

/// The code's four ASCII characters with horizontal white space trimmed; "????" when a
/// byte is not ASCII.
std::string fourCC(uint32_t code);
/// 8 plus the luma depth bits of the "hvcC" atom; 8 when the atom is missing or short.
int64_t hevcBitDepth(const media::FormatDescription& description);

struct Rotation {
    int64_t degrees = 0;
    bool mirrored = false;
};
Rotation rotationDegrees(const media::AffineTransform& transform);

}  // namespace tavrino
