// The codec table through the built binary: frames of every kind in, each codec out,
// each container checked against what it can hold. Encodes are kept tiny (AV1 and VP9
// are slow) and checked with ffprobe.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/json.h"
#include "support/fixtures.h"
#include "support/frame_stream.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace tavrino {
namespace {

using test::fixture;
using test::runHelper;
using test::runTool;

constexpr auto runLimit = std::chrono::seconds(180);

std::string decoded(const std::string& path, const std::string& format, int frames = 5) {
    return test::decodedStream(path, {"--format", format, "--max-frames", std::to_string(frames)});
}

// Runs encode on `stream`; returns the report, failing the test on an error.
Json encoded(const std::string& stream, const std::string& output, const std::string& codec,
             std::vector<std::string> extra = {}) {
    std::vector<std::string> arguments = {"encode", "--output", output, "--codec", codec};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    const auto result = runHelper(arguments, stream, runLimit);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(result.err.empty()) << result.err;
    return result.status == 0 ? Json::parse(result.out) : Json();
}

// The first video stream as ffprobe sees it, frames counted.
Json videoStream(const std::string& path) {
    const Json probed = Json::parse(runTool(
        "ffprobe", {"-of", "json", "-count_frames", "-select_streams", "v:0", "-show_streams", path}));
    return probed["streams"].empty() ? Json() : probed["streams"][0];
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

TEST(EncodeCodecs, TakesFramesOfAnyFormatAndWritesTheirColourTags) {
    // video_only.mp4 is BT.709 tagged, 320x240.
    const std::string source = fixture("video_only.mp4");
    struct Case {
        std::string format, codec, file, pixelFormat;
    };
    const std::vector<Case> cases = {
        {"rgb24", "h264", "rgb.mp4", "yuv420p"},            // made YUV with the BT.709 matrix
        {"gray", "h264", "gray.mov", "yuv420p"},            // neutral chroma added
        {"yuv422p10le", "hevc", "422.mkv", "yuv422p10le"},  // kept as it is
        {"gbrpf32le", "ffv1", "float.mkv", "gbrp16le"},     // RGB kept, at 16 bits
        {"yuv444p", "prores", "444.mov", "yuv444p12le"},    // deepened for the encoder (4444 decodes at 12)
    };
    test::TempDir directory;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format + " to " + c.codec);
        const std::string output = directory.file(c.file);
        const Json report = encoded(decoded(source, c.format), output, c.codec);
        EXPECT_EQ(report["codec"], c.codec);
        EXPECT_EQ(report["frames"], 5);
        const Json video = videoStream(output);
        EXPECT_EQ(video["width"], 320);
        EXPECT_EQ(video["height"], 240);
        EXPECT_EQ(video["nb_read_frames"], "5");
        EXPECT_EQ(video["pix_fmt"], c.pixelFormat);
        EXPECT_EQ(video["color_primaries"], "bt709");
        EXPECT_EQ(video["color_transfer"], "bt709");
        // RGB frames carry no matrix: the one made for them is named, and RGB kept is RGB.
        EXPECT_EQ(video["color_space"], c.pixelFormat == "gbrp16le" ? "gbr" : "bt709");
    }
}

TEST(EncodeCodecs, ProResProfileFollowsTheFrames) {
    // FFmpeg decodes ProRes 4444 at 12 bits whatever went in.
    struct Case {
        std::string source, format, pixelFormat, profile;
    };
    const std::vector<Case> cases = {
        {fixture("prores_hq.mov"), "yuv422p10le", "yuv422p10le", "HQ"},
        {fixture("source_yuv444p10le_bt709_tv_64x48.mkv"), "yuv444p10le", "yuv444p12le", "4444"},
        {fixture("prores_hq.mov"), "rgb48le", "yuv444p12le", "4444"},
    };
    test::TempDir directory;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const std::string output = directory.file("out.mov");
        encoded(decoded(c.source, c.format, 3), output, "prores");
        const Json video = videoStream(output);
        EXPECT_EQ(video["codec_name"], "prores");
        EXPECT_EQ(video["pix_fmt"], c.pixelFormat);
        EXPECT_EQ(video["profile"], c.profile);
    }
}

