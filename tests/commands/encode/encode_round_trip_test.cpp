// decode → encode round trips through the built binary, checked with ffprobe and ffmpeg.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "base/json.h"
#include "stream/frame_header.h"
#include "support/frame_stream.h"
#include "support/encode_report.h"
#include "support/fixtures.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace tavrino {
namespace {

using test::fixture;
using test::runHelper;
using test::runTool;

// Passed only where a test calls runHelper itself, which is the refused-frame test at the end; the
// encodes that go through encodeReport do not take it.
constexpr auto runLimit = std::chrono::seconds(120);

// Products of a timescale and a tick count pass 64 bits.
__extension__ typedef __int128 Wide;

// Turns a fixture, given by its bare name, into the byte stream that the tests feed to encode.
// Words in `extra`, such as --max-frames, go to the decode and shorten or change what comes out.
std::string decoded(const std::string& name, const std::vector<std::string>& extra = {}) {
    return test::decodedStream(fixture(name), extra);
}

// Runs encode on `stream`; returns the report, failing the test on an error.
Json encoded(const std::string& stream, const std::string& output, const std::vector<std::string>& extra) {
    std::vector<std::string> words = {"--output", output};
    words.insert(words.end(), extra.begin(), extra.end());
    return test::encodeReport(stream, words);
}

Json probe(const std::string& path) {
    return Json::parse(runTool("ffprobe", {"-of", "json", "-show_streams", "-show_format", path}));
}

// ffprobe lists every track in one array, so this picks the first one of the kind asked for. When
// there is none the result is a default-made Json, not an error, and it is the checks on its
// fields that fail.
Json streamOf(const Json& probed, const std::string& type) {
    for (const Json& stream : probed["streams"])
        if (stream["codec_type"] == type) return stream;
    return Json();
}

// Offset of the first top-level box of `type`, or npos.
size_t topLevelBox(const std::string& bytes, const std::string& type) {
    // Walks from box to box by their sizes instead of searching the bytes, since the four letters
    // of a type can also turn up by chance inside coded media data.
    size_t at = 0;
    while (at + 8 <= bytes.size()) {
        // The size is 32 bits, big-endian, and counts the header too: bytes 00 00 00 20 give 32,
        // so the next box starts 32 bytes on. Without the uint8_t cast, a byte of 0x80 or more
        // could be sign-extended and spoil the sum.
        uint64_t size = 0;
        for (int i = 0; i < 4; ++i) size = size << 8 | uint8_t(bytes[at + i]);
        if (bytes.compare(at + 4, 4, type) == 0) return at;
        // A size of 1 says that the real size is the 64-bit number after the type, in bytes 8 to
        // 15, as a large mdat may have.
        if (size == 1 && at + 16 <= bytes.size()) {
            size = 0;
            for (int i = 8; i < 16; ++i) size = size << 8 | uint8_t(bytes[at + i]);
        }
        // A size below the 8-byte header cannot lead to a next box. Zero means the box runs to the
        // end of the file, and stepping by it would loop forever. The type is compared before
        // this, so such a last box is still found.
        if (size < 8) break;
        at += size;
    }
    return std::string::npos;
}

// For the values ffprobe writes as quoted strings in its JSON, such as durations; a bare JSON
// number, like width, would make get<std::string>() throw.
double number(const Json& value) { return std::stod(value.get<std::string>()); }

TEST(EncodeRoundTrip, KeepsCodecSizeFramesAndColourInEitherContainer) {
    const std::string stream = decoded("video_only.mp4");
    struct Case {
        std::string codec, file, tag, brand;
    };
    // The upper-case .MOV must select QuickTime as a lower-case one would. A major brand is four
    // characters, hence the two spaces after "qt".
    for (const Case& c : {Case{"h264", "out.mp4", "avc1", "isom"}, Case{"h264", "out.MOV", "avc1", "qt  "},
                          Case{"hevc", "out.mp4", "hvc1", "isom"}, Case{"hevc", "out.MOV", "hvc1", "qt  "}}) {
        SCOPED_TRACE(c.codec + " " + c.file);
        test::TempDir directory;
        const std::string output = directory.file(c.file);
        const Json report = encoded(stream, output, {"--codec", c.codec});
        // Compares the whole object, so a key added to the report or dropped from it fails here as
        // well as a wrong value.
        EXPECT_EQ(report, (Json{{"codec", c.codec}, {"frames", 25}, {"hdr", ""}, {"output", output}}));

        const Json probed = probe(output);
        const Json video = streamOf(probed, "video");
        EXPECT_EQ(video["codec_name"], c.codec);
        EXPECT_EQ(video["codec_tag_string"], c.tag);
        EXPECT_EQ(video["width"], 320);
        EXPECT_EQ(video["height"], 240);
        // A string, because ffprobe quotes this count, while width and height above are plain
        // numbers.
        EXPECT_EQ(video["nb_frames"], "25");
        EXPECT_EQ(video["pix_fmt"], "yuv420p");
        EXPECT_EQ(video["color_range"], "tv");
        EXPECT_EQ(video["color_space"], "bt709");
        EXPECT_EQ(video["color_primaries"], "bt709");
        EXPECT_EQ(video["color_transfer"], "bt709");
        EXPECT_FALSE(video.contains("side_data_list"));  // no rotation asked for
        EXPECT_EQ(probed["format"]["tags"]["major_brand"], c.brand);
        EXPECT_NEAR(number(probed["format"]["duration"]), 1.0, 0.001);
        // Without --audio the movie must hold the video track alone, with no empty sound track
        // beside it.
        EXPECT_EQ(probed["streams"].size(), 1u);

        // Network-optimised: the index comes before the media data.
        const std::string bytes = test::readFile(output);
        const size_t moov = topLevelBox(bytes, "moov");
        const size_t mdat = topLevelBox(bytes, "mdat");
        // npos is the largest size_t, so without these two checks a file with no mdat would pass
        // the order test below.
        ASSERT_NE(moov, std::string::npos);
        ASSERT_NE(mdat, std::string::npos);
        EXPECT_LT(moov, mdat);
    }
}

TEST(EncodeRoundTrip, VariableFrameRateKeepsEveryFrameTime) {
    const std::string stream = decoded("vfr.mp4");
    const test::ParsedStream source = test::parseStream(stream);
    ASSERT_GT(source.frames.size(), 3u);
    const double timescale = source.header["timescale"].get<double>();
    test::TempDir directory;
    const std::string output = directory.file("vfr.mp4");
    encoded(stream, output, {"--codec", "h264"});

    // Read from decoded frames, which ffprobe prints in display order, so no sorting is needed
    // before the comparison by index.
    std::istringstream times(runTool("ffprobe", {"-select_streams", "v", "-show_entries", "frame=pts_time", "-of",
                                                 "csv=p=0", output}));
    std::vector<double> written;
    for (std::string line; std::getline(times, line);)
        if (!line.empty()) written.push_back(std::stod(line));
    ASSERT_EQ(written.size(), source.frames.size());
    // Both sides are measured from their own first frame, so a source or a movie that starts later
    // than zero does not count as an error. With a timescale of 1000 and frames at 40 and 90, the
    // second is expected 0.05 s after the first.
    const double firstSource = double(source.frames[0].pts) / timescale;
    for (size_t i = 0; i < written.size(); ++i) {
        const double expected = double(source.frames[i].pts) / timescale - firstSource;
        EXPECT_NEAR(written[i] - written[0], expected, 0.0005) << "frame " << i;
    }
}

// A fine clock (nanoseconds, or the largest timescale the header takes) with frames
// seconds apart: every step is more ticks than a track sample holds at that timescale.
// The movie still finishes, and every frame time comes back exactly.
TEST(EncodeRoundTrip, LargeTimescalesWithLongStepsKeepExactFrameTimes) {
    struct Case {
        int64_t timescale;
        int64_t step;  // ticks
    };
    // In seconds per frame the steps are 1, 2.5, 100, 1 and 3. The int64_t in the last row makes
    // the product 64-bit; as a plain int, 3 * 2147483647 would overflow.
    const Case cases[] = {{1000000000, 1000000000},
                          {1000000000, 2500000000},
                          {1000000000, 100000000000},
                          {2147483647, 2147483647},
                          {2147483647, 3 * int64_t(2147483647)}};
    constexpr int frames = 4;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.timescale) + " step " + std::to_string(c.step));
        std::string stream = test::headerLine(16, 16, {{"timescale", c.timescale}});
        // The pts carries the full step, while the duration goes through clampDuration. The checks
        // below read only the packet times.
        for (int i = 0; i < frames; ++i)
            stream += test::frameBytes(i * c.step, clampDuration(c.step), test::patternPayload(16 * 16 * 3 / 2, i));
        test::TempDir directory;
        const std::string output = directory.file("slow.mp4");
        const Json report = encoded(stream, output, {"--codec", "h264"});
        EXPECT_EQ(report["frames"], frames);

        const std::string base = runTool("ffprobe", {"-select_streams", "v", "-show_entries", "stream=time_base",
                                                     "-of", "csv=p=0", output});
        // The time base comes as a fraction such as 1/1000; the part after the slash is the file's
        // ticks per second, which need not equal the stream's timescale.
        const int64_t fileScale = std::stoll(base.substr(base.find('/') + 1));
        std::istringstream lines(
            runTool("ffprobe", {"-select_streams", "v", "-show_entries", "packet=pts", "-of", "csv=p=0", output}));
        std::vector<int64_t> times;
        for (std::string line; std::getline(lines, line);)
            if (!line.empty()) times.push_back(std::stoll(line));
        // Packets are listed in file order, which is decoding order and can differ from display
        // order when the encoder reorders frames.
        std::sort(times.begin(), times.end());
        ASSERT_EQ(times.size(), size_t(frames));
        // Cross-multiplying avoids division and so rounding. With timescale 1000000000, step
        // 2500000000 and a file scale of 1000, frame 2 must lie 5000 file ticks in: both sides are
        // 5000000000000. Wide is needed because, at a file scale of 1000000000, frame 3 of the
        // 100-second case gives 3e20, past the 9.2e18 that int64_t holds.
        for (int i = 0; i < frames; ++i) {
            // (pts - first) / fileScale == i * step / timescale, in whole numbers.
            EXPECT_EQ(Wide(times[i] - times[0]) * c.timescale, Wide(i) * c.step * fileScale) << "frame " << i;
        }
    }
}

