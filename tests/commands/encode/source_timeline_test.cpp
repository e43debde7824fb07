// decode | encode --source through the built binary, for sources whose tracks or times
// are awkward to place on the movie's timeline. Checked with the ffmpeg and ffprobe tools.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"
#include "support/encode_report.h"
#include "support/fixtures.h"
#include "support/frame_stream.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace tavrino {
namespace {

using test::fixture;
using test::runHelper;
using test::runTool;

constexpr auto runLimit = std::chrono::seconds(120);
const std::vector<std::string> allContainers = {"mp4", "mov", "mkv"};

// The report of an encode that must succeed.
Json encoded(const std::string& stream, const std::string& output, const std::vector<std::string>& extra) {
    std::vector<std::string> words = {"--output", output, "--codec", "h264"};
    words.insert(words.end(), extra.begin(), extra.end());
    return test::encodeReport(stream, words);
}

double movieSeconds(const std::string& path) {
    return std::stod(runTool("ffprobe", {"-of", "csv=p=0", "-show_entries", "format=duration", path}));
}

// A programme may announce a sound track whose packets never come: nothing says its
// rate or channels, and the container refuses a header that describes it. The track is
// named as left out; the movie is whole.
TEST(SourceTimeline, ATrackTheSourceNeverDescribesIsLeftOutAndNamed) {
    const std::string source = fixture("silent_programme.ts");
    const std::string stream = test::decodedStream(source);
    for (const std::string& container : allContainers) {
        SCOPED_TRACE(container);
        test::TempDir directory;
        const std::string output = directory.file("out." + container);
        const Json report = encoded(stream, output, {"--source", source});
        EXPECT_EQ(report["frames"], 75);
        EXPECT_EQ(report["source"]["left_out"], Json::array({"mp3 audio track 1 (its rate and channels are unknown)"}));
        EXPECT_NEAR(movieSeconds(output), 3.0, 0.1);
    }
}

// The broadcast capture the fault was found on, where it is at hand: several
// programmes, sound tracks without a decodable frame, times hours apart.
TEST(SourceTimeline, ABroadcastCaptureGivesAMovieOfItsFramesSpan) {
    const std::string source = std::string(TAVRINO_SOURCE_DIR) + "/../shared/fixtures/broadcast-multiprogramme.ts";
    if (!std::filesystem::exists(source)) GTEST_SKIP() << "no shared fixtures beside the repository";
    const std::string stream = test::decodedStream(source, {"--max-frames", "60"});
    for (const std::string& container : allContainers) {
        SCOPED_TRACE(container);
        test::TempDir directory;
        const std::string output = directory.file("out." + container);
        const Json report = encoded(stream, output, {"--source", source});
        EXPECT_GT(report["frames"].get<int64_t>(), 0);
        EXPECT_FALSE(report["source"]["left_out"].empty());
        // Tracks of programmes hours away have nothing within the frames' span.
        EXPECT_LT(movieSeconds(output), 10.0);
    }
}

// AAC from MPEG-TS carries an ADTS header on every frame; MP4 and QuickTime hold bare
// frames and the set-up record in the index. The sound is copied, every frame of it.
TEST(SourceTimeline, AdtsSoundFromATransportStreamIsCopiedIntoMp4AndMov) {
    const std::string source = fixture("adts.ts");
    const std::string stream = test::decodedStream(source);
    const auto audioFrames = [](const std::string& path) {
        const Json streams = Json::parse(runTool("ffprobe", {"-of", "json", "-select_streams", "a:0", "-count_frames",
                                                             "-show_entries", "stream=codec_name,nb_read_frames", path}))["streams"];
        EXPECT_EQ(streams[0]["codec_name"], "aac");
        return std::stoi(streams[0]["nb_read_frames"].get<std::string>());
    };
    for (const std::string& container : allContainers) {
        SCOPED_TRACE(container);
        test::TempDir directory;
        const std::string output = directory.file("out." + container);
        test::writeFile(output, "an old movie");
        const Json report = encoded(stream, output, {"--source", source});
        EXPECT_EQ(report["frames"], 200);
        EXPECT_EQ(report["source"]["audio"][0]["copied"], true) << report;
        // An MP4's edit list may hide the priming frame.
        EXPECT_NEAR(audioFrames(output), audioFrames(source), 1);
    }
}

std::string cuesOf(const std::string& path) {
    return runTool("ffmpeg", {"-i", path, "-map", "0:s:0", "-f", "srt", "-"});
}

double firstVideoTime(const std::string& path) {
    return std::stod(runTool("ffprobe", {"-of", "csv=p=0", "-select_streams", "v:0", "-show_entries",
                                         "stream=start_time", path}));
}

// Cues that start late keep their times in every container: the fragments' own empty
// cue before the first one is no packet of the movie's.
TEST(SourceTimeline, TextCuesFromMatroskaKeepTheirTimes) {
    const std::string source = fixture("late_cues.mkv");
    const std::string stream = test::decodedStream(source);
    for (const std::string& container : allContainers) {
        SCOPED_TRACE(container);
        test::TempDir directory;
        const std::string output = directory.file("out." + container);
        const Json report = encoded(stream, output, {"--source", source});
        EXPECT_EQ(report["source"]["subtitles"], 1);
        const std::string cues = cuesOf(output);
        EXPECT_NE(cues.find("00:00:02,500 --> 00:00:03,000\nfirst"), std::string::npos) << cues;
        EXPECT_NE(cues.find("00:00:05,000 --> 00:00:05,500\nsecond"), std::string::npos) << cues;
    }
}

// A cue shown from before the frames' first until after their last is cut to their
// span: it neither lengthens the movie nor moves the pictures.
TEST(SourceTimeline, ACueThatCrossesTheSpansEdgesIsCutToIt) {
    const std::string source = fixture("long_cue.mkv");
    struct Case {
        std::vector<std::string> range;
        double seconds;
        std::string cue;
    };
    const Case cases[] = {
        {{"--start", "4", "--end", "6"}, 2.0, "00:00:00,000 --> 00:00:02,000\nlong"},
        {{"--end", "5"}, 5.0, "00:00:00,500 --> 00:00:05,000\nlong"},
    };
    for (const Case& c : cases) {
        const std::string stream = test::decodedStream(source, c.range);
        for (const std::string& container : allContainers) {
            SCOPED_TRACE(container + " " + c.range.back());
            test::TempDir directory;
            const std::string output = directory.file("out." + container);
            encoded(stream, output, {"--source", source});
            EXPECT_NEAR(movieSeconds(output), c.seconds, 0.05);
            EXPECT_NEAR(firstVideoTime(output), 0.0, 1e-6);
            const std::string cues = cuesOf(output);
            EXPECT_NE(cues.find(c.cue), std::string::npos) << cues;
        }
    }
}

// Matroska keeps times in whole milliseconds: frames closer than that would share
// times there. Announced, they are refused before anything is written; unannounced,
// the frame that would fall on its predecessor's millisecond fails the encode.
TEST(SourceTimeline, MatroskaRefusesFramesUnderAMillisecondApart) {
    constexpr int64_t step = 45;  // at 90 kHz: 2,000 frames a second
    std::string frames;
    for (int64_t index = 0; index < 10; ++index)
        frames += test::frameBytes(index * step, step, test::patternPayload(64 * 48 * 3 / 2, static_cast<uint32_t>(index)));
    for (const bool announced : {true, false}) {
        for (const std::string container : {"mkv", "webm"}) {
            SCOPED_TRACE(container + (announced ? " announced" : ""));
            test::TempDir directory;
            const std::string output = directory.file("out." + container);
            Json extra = {{"timescale", 90000}};
            if (announced) extra["fps"] = 2000;
            const std::string codec = container == "webm" ? "vp9" : "h264";
            const auto result = runHelper({"encode", "--output", output, "--codec", codec},
                                          test::headerLine(64, 48, extra) + frames, runLimit);
            EXPECT_EQ(result.status, 1);
            EXPECT_TRUE(result.out.empty()) << result.out;
            const std::string expected = announced ? "tavrino-media: cannot write frames less than 1/1000 s apart into a " +
                                                         container + " file"
                                                   : "tavrino-media: ";
            EXPECT_EQ(result.err.rfind(expected, 0), 0u) << result.err;
            if (!announced) {
                EXPECT_NE(result.err.find("falls on the previous frame's tick at timescale 1000"), std::string::npos)
                    << result.err;
            } else {
                EXPECT_FALSE(std::filesystem::exists(output));
            }
        }
    }
    // The same frames in MP4 keep the stream's own ticks.
    test::TempDir directory;
    const auto result = runHelper({"encode", "--output", directory.file("out.mp4"), "--codec", "h264"},
                                  test::headerLine(64, 48, {{"timescale", 90000}, {"fps", 2000}}) + frames, runLimit);
    EXPECT_EQ(result.status, 0) << result.err;
}

// FFmpeg's Matroska writer keeps no display matrix: a turn asked for is refused before
// anything is written, and a source's own is named as left out, not dropped in silence.
TEST(SourceTimeline, MatroskaNamesOrRefusesATurnItCannotStore) {
    const std::string source = fixture("phone.mov");
    const std::string stream = test::decodedStream(source);
    for (const std::string container : {"mkv", "webm"}) {
        SCOPED_TRACE(container);
        test::TempDir directory;
        const std::string output = directory.file("out." + container);
        test::writeFile(output, "an old movie");
        const std::string codec = container == "webm" ? "vp9" : "h264";
        const auto refused = runHelper({"encode", "--output", output, "--codec", codec, "--rotation", "90"}, stream, runLimit);
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.err, "tavrino-media: cannot store --rotation 90 in a " + container + " file: " + container +
                                   " files keep no display matrix\n");
        EXPECT_EQ(test::readFile(output), "an old movie");

        const auto result = runHelper({"encode", "--output", output, "--codec", codec, "--source", source}, stream, runLimit);
        ASSERT_EQ(result.status, 0) << result.err;
        const Json leftOut = Json::parse(result.out)["source"]["left_out"];
        EXPECT_NE(std::find(leftOut.begin(), leftOut.end(),
                            "the display matrix (a turn or a mirror), which " + container + " cannot hold"),
                  leftOut.end())
            << leftOut;
    }
}