TEST(EncodeCodecs, RgbFramesMadeYuvComeBackAsTheyWere) {
    // ProRes 4444 keeps every chroma sample, so what comes back differs only by rounding,
    // and only if the matrix and the range used to make the YUV are the ones the movie
    // is tagged with: BT.601 in place of BT.709 shifts colours by tens of levels.
    const test::ParsedStream original = test::parseStream(decoded(fixture("video_only.mp4"), "rgb24", 2));
    test::TempDir directory;
    const std::string output = directory.file("rgb.mov");
    encoded(original.bytes(), output, "prores");
    const test::ParsedStream back = test::parseStream(decoded(output, "rgb24", 2));
    ASSERT_EQ(back.frames.size(), 2u);
    const std::string& before = original.frames[0].payload;
    const std::string& after = back.frames[0].payload;
    ASSERT_EQ(before.size(), after.size());
    double total = 0;
    int largest = 0;
    for (size_t i = 0; i < before.size(); ++i) {
        const int difference = std::abs(int(uint8_t(before[i])) - int(uint8_t(after[i])));
        total += difference;
        largest = std::max(largest, difference);
    }
    EXPECT_LT(total / double(before.size()), 0.5);
    EXPECT_LE(largest, 8);
}

TEST(EncodeCodecs, Ffv1GivesBackTheSameFrames) {
    struct Case {
        std::string source, format;
    };
    const std::vector<Case> cases = {
        {"source_yuv444p10le_bt709_tv_64x48.mkv", "yuv444p10le"},
        {"source_yuv422p_smpte170m_pc_66x50.mkv", "yuv422p"},
        {"source_yuv444p_bt709_tv_33x17.mkv", "yuv444p"},  // odd sizes: no subsampling to stop them
        {"source_yuv420p_bt709_tv_64x48.mkv", "rgb24"},
        {"source_yuv420p10le_bt2020nc_tv_64x48.mkv", "rgb48le"},
    };
    test::TempDir directory;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const test::ParsedStream original = test::parseStream(decoded(fixture(c.source), c.format, 3));
        const std::string output = directory.file("lossless.mkv");
        encoded(original.bytes(), output, "ffv1");
        const test::ParsedStream back = test::parseStream(decoded(output, c.format, 3));
        ASSERT_EQ(back.frames.size(), original.frames.size());
        for (size_t i = 0; i < back.frames.size(); ++i)
            EXPECT_TRUE(back.frames[i].payload == original.frames[i].payload) << "frame " << i;
        EXPECT_EQ(back.header["color"], original.header["color"]);
        EXPECT_EQ(back.header["full_range"], original.header["full_range"]);
    }
}

TEST(EncodeCodecs, Av1AndVp9PlayFromMp4AndWebmWithTheirColourTags) {
    struct Case {
        std::string codec, file, source, pixelFormat, primaries, transfer, matrix;
    };
    // SVT-AV1 takes nothing smaller than 64x64.
    const std::vector<Case> cases = {
        {"av1", "av1.mp4", "source_yuv420p_bt709_tv_64x64.mkv", "yuv420p", "bt709", "bt709", "bt709"},
        {"av1", "av1.webm", "source_yuv420p10le_bt2020nc_tv_64x64.mkv", "yuv420p10le", "bt2020", "bt2020-10",
         "bt2020nc"},
        {"vp9", "vp9.mp4", "source_yuv420p10le_bt2020nc_tv_64x64.mkv", "yuv420p10le", "bt2020", "bt2020-10",
         "bt2020nc"},
        {"vp9", "vp9.webm", "source_yuv420p_smpte170m_tv_64x64.mkv", "yuv420p", "smpte170m", "smpte170m",
         "smpte170m"},
    };
    test::TempDir directory;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string output = directory.file(c.file);
        encoded(decoded(fixture(c.source), c.pixelFormat, 3), output, c.codec);
        const Json video = videoStream(output);
        EXPECT_EQ(video["codec_name"], c.codec);
        EXPECT_EQ(video["nb_read_frames"], "3");
        EXPECT_EQ(video["pix_fmt"], c.pixelFormat);
        EXPECT_EQ(video["color_primaries"], c.primaries);
        EXPECT_EQ(video["color_transfer"], c.transfer);
        EXPECT_EQ(video["color_space"], c.matrix);
        EXPECT_EQ(video["color_range"], "tv");
    }
}