// A name outside the table is not written; the names the header gets right still are.
TEST(EncodeRoundTrip, AMatrixNameOutsideTheTableIsLeftUnspecified) {
    test::ParsedStream stream = test::parseStream(decoded("video_only.mp4", {"--max-frames", "5"}));
    stream.header["color"]["matrix"] = "gbr";  // FFmpeg's spelling, not the program's
    test::TempDir directory;
    const std::string output = directory.file("untagged.mp4");
    encoded(stream.bytes(), output, {"--codec", "h264"});
    const Json video = streamOf(probe(output), "video");
    // Either form counts as untagged: the field left out, or present as "unknown". The first test
    // must come first, so that the lookup happens only when the key is there.
    EXPECT_TRUE(!video.contains("color_space") || video["color_space"] == "unknown") << video["color_space"];
    EXPECT_EQ(video["color_primaries"], "bt709");
    EXPECT_EQ(video["color_transfer"], "bt709");
}

TEST(EncodeRoundTrip, HdrIsMain10WithBt2020) {
    struct Case {
        std::string fixture, hdr, transfer;
    };
    // The last column is ffprobe's own name for each transfer curve: arib-std-b67 is HLG and
    // smpte2084 is PQ.
    for (const Case& c : {Case{"hevc10_hlg.mov", "HLG", "arib-std-b67"}, Case{"hevc10_pq.mov", "PQ", "smpte2084"}}) {
        SCOPED_TRACE(c.hdr);
        const std::string stream = decoded(c.fixture, {"--max-frames", "5"});
        // Checks that the input really is 10-bit, so that a Main 10 result below comes from 10-bit
        // pictures and not from 8-bit ones widened on the way.
        EXPECT_EQ(test::parseStream(stream).header["format"], "p010le");
        test::TempDir directory;
        const std::string output = directory.file("hdr.mov");
        const Json report = encoded(stream, output, {"--codec", "hevc", "--hdr", c.hdr});
        EXPECT_EQ(report["hdr"], c.hdr);
        const Json video = streamOf(probe(output), "video");
        EXPECT_EQ(video["codec_tag_string"], "hvc1");
        EXPECT_EQ(video["profile"], "Main 10");
        EXPECT_EQ(video["pix_fmt"], "yuv420p10le");
        EXPECT_EQ(video["color_primaries"], "bt2020");
        EXPECT_EQ(video["color_transfer"], c.transfer);
        EXPECT_EQ(video["color_space"], "bt2020nc");
    }
}