// Subtitles drawn as pictures go into Matroska as they are; MP4 names them as left out.
TEST(SourceTimeline, PictureSubtitlesAreKeptInMatroska) {
    const std::string source = fixture("texts.mkv");
    const std::string stream = test::decodedStream(source);
    test::TempDir directory;
    const std::string output = directory.file("out.mkv");
    const Json report = encoded(stream, output, {"--source", source});
    EXPECT_EQ(report["source"]["subtitles"], 2);
    EXPECT_TRUE(report["source"]["left_out"].empty()) << report;
    const std::string codecs =
        runTool("ffprobe", {"-of", "csv=p=0", "-select_streams", "s", "-show_entries", "stream=codec_name", output});
    EXPECT_NE(codecs.find("hdmv_pgs_subtitle"), std::string::npos) << codecs;
}

// An AVI's stream header states its sound's length, which writers get wrong (left at 0,
// or a count of something else). The length is only a claim: the packets are what is
// there, and their sound within the frames' span is kept, as `--audio` keeps it.
TEST(SourceTimeline, AnAviWhoseHeaderMisstatesItsSoundsLengthKeepsItsSound) {
    test::TempDir directory;
    const std::string made = directory.file("made.avi");
    runTool("ffmpeg", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-f", "lavfi", "-i",
                       "sine=frequency=440:sample_rate=44100", "-t", "4", "-c:v", "mpeg4", "-c:a", "libmp3lame", made});
    const std::string original = test::readFile(made);
    // The sound's stream header: 'strh', its size, then 'auds'; the length is its tenth field.
    size_t header = std::string::npos;
    for (size_t at = original.find("strh"); at != std::string::npos; at = original.find("strh", at + 4))
        if (original.compare(at + 8, 4, "auds") == 0) header = at + 8;
    ASSERT_NE(header, std::string::npos);
    const size_t length = header + 32;
    for (const uint32_t stated : {0u, 1u, 7u, 0x7fffffffu}) {
        SCOPED_TRACE(stated);
        std::string patched = original;
        for (int byte = 0; byte < 4; ++byte) patched[length + byte] = char((stated >> (8 * byte)) & 0xff);
        const std::string source = directory.file("stated" + std::to_string(stated) + ".avi");
        test::writeFile(source, patched);
        const std::string stream = test::decodedStream(source, {"--max-frames", "60"});
        const std::string output = directory.file("out" + std::to_string(stated) + ".mp4");
        const Json report = encoded(stream, output, {"--source", source});
        EXPECT_TRUE(report["source"]["left_out"].empty()) << report;
        ASSERT_EQ(report["source"]["audio"].size(), 1u) << report;
        const double sound = std::stod(runTool(
            "ffprobe", {"-of", "csv=p=0", "-select_streams", "a:0", "-show_entries", "stream=duration", output}));
        EXPECT_NEAR(sound, 2.4, 0.1);
    }
}

}  // namespace
}  // namespace tavrino
