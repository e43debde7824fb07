#include "support/container_fixtures.h"

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "support/fixtures.h"
#include "support/temp_dir.h"

namespace tavrino::test {
namespace {

using Args = std::vector<std::string>;

Args picture(int seconds, const std::string& rate) {
    return {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=" + rate + ":duration=" + std::to_string(seconds)};
}

Args sound(int seconds) {
    return {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=" + std::to_string(seconds)};
}

const Args h264 = {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-bf", "2"};
const Args hevc = {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=error:bframes=2"};
const Args fragmented = {"-g", "15", "-movflags", "frag_keyframe+empty_moov"};

void make(std::initializer_list<Args> parts, const std::string& out) {
    Args all;
    for (const Args& part : parts) all.insert(all.end(), part.begin(), part.end());
    all.insert(all.end(), {"-y", out});
    runTool("ffmpeg", all);
}

void putBigEndian(std::string& bytes, size_t at, uint64_t value, int size) {
    for (int i = 0; i < size; ++i) bytes[at + size_t(i)] = char(value >> (8 * (size - 1 - i)));
}

// Sets the duration of every box of this type (a full box: version, flags, then the
// times) to all ones, in the width its version gives it.
void markDurationsUnknown(std::string& bytes, const std::string& type, size_t version0Offset, size_t version1Offset) {
    for (size_t at = bytes.find(type); at != std::string::npos; at = bytes.find(type, at + 4)) {
        const bool wide = bytes[at + 4] == 1;
        putBigEndian(bytes, at + 4 + (wide ? version1Offset : version0Offset), ~uint64_t{0}, wide ? 8 : 4);
    }
}

// Replaces the Matroska DefaultDuration element (ID 23 E3 83) with a Void element of the
// same size, so the track no longer declares its frame duration.
void dropDefaultDuration(std::string& bytes) {
    const size_t at = bytes.find("\x23\xE3\x83");
    if (at == std::string::npos) throw std::runtime_error("no DefaultDuration to remove");
    const size_t payload = uint8_t(bytes[at + 3]) & 0x7F;
    const size_t total = 4 + payload;
    bytes[at] = char(0xEC);
    bytes[at + 1] = char(0x80 | (total - 2));
    for (size_t i = 2; i < total; ++i) bytes[at + i] = 0;
}

std::string noise(size_t size, uint32_t seed) {
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        seed = seed * 1664525u + 1013904223u;
        byte = char(seed >> 24);
    }
    return bytes;
}

}  // namespace

bool makeContainerFixture(const std::string& name, const std::string& out) {
    if (name == "frag_h264.mp4")
        make({picture(2, "30000/1001"), h264, fragmented}, out);
    else if (name == "frag_hevc.mp4")
        make({picture(2, "30000/1001"), hevc, fragmented}, out);
    else if (name == "frag_unknown.mp4") {
        std::string bytes = readFile(fixture("frag_h264.mp4"));
        // Movie header and media header: duration after creation, modification and
        // timescale; track header: after creation, modification, track id and a reserved word.
        markDurationsUnknown(bytes, "mvhd", 16, 24);
        markDurationsUnknown(bytes, "mdhd", 16, 24);
        markDurationsUnknown(bytes, "tkhd", 20, 28);
        writeFile(out, bytes);
    } else if (name == "clip.mkv")
        make({picture(2, "30"), sound(2), h264, {"-c:a", "aac"}}, out);
    else if (name == "clip_no_rate.mkv") {
        std::string bytes = readFile(fixture("clip.mkv"));
        dropDefaultDuration(bytes);
        writeFile(out, bytes);
    } else if (name == "clip_vp9.webm")
        make({picture(2, "30"), sound(2),
              {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "300k", "-c:a", "libopus"}},
             out);
    else if (name == "clip_vp8.webm")
        make({picture(2, "30"), sound(2),
              {"-c:v", "libvpx", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "300k", "-c:a", "libvorbis"}},
             out);
    else if (name == "clip.flv")
        make({picture(2, "30"), sound(2), h264, {"-c:a", "aac"}}, out);
    else if (name == "clip.ts")
        make({picture(2, "30000/1001"), sound(2), h264, {"-c:a", "aac"}}, out);
    else if (name == "clip.avi")
        make({picture(2, "25"), sound(2), {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-bf", "0"},
              {"-c:a", "libmp3lame"}},
             out);
    else if (name == "no_audio_packets.avi") {
        // The audio chunks renamed, in the data and in the index: the track is declared
        // but none of its packets can be found.
        std::string bytes = readFile(fixture("clip.avi"));
        for (size_t at = bytes.find("01wb"); at != std::string::npos; at = bytes.find("01wb", at + 4))
            bytes.replace(at, 4, "JUNK");
        writeFile(out, bytes);
    } else if (name == "wrong_length.avi") {
        // The audio stream header (the 'strh' of type 'auds') claims one block where the
        // file holds two seconds of PCM.
        make({picture(2, "25"), sound(2), {"-c:v", "mpeg4", "-c:a", "pcm_s16le"}}, out + ".whole.avi");
        std::string bytes = readFile(out + ".whole.avi");
        std::filesystem::remove(out + ".whole.avi");
        const size_t type = bytes.find("auds");
        if (type == std::string::npos || type < 8 || bytes.compare(type - 8, 4, "strh") != 0)
            throw std::runtime_error("no audio stream header");
        // From the type on: handler, flags, priority and language, initial frames,
        // scale, rate and start come before the length.
        const size_t length = type + 32;
        for (size_t i = 0; i < 4; ++i) bytes[length + i] = char(i == 0 ? 1 : 0);
        writeFile(out, bytes);
    } else if (name == "raw.h264")
        make({picture(2, "30"), h264, {"-f", "h264"}}, out);
    else if (name == "hevc10.ts")
        make({picture(1, "25"), hevc, {"-pix_fmt", "yuv420p10le"}}, out);
    else if (name == "hevc10.mkv")
        make({{"-i", fixture("hevc10.ts"), "-c", "copy"}}, out);
    else if (name == "av1.mkv")
        make({{"-f", "lavfi", "-i", "testsrc2=size=128x96:rate=25:duration=0.4"},
              {"-c:v", "libaom-av1", "-usage", "realtime", "-cpu-used", "8"}},
             out);
    else if (name == "xvid.avi")
        make({{"-f", "lavfi", "-i", "testsrc2=size=128x96:rate=25:duration=0.4"}, {"-c:v", "mpeg4", "-vtag", "XVID"}},
             out);
    else if (name == "damaged.mp3") {
        const std::string clean = out + ".clean.mp3";
        make({{"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2"}, {"-c:a", "libmp3lame"}}, clean);
        std::string bytes = readFile(clean);
        for (size_t part = 1; part <= 3; ++part) {
            const std::string junk = noise(300, uint32_t(part));
            bytes.replace(bytes.size() * part / 4, junk.size(), junk);
        }
        writeFile(out, noise(2000, 7) + bytes + noise(1500, 9));
        std::filesystem::remove(clean);
    } else
        return false;
    return true;
}

}  // namespace tavrino::test
