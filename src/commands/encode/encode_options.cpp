/*
 * Turns parsed arguments into a checked EncodeOptions, stopping at the first failure with a
 * HelperError. The codec is settled before the HDR choice, because the HDR check reads the codec's
 * table row. Absent options get their defaults here, and quality, bit rates and rotation are
 * stored without a range check.
 */
#include "commands/encode/encode_options.h"

#include <cmath>

#include "base/helper_error.h"
#include "media/video_codecs.h"

namespace tavrino {
namespace {

// A day either way covers any real offset between a movie's sound and pictures.
constexpr double largestAudioStart = 86400;

// "h264, hevc, ... or ffv1": every row of the codec table.
std::string codecChoices() {
    std::string names = media::videoCodecNames(", ");
    // Turns the last separator into "or"; this needs at least two names, since without a separator
    // replace would throw std::out_of_range.
    return names.replace(names.rfind(", "), 2, " or ");
}

}  // namespace

EncodeOptions EncodeOptions::fromArguments(const Arguments& arguments) {
    EncodeOptions options;
    const std::string* output = arguments.option("output");
    if (output == nullptr) throw HelperError("encode needs --output");
    options.output = *output;

    const std::string* codec = arguments.option("codec");
    if (codec == nullptr || media::videoCodecNamed(*codec) == nullptr) {
        throw HelperError("encode needs --codec " + codecChoices());
    }
    options.codec = *codec;

    const std::string* hdr = arguments.option("hdr");
    options.hdr = hdr == nullptr ? std::string() : *hdr;
    if (!options.hdr.empty() && options.hdr != "HLG" && options.hdr != "PQ") {
        throw HelperError("--hdr must be HLG or PQ");
    }
    // The lookup cannot give null here: the codec check above has refused names outside the table.
    if (!options.hdr.empty() && !media::videoCodecNamed(options.codec)->hdr) throw HelperError("HDR export needs HEVC");

    options.quality = arguments.doubleOption("quality", media::defaultQuality);
    options.bitRate = arguments.intOption("bitrate", 0);
    options.aacBitRate = arguments.intOption("aac-bitrate", 192000);
    options.rotation = arguments.intOption("rotation", 0);
    // Kept apart from the value, so that an explicit --rotation 0 still counts as given.
    options.rotationGiven = arguments.option("rotation") != nullptr;
    if (const std::string* source = arguments.option("source")) options.source = *source;
    options.sourcePart = arguments.hasFlag("source-part");
    if (options.sourcePart && !options.source) throw HelperError("--source-part needs --source");
    if (const std::string* audio = arguments.option("audio")) options.audio = *audio;
    options.audioStart = arguments.doubleOption("audio-start", 0);
    // NaN compares false with any limit, so the range test alone would let it through.
    if (!std::isfinite(options.audioStart) || std::fabs(options.audioStart) > largestAudioStart) {
        throw HelperError("--audio-start expects a number of seconds from -86400 to 86400");
    }
    return options;
}

}  // namespace tavrino
