#include "commands/inspect/asset_inspection.h"

#include <unistd.h>

#include <cmath>
#include <limits>

#include "base/await_result.h"
#include "base/helper_error.h"
#include "media/color_tags.h"

namespace tavrino {
namespace {

using media::MediaType;

// 10-bit-and-up families without a depth of their own in the description (ProRes 'ap*'
// and the 'icod' intermediate codec) are read as 10 bits; HEVC says its depth in the
// hvcC record; everything else reports the depth it is coded in.
int64_t videoBitDepth(const std::string& codec, const media::FormatDescription& description) {
    if (codec == "hvc1" || codec == "hev1") return hevcBitDepth(description);
    if (codec.starts_with("ap") || codec == "icod") return 10;
    return description.bitsPerComponent > 0 ? description.bitsPerComponent : 8;
}

// A natural size as a whole number of pixels, truncated toward zero. A size that does
// not fit a 32-bit integer (or is not a number) cannot be a picture size and gives 0.
int64_t truncatedDimension(double natural) {
    if (!std::isfinite(natural)) return 0;
    const double whole = std::trunc(natural);
    if (whole < std::numeric_limits<int32_t>::min() || whole > std::numeric_limits<int32_t>::max()) return 0;
    return static_cast<int32_t>(whole);
}

double secondsOrZero(const media::Time& time) { return time.isNumeric() ? time.seconds() : 0; }

const media::Track* firstTrackOf(const std::vector<media::Track>& tracks, MediaType type) {
    for (const media::Track& track : tracks)
        if (track.mediaType == type) return &track;
    return nullptr;
}

std::optional<VideoTrackInfo> describeVideo(media::Asset& asset, const media::Track& track) {
    media::VideoTrackProperties loaded = awaitResult([&] { return asset.loadVideoTrackProperties(track); });
    if (loaded.formatDescriptions.empty()) return std::nullopt;

    VideoTrackInfo video;
    video.track = track;
    video.description = loaded.formatDescriptions.front();
    video.codec = fourCC(video.description.mediaSubType);
    video.color = colorTags(video.description);
    video.bitDepth = videoBitDepth(video.codec, video.description);
    const Rotation rotation = rotationDegrees(loaded.preferredTransform);
    video.rotation = rotation.degrees;
    video.mirrored = rotation.mirrored;
    video.width = video.description.width > 0 ? video.description.width
                                              : truncatedDimension(loaded.naturalSize.width);
    video.height = video.description.height > 0 ? video.description.height
                                                : truncatedDimension(loaded.naturalSize.height);
    video.duration = secondsOrZero(loaded.timeRange.duration);
    video.nominalFrameRate = loaded.nominalFrameRate;
    video.timescale = loaded.naturalTimeScale;
    video.transform = loaded.preferredTransform;
    video.decodable = loaded.isDecodable;
    return video;
}

std::optional<AudioTrackInfo> describeAudio(media::Asset& asset, const media::Track& track) {
    media::AudioTrackProperties loaded = awaitResult([&] { return asset.loadAudioTrackProperties(track); });
    if (loaded.formatDescriptions.empty()) return std::nullopt;

    const media::FormatDescription& description = loaded.formatDescriptions.front();
    AudioTrackInfo audio;
    audio.track = track;
    audio.codec = fourCC(description.mediaSubType);
    if (description.audio) {
        audio.sampleRate = description.audio->sampleRate;
        audio.channels = description.audio->channelsPerFrame;
    }
    audio.decodable = loaded.isDecodable;
    return audio;
}

}  // namespace

AssetInfo inspect(const std::string& path, media::MediaServices& services) {
    // Decided before the media libraries see the path, so that a missing or unreadable
    // file gets the helper's own message rather than a library's.
    if (::access(path.c_str(), R_OK) != 0) throw HelperError("cannot read " + path);

    AssetInfo info;
    info.asset = services.openAsset(path);
    media::Asset& asset = *info.asset;
    const media::AssetProperties properties = awaitResult([&] { return asset.loadProperties(); });
    if (!properties.isReadable) return info;

    info.readable = true;
    if (const media::Track* track = firstTrackOf(properties.tracks, MediaType::video))
        info.video = describeVideo(asset, *track);
    if (const media::Track* track = firstTrackOf(properties.tracks, MediaType::audio))
        info.audio = describeAudio(asset, *track);
    for (const media::Track& track : properties.tracks)
        if (track.mediaType == MediaType::subtitle || track.mediaType == MediaType::closedCaption)
            ++info.subtitleTracks;
    info.duration = secondsOrZero(properties.duration);
    return info;
}

}  // namespace tavrino