TEST(EncodeRoundTrip, FullRangeIsSignalledAsFullRange) {
    const std::string stream = decoded("full_range.mp4", {"--max-frames", "5"});
    // Makes sure the flag is in the stream to begin with; otherwise a failure below could come
    // from the decode side. ffprobe calls full range "pc" and limited range "tv".
    EXPECT_EQ(test::parseStream(stream).header["full_range"], true);
    test::TempDir directory;
    const std::string output = directory.file("full.mp4");
    encoded(stream, output, {"--codec", "h264"});
    EXPECT_EQ(streamOf(probe(output), "video")["color_range"], "pc");
}

TEST(EncodeRoundTrip, RotationBecomesTheDisplayMatrix) {
    const std::string stream = decoded("video_only.mp4", {"--max-frames", "5"});
    test::TempDir directory;
    const std::string output = directory.file("rotated.mp4");
    encoded(stream, output, {"--codec", "h264", "--rotation", "90"});
    const Json video = streamOf(probe(output), "video");
    ASSERT_TRUE(video.contains("side_data_list")) << video.dump();
    // ffprobe gives the angle counter-clockwise, so the 90 asked for reads back as -90.
    EXPECT_EQ(video["side_data_list"][0]["rotation"], -90);
    EXPECT_EQ(video["width"], 320);  // the frames themselves are not turned
}