// An HDR10 source's PQ tags and its mastering-display and light-level records reach
// AV1 and VP9 movies through the frame header, in the container's own boxes.
TEST(EncodeCodecs, Av1AndVp9KeepAnHdr10SourcesRecords) {
    const std::string stream = decoded(fixture("hevc10_hdr10.mov"), "yuv420p10le", 3);
    test::TempDir directory;
    for (const auto& [codec, file] : {std::pair{"av1", "hdr.mp4"}, std::pair{"vp9", "hdr.webm"}}) {
        SCOPED_TRACE(file);
        const std::string output = directory.file(file);
        encoded(stream, output, codec);
        const Json video = videoStream(output);
        EXPECT_EQ(video["pix_fmt"], "yuv420p10le");
        EXPECT_EQ(video["color_transfer"], "smpte2084");
        EXPECT_EQ(video["color_primaries"], "bt2020");
        std::string records;
        for (const Json& side : video["side_data_list"]) {
            records += side["side_data_type"].get<std::string>() + ";";
            if (side.contains("max_content")) {
                EXPECT_EQ(side["max_content"], 1000);
            }
        }
        EXPECT_NE(records.find("Mastering display metadata"), std::string::npos) << records;
        EXPECT_NE(records.find("Content light level metadata"), std::string::npos) << records;
    }
}

TEST(EncodeCodecs, MatroskaTakesTheSourcesTracksAsTheyAre) {
    // Opus sound, text and picture subtitles: none of them fits an MP4 unchanged.
    const std::string source = fixture("texts.mkv");
    test::TempDir directory;
    const std::string output = directory.file("out.mkv");
    const Json report = encoded(decoded(source, "nv12", 5), output, "h264", {"--source", source});
    EXPECT_EQ(report["source"]["audio"][0]["codec"], "opus");
    EXPECT_EQ(report["source"]["audio"][0]["copied"], true);
    EXPECT_EQ(report["source"]["subtitles"], 2);
    EXPECT_TRUE(report["source"]["left_out"].empty());
    const Json probed = Json::parse(runTool("ffprobe", {"-of", "json", "-show_streams", output}));
    std::string codecs;
    for (const Json& stream : probed["streams"]) codecs += stream["codec_name"].get<std::string>() + " ";
    EXPECT_EQ(codecs, "h264 opus subrip hdmv_pgs_subtitle ");
}

// The first frame of a stream (`v:0` or `a:0`) as ffprobe decodes it.
Json firstFrame(const std::string& path, const std::string& stream) {
    const Json probed = Json::parse(runTool("ffprobe", {"-of", "json", "-select_streams", stream, "-read_intervals",
                                                        "%+#1", "-show_frames", path}));
    return probed["frames"].empty() ? Json() : probed["frames"][0];
}

// WebM's sound is Opus at 48 kHz: a WAV at 44.1 kHz is resampled, a source's AAC made
// again, its Opus copied. Opus's priming is the track's codec delay, so the first
// sample heard and the first picture both start at zero, and the sound lasts as long
// as it did.
TEST(EncodeCodecs, WebmSoundIsOpusStartingWithThePictures) {
    struct Case {
        std::string name;
        std::vector<std::string> arguments;
        int channels;
        double seconds;
        std::string copied;  // the report's "copied" for a source's track, else empty
    };
    const std::vector<Case> cases = {
        {"a 44.1 kHz WAV", {"--audio", fixture("mono44k.wav")}, 1, 1.0, ""},
        {"a source's AAC", {"--source", fixture("h264_aac.mp4")}, 2, 0.4, "false"},
        {"a source's Opus", {"--source", fixture("texts.mkv")}, 2, 0.4, "true"},
    };
    test::TempDir directory;
    const std::string stream = decoded(fixture("h264_aac.mp4"), "yuv420p", 10);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string output = directory.file("sound.webm");
        const Json report = encoded(stream, output, "vp9", c.arguments);
        if (!c.copied.empty()) {
            EXPECT_EQ(report["source"]["audio"][0]["copied"].dump(), c.copied);
        }
        const Json probed =
            Json::parse(runTool("ffprobe", {"-of", "json", "-select_streams", "a", "-show_streams", output}));
        ASSERT_EQ(probed["streams"].size(), 1u);
        const Json& sound = probed["streams"][0];
        EXPECT_EQ(sound["codec_name"], "opus");
        EXPECT_EQ(sound["sample_rate"], "48000");
        EXPECT_EQ(sound["channels"], c.channels);
        EXPECT_EQ(firstFrame(output, "v:0")["pts_time"], "0.000000");
        EXPECT_EQ(firstFrame(output, "a:0")["pts_time"], "0.000000");

        const std::string wav = directory.file("back.wav");
        const auto back = runHelper({"decode", output, "--audio", wav, "--max-frames", "1"}, "", runLimit);
        ASSERT_EQ(back.status, 0) << back.err;
        const Json heard =
            Json::parse(runTool("ffprobe", {"-of", "json", "-show_streams", wav}))["streams"][0];
        // The sound runs to the pictures' end at least; a source's may run a packet on.
        const double seconds = std::stod(heard["duration"].get<std::string>());
        EXPECT_GE(seconds, c.seconds - 0.001);
        EXPECT_LE(seconds, c.seconds + 0.021);
    }
}

