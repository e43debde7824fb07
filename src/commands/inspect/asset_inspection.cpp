#include "commands/inspect/asset_inspection.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <variant>

#include "base/helper_error.h"
#include "media/color_tags.h"

namespace tavrino {
namespace {

using media::MediaType;

bool hasHevcRecord(const media::FormatDescription& description) {
    const media::ExtensionValue atoms = description.extension(media::extension::sampleDescriptionExtensionAtoms);
    const auto* dictionary = std::get_if<media::AtomDictionary>(&atoms);
    return dictionary != nullptr && dictionary->count("hvcC") != 0;
}

// 10-bit-and-up families (ProRes 'ap*' and the 'icod' intermediate codec) are read as at
// least 10 bits, and as the depth their pictures decode to where that is more (ProRes
// 4444 decodes to 12 bits); HEVC says its depth in the hvcC record, except "hev1" tracks
// without one (MPEG-TS, raw streams), whose parameter sets travel in the stream and so
// report the depth the stream is coded in, as everything else does.
int64_t videoBitDepth(const std::string& codec, const media::FormatDescription& description) {
    const bool codedDepth = codec == "hev1" && !hasHevcRecord(description);
    if ((codec == "hvc1" || codec == "hev1") && !codedDepth) return hevcBitDepth(description);
    if (codec.starts_with("ap") || codec == "icod") return std::max<int64_t>(10, description.bitsPerComponent);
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
    media::VideoTrackProperties loaded = asset.loadVideoTrackProperties(track);
    if (loaded.formatDescriptions.empty()) return std::nullopt;

    const media::FormatDescription& description = loaded.formatDescriptions.front();
    VideoTrackInfo video;
    video.track = track;
    video.codec = fourCC(description.mediaSubType);
    video.color = colorTags(description);
    video.bitDepth = videoBitDepth(video.codec, description);
    const Rotation rotation = rotationDegrees(loaded.preferredTransform);
    video.rotation = rotation.degrees;
    video.mirrored = rotation.mirrored;
    video.width = description.width > 0 ? description.width
                                        : truncatedDimension(loaded.naturalSize.width);
    video.height = description.height > 0 ? description.height
                                          : truncatedDimension(loaded.naturalSize.height);
    video.duration = secondsOrZero(loaded.timeRange.duration);
    video.nominalFrameRate = loaded.nominalFrameRate;
    video.timescale = loaded.naturalTimeScale;
    video.transform = loaded.preferredTransform;
    video.decodable = loaded.isDecodable;
    video.rgbPictures = description.rgbPictures;
    video.noReadablePictures = !loaded.isDecodable && loaded.hasNoReadablePictures;
    return video;
}

std::optional<AudioTrackInfo> describeAudio(media::Asset& asset, const media::Track& track) {
    media::AudioTrackProperties loaded = asset.loadAudioTrackProperties(track);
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

AssetInfo inspect(const std::string& path, media::MediaServices& services,
                  std::optional<std::chrono::steady_clock::time_point> deadline) {
    // Decided before the media libraries see the path, so that a missing or unreadable
    // file gets the helper's own message rather than a library's.
    if (::access(path.c_str(), R_OK) != 0) throw UnreadableFile(path, std::strerror(errno));

    AssetInfo info;
    info.asset = deadline ? services.openAssetUntil(path, *deadline) : services.openAsset(path);
    media::Asset& asset = *info.asset;
    const media::AssetProperties properties = asset.loadProperties();
    if (!properties.isReadable) return info;

    info.readable = true;
    if (const media::Track* track = firstTrackOf(properties.tracks, MediaType::video))
        info.video = describeVideo(asset, *track);
    if (const media::Track* track = firstTrackOf(properties.tracks, MediaType::audio))
        info.audio = describeAudio(asset, *track);
    for (const media::Track& track : properties.tracks) {
        if (track.mediaType == MediaType::subtitle || track.mediaType == MediaType::closedCaption)
            ++info.subtitleTracks;
        if (track.mediaType == MediaType::audio) ++info.audioTracks;
    }
    info.duration = secondsOrZero(properties.duration);
    return info;
}

std::string fourCC(uint32_t code) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto byte = static_cast<uint8_t>(code >> shift);
        if (byte >= 0x80) return "????";
        text.push_back(static_cast<char>(byte));
    }
    // Only horizontal white space is padding in these codes ('aac ' is AAC); other
    // control characters, NUL included, are kept as they are.
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

int64_t hevcBitDepth(const media::FormatDescription& description) {
    const media::ExtensionValue atoms = description.extension(media::extension::sampleDescriptionExtensionAtoms);
    const auto* dictionary = std::get_if<media::AtomDictionary>(&atoms);
    if (dictionary == nullptr) return 8;
    const auto record = dictionary->find("hvcC");
    if (record == dictionary->end()) return 8;
    const media::Bytes& bytes = record->second;
    // Offset 17 of the HEVC decoder configuration record holds five reserved bits and the
    // luma depth minus 8, offset 18 the chroma depth; a record too short to hold both is
    // not trusted.
    if (bytes.size() < 19) return 8;
    return 8 + (bytes[17] & 0x07);
}

Rotation rotationDegrees(const media::AffineTransform& transform) {
    constexpr double pi = 3.141592653589793;
    const double a = transform.a;
    const double b = transform.b;
    Rotation result;
    result.mirrored = transform.a * transform.d < transform.b * transform.c;
    // A mirrored picture is read as the flip followed by a turn, so its angle is taken
    // from the negated first row. Negating keeps the sign of zeros meaningful: a vertical
    // flip (1, 0, 0, -1) gives atan2(-0, -1) = -pi and so 0 degrees.
    const double angle = result.mirrored ? std::round(std::atan2(-b, -a) * 180 / pi + 540)
                                         : std::round(std::atan2(b, a) * 180 / pi + 360);
    // A matrix with a NaN or infinite entry has no angle; treat it as unrotated rather
    // than converting a non-finite value.
    if (!std::isfinite(angle)) return result;
    result.degrees = static_cast<int64_t>(angle) % 360;
    return result;
}

}  // namespace tavrino