TEST(EncodeRoundTrip, AudioFromAWavKeepsRateAndChannelsAndLengthensTheMovie) {
    // Ten frames (0.4 s) of video against a second of audio: the movie lasts a second.
    const std::string stream = decoded("video_only.mp4", {"--max-frames", "10"});
    struct Case {
        std::string wav;
        int rate, channels;
        std::string layout;
    };
    // The six-channel file is expected to come out as stereo, while the mono one stays mono and
    // keeps its 44100 Hz.
    for (const Case& c : {Case{"stereo48k.wav", 48000, 2, "stereo"}, Case{"mono44k.wav", 44100, 1, "mono"},
                          Case{"six_channel.wav", 48000, 2, "stereo"}}) {
        SCOPED_TRACE(c.wav);
        test::TempDir directory;
        const std::string output = directory.file("sound.mp4");
        encoded(stream, output, {"--codec", "h264", "--audio", fixture(c.wav)});
        const Json probed = probe(output);
        const Json audio = streamOf(probed, "audio");
        EXPECT_EQ(audio["codec_name"], "aac");
        EXPECT_EQ(audio["profile"], "LC");
        EXPECT_EQ(audio["sample_rate"], std::to_string(c.rate));
        EXPECT_EQ(audio["channels"], c.channels);
        EXPECT_EQ(audio["channel_layout"], c.layout);
        EXPECT_EQ(streamOf(probed, "video")["nb_frames"], "10");
        // AAC codes sound in blocks of 1024 samples, 0.0232 s at 44100 Hz, so the end need not
        // fall exactly on the second; the tolerance leaves room for about one block.
        EXPECT_NEAR(number(probed["format"]["duration"]), 1.0, 0.03);
    }
}

