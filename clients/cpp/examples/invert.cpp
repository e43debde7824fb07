// Inverts the pictures of a movie: decode, turn every sample into its negative, encode.
//
//   invert <tavrino-media> <input movie> <output movie> [h264|hevc]
//
// Build: g++ -std=c++20 -I clients/cpp clients/cpp/examples/invert.cpp -o invert
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "tavrino_media.hpp"

namespace {

// 8-bit samples become 255 - v. P010 samples keep their value in the upper 10 bits of
// a little-endian word, so 1023 - v is written back shifted, with the low bits zero.
void invert(std::vector<uint8_t>& payload, const std::string& format) {
    if (format == "nv12") {
        for (uint8_t& sample : payload) sample = static_cast<uint8_t>(255 - sample);
        return;
    }
    for (size_t at = 0; at + 1 < payload.size(); at += 2) {
        const unsigned value = (payload[at] | (unsigned{payload[at + 1]} << 8)) >> 6;
        const unsigned inverted = (1023 - value) << 6;
        payload[at] = static_cast<uint8_t>(inverted);
        payload[at + 1] = static_cast<uint8_t>(inverted >> 8);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: invert <tavrino-media> <input> <output> [h264|hevc]\n");
        return 2;
    }
    const std::string helper = argv[1];
    const std::string codec = argc > 4 ? argv[4] : "h264";
    try {
        tavrino_media::Decoder in(helper, argv[2]);
        // The decode header is a valid encode header as it stands; --source keeps the rest
        // of the movie (sound, subtitles, chapters, tags, orientation).
        tavrino_media::Encoder out(helper, argv[3], in.header(), {"--codec", codec, "--source", argv[2]});
        const std::string format = in.header().at("format");
        std::vector<uint8_t> payload(in.frameBytes());
        while (auto frame = in.next(payload)) {
            invert(payload, format);
            out.write(*frame, payload);
        }
        in.finish();
        const nlohmann::json report = out.finish();
        std::printf("%s\n", report.dump().c_str());
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "invert: %s\n", error.what());
        return 1;
    }
}