// Text subtitles become the text format the container holds: mov_text becomes SubRip
// in Matroska (whose writer lists mov_text but cannot store it), SubRip becomes WebVTT
// in WebM; pictures stay out of WebM.
TEST(EncodeCodecs, TextSubtitlesBecomeTheContainersOwnText) {
    struct Case {
        std::string source, file, codec, format, text, leftOut;
    };
    const std::vector<Case> cases = {
        // The phone's turn has no place in Matroska, and is named.
        {"phone.mov", "out.mkv", "subrip", "srt", "say cheese", "the display matrix (a turn or a mirror), which mkv cannot hold"},
        {"texts.mkv", "out.webm", "webvtt", "webvtt", "hello", "hdmv_pgs_subtitle subtitle track 3 (a kind, which webm cannot hold)"},
    };
    test::TempDir directory;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string source = fixture(c.source);
        const std::string output = directory.file(c.file);
        const Json report = encoded(decoded(source, "yuv420p", 25), output, c.file == "out.webm" ? "vp9" : "h264",
                                    {"--source", source});
        EXPECT_EQ(report["source"]["subtitles"], 1);
        if (c.leftOut.empty()) {
            EXPECT_TRUE(report["source"]["left_out"].empty());
        } else {
            EXPECT_EQ(report["source"]["left_out"], Json::array({c.leftOut}));
        }
        const Json probed = Json::parse(runTool("ffprobe", {"-of", "json", "-select_streams", "s", "-show_streams", output}));
        ASSERT_EQ(probed["streams"].size(), 1u);
        EXPECT_EQ(probed["streams"][0]["codec_name"], c.codec);
        const std::string cues = runTool("ffmpeg", {"-i", output, "-map", "0:s", "-f", c.format, "-"});
        EXPECT_NE(cues.find(c.text), std::string::npos) << cues;
    }
}

TEST(EncodeCodecs, AnAv1StreamThatEndsBeforeItsFirstPictureStops) {
    // SVT-AV1 left without a picture waits for ever when closed, unless it is given one.
    const std::string stream = decoded(fixture("source_yuv420p_bt709_tv_64x64.mkv"), "yuv420p", 1);
    test::TempDir directory;
    const auto result = runHelper({"encode", "--output", directory.file("cut.mp4"), "--codec", "av1"},
                                  stream.substr(0, stream.size() - 100), std::chrono::seconds(60));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "tavrino-media: truncated frame 0\n");
}

TEST(EncodeCodecs, RefusesWhatTheContainerCannotHoldBeforeWriting) {
    struct Case {
        std::vector<std::string> arguments;
        std::string file, message;
    };
    const std::vector<Case> cases = {
        {{"--codec", "prores"}, "a.webm", "cannot write ProRes into a webm file: webm files hold av1 or vp9"},
        {{"--codec", "h264"}, "a.webm", "cannot write H264 into a webm file: webm files hold av1 or vp9"},
        {{"--codec", "ffv1"}, "a.mp4", "cannot write FFV1 into a mp4 file: mp4 files hold h264, hevc, av1 or vp9"},
        {{"--codec", "vp9"}, "a.MOV", "cannot write VP9 into a mov file: mov files hold h264, hevc or prores"},
    };
    test::TempDir directory;
    const std::string stream = decoded(fixture("video_only.mp4"), "nv12", 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const std::string output = directory.file(c.file);
        std::vector<std::string> arguments = {"encode", "--output", output};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        // Nothing there is made; something there is left as it was.
        for (const bool existing : {false, true}) {
            if (existing) std::ofstream(output) << "old movie";
            const auto result = runHelper(arguments, stream, runLimit);
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.err, "tavrino-media: " + c.message + "\n");
            EXPECT_TRUE(result.out.empty());
            EXPECT_EQ(std::filesystem::exists(output), existing);
            if (existing) {
                EXPECT_EQ(readFile(output), "old movie");
            }
            std::filesystem::remove(output);
        }
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory.path()),
                                std::filesystem::directory_iterator()),
                  0);
    }
}

}  // namespace
}  // namespace tavrino