TEST(EncodeRoundTrip, ShorterAudioLeavesTheVideoEnd) {
    test::TempDir directory;
    const std::string wav = directory.file("short.wav");
    runTool("ffmpeg", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=0.3", "-c:a", "pcm_s16le",
                       "-y", wav});
    const std::string output = directory.file("movie.mp4");
    encoded(decoded("video_only.mp4"), output, {"--codec", "h264", "--audio", wav});
    const Json probed = probe(output);
    // The 25 pictures set the length here, and the sound track must keep its own 0.3 s and not be
    // stretched to match.
    EXPECT_NEAR(number(probed["format"]["duration"]), 1.0, 0.01);
    EXPECT_NEAR(number(streamOf(probed, "audio")["duration"]), 0.3, 0.03);
}

// PSNR over the whole clip from the psnr filter's per-frame mean squared errors.
double psnr(const std::string& encodedPath, const std::string& sourcePath, const test::TempDir& directory) {
    const std::string stats = directory.file("psnr.log");
    // The filter compares the two videos frame by frame and writes one line of statistics for each
    // pair; the null output discards the pictures.
    runTool("ffmpeg", {"-i", encodedPath, "-i", sourcePath, "-lavfi", "[0:v][1:v]psnr=stats_file=" + stats, "-f",
                       "null", "-"});
    std::istringstream lines(test::readFile(stats));
    double total = 0;
    int frames = 0;
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find("mse_avg:");
        if (at == std::string::npos) continue;
        total += std::stod(line.substr(at + 8));
        ++frames;
    }
    // No statistics gives 0 dB, which fails the caller's threshold and avoids a division by zero.
    if (frames == 0) return 0;
    // The errors are averaged before the logarithm, so a few bad frames weigh more than they would
    // in a mean of decibels. 255 is the 8-bit peak: a mean error of 6.5 gives 65025 / 6.5, about
    // 10004, or 40 dB, the least the test below accepts.
    return 10 * std::log10(255.0 * 255.0 / (total / frames));
}

TEST(EncodeRoundTrip, DefaultQualityIsVisuallyTransparent) {
    const std::string source = fixture("video_only.mp4");
    const std::string stream = decoded("video_only.mp4");
    for (const std::string codec : {"h264", "hevc"}) {
        SCOPED_TRACE(codec);
        test::TempDir directory;
        const std::string output = directory.file("quality.mp4");
        encoded(stream, output, {"--codec", codec});
        const double db = psnr(output, source, directory);
        EXPECT_GE(db, 40.0);
        // The codec is part of the key because recording the same key twice keeps only the last
        // value.
        RecordProperty(codec + "_psnr_db", std::to_string(db));
    }
}

TEST(EncodeRoundTrip, ATimeThatDoesNotIncreaseFailsTheEncodeAndLeavesTheFile) {
    test::ParsedStream stream = test::parseStream(decoded("video_only.mp4", {"--max-frames", "6"}));
    ASSERT_EQ(stream.frames.size(), 6u);
    // Equal times are enough to be refused; the frame need not go backwards. The size check above
    // keeps both indices in range.
    stream.frames[4].pts = stream.frames[3].pts;
    test::TempDir directory;
    const std::string output = directory.file("broken.mp4");
    // Runs the helper directly, since encoded() would fail the test on the very error expected
    // here.
    const auto result = runHelper({"encode", "--output", output, "--codec", "h264"}, stream.bytes(), runLimit);
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.out.empty());
    // rfind from position 0 matches only at the start, so this fixes the prefix and leaves the
    // reason after it open.
    EXPECT_EQ(result.err.rfind("tavrino-media: H264 encode failed: ", 0), 0u) << result.err;
    // The writer is not finished after a failure, but what it wrote is not removed.
    EXPECT_TRUE(std::filesystem::exists(output));
}

}  // namespace
}  // namespace tavrino
