#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavrino::media {

using Bytes = std::vector<uint8_t>;

/// Atom name to atom payload, as found under the sample-description extension atoms.
using AtomDictionary = std::map<std::string, Bytes>;

/// The kinds of value a format-description extension may hold. `std::monostate` stands
/// for an absent extension.
using ExtensionValue = std::variant<std::monostate, std::string, double, bool, Bytes, AtomDictionary>;

/// Extension keys of a video format description.
namespace extension {
inline constexpr std::string_view colorPrimaries = "ColorPrimaries";
inline constexpr std::string_view transferFunction = "TransferFunction";
inline constexpr std::string_view yCbCrMatrix = "YCbCrMatrix";
inline constexpr std::string_view fullRangeVideo = "FullRangeVideo";
inline constexpr std::string_view sampleDescriptionExtensionAtoms = "SampleDescriptionExtensionAtoms";
}  // namespace extension

/// The basic description of an audio stream.
struct AudioStreamDescription {
    double sampleRate = 0;
    uint32_t channelsPerFrame = 0;
};

/// What a track's samples are: codec, picture size, colour extensions, audio format.
/// A plain value; the media layer fills it from the container and the codec parameters.
struct FormatDescription {
    /// Four-character code of the coding format, most significant byte first ('avc1').
    uint32_t mediaSubType = 0;
    /// Coded picture size of a video description (0 when unknown).
    int32_t width = 0;
    int32_t height = 0;
    std::map<std::string, ExtensionValue, std::less<>> extensions;
    /// Present for audio descriptions that have a basic stream description.
    std::optional<AudioStreamDescription> audio;
    /// Coded bits per colour component of a video description, as the decoder sees the
    /// stream (8 for most video, 10 for a 10-bit H.264, HEVC, VP9 or AV1 track); 0 when
    /// unknown, which readers treat as 8. The media layer fills it from the codec
    /// parameters (the raw sample depth, else the depth of the pixel format).
    int32_t bitsPerComponent = 0;
    /// True when the decoder's pictures of a video description are RGB (GBR-coded HEVC,
    /// VP9 or AV1, lossless captures), whatever the colour tags say.
    bool rgbPictures = false;

    /// The extension stored under `key`, or `std::monostate` when there is none.
    ExtensionValue extension(std::string_view key) const {
        auto found = extensions.find(key);
        return found == extensions.end() ? ExtensionValue{} : found->second;
    }
};

/// Four-character code from its four ASCII characters, 'a' most significant.
constexpr uint32_t fourCharCode(const char (&text)[5]) {
    return (uint32_t(uint8_t(text[0])) << 24) | (uint32_t(uint8_t(text[1])) << 16) |
           (uint32_t(uint8_t(text[2])) << 8) | uint32_t(uint8_t(text[3]));
}

}  // namespace tavrino::media
