// Movies nobody should make: corrupted, cut short, or with absurd stream parameters
// patched into their boxes. probe and decode may refuse them or report what they can,
// but must always end in time, with status 0 or one error line and status 1.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/json.h"
#include "hardening_support.h"
#include "support/fixtures.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace tavrino {
namespace {

using test::expectOrderlyEnd;
using test::fixture;
using test::readFile;
using test::runHelper;
using test::writeFile;

constexpr auto bound = std::chrono::seconds(60);

/// What a successful decode wrote must still be a well-formed stream of at most three
/// frames, each as long as the header's picture needs.
void expectWellFormedStream(const std::string& out) {
    const size_t lineEnd = out.find('\n');
    ASSERT_NE(lineEnd, std::string::npos);
    const Json header = Json::parse(out.substr(0, lineEnd));
    ASSERT_TRUE(header.is_object());
    size_t at = lineEnd + 1;
    int frames = 0;
    while (at < out.size()) {
        ASSERT_GE(out.size() - at, 16u);
        uint32_t length = 0;
        for (int b = 0; b < 4; ++b) length |= uint32_t(uint8_t(out[at + 12 + b])) << (8 * b);
        at += 16;
        ASSERT_GE(out.size() - at, length);
        at += length;
        ++frames;
    }
    EXPECT_LE(frames, 3);
}

/// probe, then decode of at most three frames with the audio extracted, on `movie`.
void expectBothCommandsEndOrderly(const std::string& movie, const std::string& label) {
    SCOPED_TRACE(label);
    const test::ProcessResult probed = runHelper({"probe", movie}, {}, bound);
    expectOrderlyEnd(probed);
    if (probed.status == 0) {
        ASSERT_EQ(probed.out.find('\n'), probed.out.size() - 1) << probed.out;
        EXPECT_TRUE(Json::parse(probed.out).is_object());
    }
    test::TempDir directory;
    const test::ProcessResult decoded =
        runHelper({"decode", movie, "--max-frames", "3", "--audio", directory.file("a.wav")}, {}, bound);
    expectOrderlyEnd(decoded);
    if (decoded.status == 0) expectWellFormedStream(decoded.out);
}

/// Offset of the type field of the first box of `type` at or after `from`; throws when
/// there is none.
size_t boxType(const std::string& bytes, const char* type, size_t from = 0) {
    const size_t at = bytes.find(type, from);
    if (at == std::string::npos || at < 4) throw std::runtime_error(std::string("no box ") + type);
    return at;
}

void putBigEndian(std::string& bytes, size_t at, uint64_t value, int width) {
    for (int b = 0; b < width; ++b) bytes[at + b] = char(value >> (8 * (width - 1 - b)));
}

TEST(HostileMovie, CorruptedBytesAnywhereEndOrderly) {
    // Damage the index (where parsing decides sizes and counts) as well as the media.
    const std::string original = readFile(fixture("h264_aac.mp4"));
    const size_t index = boxType(original, "moov") - 4;
    std::mt19937 random(20240601);
    test::TempDir directory;
    for (int variant = 0; variant < 24; ++variant) {
        std::string bytes = original;
        const bool inIndex = variant % 2 == 0;
        const size_t from = inIndex ? index : 0;
        const size_t span = inIndex ? bytes.size() - index : bytes.size();
        const int damaged = 1 + variant % 4 * 4;
        for (int i = 0; i < damaged; ++i) bytes[from + random() % span] = char(random());
        const std::string movie = directory.file("corrupt" + std::to_string(variant) + ".mp4");
        writeFile(movie, bytes);
        expectBothCommandsEndOrderly(movie, "variant " + std::to_string(variant));
    }
}

TEST(HostileMovie, CutShortAnywhereEndOrderly) {
    const std::string original = readFile(fixture("h264_aac.mp4"));
    const size_t index = boxType(original, "moov") - 4;
    test::TempDir directory;
    for (const size_t cut : {size_t{7}, size_t{40}, original.size() / 3, original.size() / 2, index - 1, index + 8,
                             index + 300, original.size() - 100, original.size() - 1}) {
        const std::string movie = directory.file("cut" + std::to_string(cut) + ".mp4");
        writeFile(movie, original.substr(0, cut));
        expectBothCommandsEndOrderly(movie, "cut at " + std::to_string(cut));
    }
}

TEST(HostileMovie, AbsurdStreamParametersEndOrderly) {
    const std::string original = readFile(fixture("h264_aac.mp4"));
    const size_t index = boxType(original, "moov");
    // Offsets below count from the box's type field, for version 0 boxes as ffmpeg
    // writes them at this size.
    struct Patch {
        std::string label;
        const char* box;
        size_t offset;
        uint64_t value;
        int width;
    };
    const Patch patches[] = {
        {"movie timescale 0", "mvhd", 16, 0, 4},
        {"movie duration 2^32-1", "mvhd", 20, 0xFFFFFFFF, 4},
        {"video timescale 0", "mdhd", 16, 0, 4},
        {"video timescale 2^31", "mdhd", 16, 0x80000000, 4},
        {"video timescale 2^32-1", "mdhd", 16, 0xFFFFFFFF, 4},
        {"video duration 2^32-1", "mdhd", 20, 0xFFFFFFFF, 4},
        {"zero sample durations", "stts", 16, 0, 4},
        {"sample duration 2^32-1", "stts", 16, 0xFFFFFFFF, 4},
        {"sample count 2^32-1 in the time table", "stts", 12, 0xFFFFFFFF, 4},
        {"sample count 2^32-1 in the size table", "stsz", 12, 0xFFFFFFFF, 4},
        {"every sample 2^32-1 bytes", "stsz", 8, 0xFFFFFFFF, 4},
        {"chunk past the end of the file", "stco", 12, 0xFFFFFFF0, 4},
        {"zero-sized picture in the track header", "tkhd", 80, 0, 8},
        {"zero-sized picture in the sample description", "avc1", 28, 0, 4},
        {"65535x65535 picture in the sample description", "avc1", 28, 0xFFFFFFFF, 4},
        {"parameter set header zeroed", "avcC", 12, 0, 2},
        {"index larger than the file", "moov", size_t(-4), 0x7FFFFFFF, 4},
        {"index of size 0", "moov", size_t(-4), 0, 4},
        {"audio sample rate 0", "mp4a", 28, 0, 4},
        {"audio with 65535 channels", "mp4a", 20, 0xFFFF, 2},
    };
    test::TempDir directory;
    int number = 0;
    for (const Patch& patch : patches) {
        std::string bytes = original;
        // Inside the index only: "avc1" is also one of the file type's brands.
        putBigEndian(bytes, boxType(bytes, patch.box, index) + patch.offset, patch.value, patch.width);
        const std::string movie = directory.file("patched" + std::to_string(number++) + ".mp4");
        writeFile(movie, bytes);
        expectBothCommandsEndOrderly(movie, patch.label);
    }
}

// Matroska's reader copies the Colour element's codes into the stream unchecked. A code
// that names nothing is unspecified: probe reports no name for it, and a conversion to RGB
// falls back as it does for an untagged movie.
TEST(HostileMovie, ColourCodesThatNameNothingAreUnspecified) {
    test::TempDir directory;
    const std::string tagged = directory.file("tagged.mkv");
    // MPEG-4 pictures carry no colour description of their own, so the container's is
    // the only one.
    test::runTool("ffmpeg", {"-y", "-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10:duration=0.5", "-c:v", "mpeg4",
                             "-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709", tagged});
    std::string bytes = readFile(tagged);
    // MatrixCoefficients, TransferCharacteristics and Primaries, each a one-byte 1.
    for (const std::string element : {"\x55\xB1\x81\x01", "\x55\xBA\x81\x01", "\x55\xBB\x81\x01"}) {
        const size_t at = bytes.find(element);
        ASSERT_NE(at, std::string::npos);
        bytes[at + 3] = char(129);
    }
    const std::string movie = directory.file("unnamed_codes.mkv");
    writeFile(movie, bytes);

    const test::ProcessResult probed = runHelper({"probe", movie}, {}, bound);
    ASSERT_EQ(probed.status, 0) << probed.err;
    EXPECT_EQ(Json::parse(probed.out)["video"]["color"], Json({{"matrix", ""}, {"primaries", ""}, {"transfer", ""}}));
    const test::ProcessResult decoded = runHelper({"decode", movie, "--format", "rgb24"}, {}, bound);
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    EXPECT_EQ(decoded.err, "");
}

}  // namespace
}  // namespace tavrino
