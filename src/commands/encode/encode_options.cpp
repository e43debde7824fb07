#include "commands/encode/encode_options.h"

#include "base/helper_error.h"

namespace tavrino {

EncodeOptions EncodeOptions::fromArguments(const Arguments& arguments) {
    EncodeOptions options;
    const std::string* output = arguments.option("output");
    if (output == nullptr) throw HelperError("encode needs --output");
    options.output = *output;

    const std::string* codec = arguments.option("codec");
    if (codec == nullptr || (*codec != "h264" && *codec != "hevc")) {
        throw HelperError("encode needs --codec h264 or hevc");
    }
    options.codec = *codec;

    const std::string* hdr = arguments.option("hdr");
    options.hdr = hdr == nullptr ? std::string() : *hdr;
    if (!options.hdr.empty() && options.hdr != "HLG" && options.hdr != "PQ") {
        throw HelperError("--hdr must be HLG or PQ");
    }
    if (!options.hdr.empty() && options.codec != "hevc") throw HelperError("HDR export needs HEVC");

    options.quality = arguments.doubleOption("quality", media::defaultQuality);
    options.bitRate = arguments.intOption("bitrate", 0);
    options.aacBitRate = arguments.intOption("aac-bitrate", 192000);
    options.rotation = arguments.intOption("rotation", 0);
    if (const std::string* audio = arguments.option("audio")) options.audio = *audio;
    return options;
}

}  // namespace tavrino
