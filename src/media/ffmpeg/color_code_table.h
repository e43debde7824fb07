#pragma once

#include <optional>
#include <string>

// The one place where the colour code points of the codec parameters (ITU-T H.273 /
// FFmpeg's AVColor* enums) meet the colour constants that format descriptions carry.
namespace tavrino::media::ffmpeg {

enum class ColorAspect { primaries, transfer, matrix };

/// The colour extension value for a code point: the platform constant when the code
/// has one, "CICP#<code>" for any other code FFmpeg names, nothing for unspecified,
/// reserved or unknown codes.
std::optional<std::string> colorExtension(ColorAspect aspect, int code);

/// The code point that a colour extension value stands for: the inverse of
/// `colorExtension` (a constant or a "CICP#<code>" string); nothing when the value
/// names no known code.
std::optional<int> colorCode(ColorAspect aspect, const std::string& value);

}  // namespace tavrino::media::ffmpeg
