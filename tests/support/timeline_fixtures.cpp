/*
 * Makes small movies whose sound or subtitle timing has gaps or long stretches, by running the
 * ffmpeg tool on generated pictures. The fixture name selects the recipe; the subtitle ones share
 * a helper that goes through a temporary text file, and one transport stream is patched byte by
 * byte after it is made.
 */
#include "support/timeline_fixtures.h"

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "support/fixtures.h"
#include "support/temp_dir.h"

namespace tavrino::test {
namespace {

using Args = std::vector<std::string>;

constexpr size_t transportPacket = 188;
// The packet identifier the ffmpeg tool gives a programme's second stream, and the one
// that marks a packet as filling.
constexpr unsigned secondStreamPid = 0x101;
constexpr unsigned nullPid = 0x1fff;

Args picture(int seconds) {
    return {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=" + std::to_string(seconds)};
}

const Args h264 = {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p"};

void make(std::initializer_list<Args> parts, const std::string& out) {
    Args all;
    for (const Args& part : parts) all.insert(all.end(), part.begin(), part.end());
    all.insert(all.end(), {"-y", out});
    runTool("ffmpeg", all);
}

// A movie with `cues` (SubRip text) as its subtitle track.
void makeWithCues(const std::string& out, const std::string& cues) {
    const std::string text = out + ".srt";
    writeFile(text, cues);
    // Input order fixes the map numbers: 0 is the picture, 1 the cue text. The picture lasts 8 s,
    // so the cues used below all end within it.
    make({picture(8), {"-i", text}, h264, {"-c:s", "srt", "-map", "0:v", "-map", "1:s"}}, out);
    std::filesystem::remove(text);
}

}  // namespace

bool makeTimelineFixture(const std::string& name, const std::string& out) {
    if (name == "silent_programme.ts") {
        const std::string whole = out + ".whole.ts";
        make({picture(3), {"-f", "lavfi", "-i", "sine=duration=3", "-c:v", "mpeg2video", "-c:a", "mp2"}}, whole);
        std::string bytes = readFile(whole);
        std::filesystem::remove(whole);
        // The sound's packets become filling: the programme still lists the track.
        for (size_t at = 0; at + transportPacket <= bytes.size(); at += transportPacket) {
            // The identifier is 13 bits: the low five of the second byte, then the whole third.
            // Bytes 0x41 0x01 give 0x01 << 8 | 0x01 = 0x101, a match.
            const unsigned pid = (static_cast<unsigned char>(bytes[at + 1]) & 0x1f) << 8 |
                                 static_cast<unsigned char>(bytes[at + 2]);
            if (pid != secondStreamPid) continue;
            // The top three bits are flags and are kept, so 0x41 becomes 0x5f and the third byte
            // 0xff. No byte is added or removed, which keeps the 188-byte steps aligned.
            bytes[at + 1] = static_cast<char>((static_cast<unsigned char>(bytes[at + 1]) & 0xe0) | (nullPid >> 8));
            bytes[at + 2] = static_cast<char>(nullPid & 0xff);
        }
        writeFile(out, bytes);
    } else if (name == "adts.ts") {
        make({picture(8), {"-f", "lavfi", "-i", "sine=sample_rate=48000:duration=8"}, h264,
              {"-c:a", "aac", "-f", "mpegts"}},
             out);
    } else if (name == "late_cues.mkv") {
        // No cue shows for the first 2.5 s, nor between 3 s and 5 s.
        makeWithCues(out, "1\n00:00:02,500 --> 00:00:03,000\nfirst\n\n2\n00:00:05,000 --> 00:00:05,500\nsecond\n");
    } else if (name == "early_cue.mkv") {
        makeWithCues(out, "1\n00:00:00,200 --> 00:00:00,700\nearly\n");
    } else if (name == "long_cue.mkv") {
        makeWithCues(out, "1\n00:00:00,500 --> 00:00:07,500\nlong\n");
    } else {
        // An unknown name returns before anything is written.
        return false;
    }
    return true;
}

}  // namespace tavrino::test
