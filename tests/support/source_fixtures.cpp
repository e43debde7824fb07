#include "support/source_fixtures.h"

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "support/fixtures.h"
#include "support/temp_dir.h"

namespace tavrino::test {
namespace {

using Args = std::vector<std::string>;

Args picture(int seconds) {
    return {"-f", "lavfi", "-i",
            "testsrc2=size=160x120:rate=25:duration=" + std::to_string(seconds)};
}

Args sine(int seconds, const std::string& frequency) {
    return {
        "-f", "lavfi", "-i",
        "sine=frequency=" + frequency + ":sample_rate=48000:duration=" + std::to_string(seconds)};
}

const Args h264 = {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p"};

void make(std::initializer_list<Args> parts, const std::string& out) {
    Args all;
    for (const Args& part : parts) all.insert(all.end(), part.begin(), part.end());
    all.insert(all.end(), {"-y", out});
    runTool("ffmpeg", all);
}

// A side file next to `out`, removed when the fixture is made.
struct SideFile {
    SideFile(const std::string& out, const std::string& suffix, const std::string& text)
        : path(out + suffix) {
        writeFile(path, text);
    }
    ~SideFile() { std::filesystem::remove(path); }
    std::string path;
};

// Sets the first track header's display matrix to `values` (16.16, the last 2.30).
void setFirstMatrix(std::string& bytes, const uint32_t (&values)[9]) {
    const size_t box = bytes.find("tkhd");
    if (box == std::string::npos) throw std::runtime_error("no tkhd");
    const bool version1 = bytes[box + 4] == 1;
    const size_t matrix = box + 4 + 4 + (version1 ? 32 : 20) + 8 + 8;
    for (int i = 0; i < 9; ++i)
        for (int b = 0; b < 4; ++b)
            bytes[matrix + 4 * i + b] = static_cast<char>(values[i] >> (24 - 8 * b));
}

// A 1 s Matroska movie with H.264 and Opus stereo at `out`, its Opus set-up record
// (element 63A2 of 19 bytes, found at its ID) changed by `edit` in place.
template <typename Edit>
void makeWithOpusHead(const std::string& out, Edit edit) {
    make({picture(1), sine(1, "440"), h264, {"-c:a", "libopus", "-ac", "2"}}, out + ".whole.mkv");
    std::string bytes = readFile(out + ".whole.mkv");
    std::filesystem::remove(out + ".whole.mkv");
    const size_t head = bytes.find(std::string("\x63\xA2\x93") + "OpusHead");
    if (head == std::string::npos) throw std::runtime_error("no Opus set-up record");
    edit(bytes, head);
    writeFile(out, bytes);
}

}  // namespace

bool makeSourceFixture(const std::string& name, const std::string& out) {
    if (name == "languages.mp4") {
        const SideFile chapters(out, ".chapters.txt",
                                ";FFMETADATA1\n"
                                "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=500\ntitle=Intro\n"
                                "[CHAPTER]\nTIMEBASE=1/1000\nSTART=500\nEND=1500\ntitle=Middle\n"
                                "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1500\nEND=3000\ntitle=End\n");
        make({picture(3),
              sine(3, "440"),
              sine(3, "660"),
              {"-i", chapters.path},
              {"-map", "0:v", "-map", "1:a", "-map", "2:a", "-map_chapters", "3"},
              h264,
              {"-c:a:0", "aac", "-ac:a:0", "2", "-c:a:1", "ac3", "-ac:a:1", "6", "-metadata:s:a:0",
               "language=eng", "-metadata:s:a:1", "language=fra", "-disposition:a:0", "default",
               "-disposition:a:1", "0"}},
             out);
    } else if (name == "pcm.mov")
        make({picture(1), sine(1, "440"), h264, {"-c:a", "pcm_s16le", "-ac", "2"}}, out);
    else if (name == "texts.mkv") {
        const SideFile srt(out, ".srt", "1\n00:00:00,000 --> 00:00:00,500\nhello\n\n");
        make({picture(1),
              sine(1, "440"),
              {"-i", srt.path, "-i", srt.path},
              {"-map", "0:v", "-map", "1:a", "-map", "2:s", "-map", "3:s"},
              h264,
              {"-c:a", "libopus", "-ac", "2", "-c:s", "srt"}},
             out + ".text.mkv");
        std::string bytes = readFile(out + ".text.mkv");
        std::filesystem::remove(out + ".text.mkv");
        // The second subtitle track's codec ID (element 86, 11 bytes) becomes PGS, padded
        // with a zero as Matroska strings may be.
        const std::string text = std::string("\x86\x8B") + "S_TEXT/UTF8";
        const size_t first = bytes.find(text);
        const size_t second = first == std::string::npos ? first : bytes.find(text, first + 1);
        if (second == std::string::npos) throw std::runtime_error("no second SubRip track");
        bytes.replace(second + 2, 11, std::string("S_HDMV/PGS") + '\0');
        writeFile(out, bytes);
    } else if (name == "no_opus_head.mkv") {
        // The record becomes a Void element of the same 22 bytes, so that no enclosing
        // size changes; the track's channel count still says what it holds.
        makeWithOpusHead(out, [](std::string& bytes, size_t head) {
            bytes[head] = static_cast<char>(0xEC);
            bytes[head + 1] = static_cast<char>(0x94);
        });
    } else if (name == "opus_family_one.mkv") {
        // The record's last byte, the mapping family, becomes 1 (Vorbis channel order),
        // which a table of stream counts and channel places must follow; none does.
        makeWithOpusHead(out, [](std::string& bytes, size_t head) { bytes[head + 3 + 18] = 1; });
    } else if (name == "repeated_sound.mkv")
        make({picture(1),
              sine(1, "440"),
              h264,
              {"-c:a", "ac3", "-bsf:a", "setts=ts=if(eq(N\\,3)\\,PREV_OUTPTS\\,PTS)"}},
             out);
    else if (name == "vorbis.mkv")
        make({picture(1),
              {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1"},
              h264,
              {"-c:a", "libvorbis", "-ac", "6"}},
             out);
    else if (name == "phone.mov") {
        const SideFile srt(out, ".srt", "1\n00:00:00,100 --> 00:00:00,600\nsay cheese\n\n");
        make({picture(1),
              sine(1, "440"),
              {"-i", srt.path, "-map", "0:v", "-map", "1:a", "-map", "2:s"},
              h264,
              {"-c:a", "aac", "-c:s", "mov_text", "-movflags", "use_metadata_tags", "-metadata",
               "title=Birthday", "-metadata", "creation_time=2024-05-06T07:08:09.000000Z",
               "-metadata", "com.apple.quicktime.location.ISO6709=+48.8584+002.2945+035.000/",
               "-metadata", "com.apple.quicktime.make=Apple", "-metadata",
               "com.apple.quicktime.model=iPhone 12"}},
             out + ".upright.mov");
        std::string bytes = readFile(out + ".upright.mov");
        std::filesystem::remove(out + ".upright.mov");
        setFirstMatrix(bytes, {0, 0x00010000, 0, 0x00010000, 0, 0, 0, 0, 0x40000000});
        writeFile(out, bytes);
    } else
        return false;
    return true;
}

}  // namespace tavrino::test
