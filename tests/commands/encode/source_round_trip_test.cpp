// decode | encode --source through the built binary: everything of the source movie
// but its pictures comes back. Checked with the ffmpeg and ffprobe tools.

#include <gtest/gtest.h>

#include <algorithm>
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


// The report of an encode that must succeed.
Json encoded(const std::string& stream, const std::string& output, const std::vector<std::string>& extra) {
    std::vector<std::string> words = {"--output", output, "--codec", "h264"};
    words.insert(words.end(), extra.begin(), extra.end());
    return test::encodeReport(stream, words);
}

Json probed(const std::string& path, const std::string& entries) {
    return Json::parse(runTool("ffprobe", {"-of", "json", "-show_entries", entries, path}));
}

Json streamsOf(const std::string& path, const std::string& selector) {
    return Json::parse(runTool(
        "ffprobe", {"-of", "json", "-show_streams", "-select_streams", selector, path}))["streams"];
}

std::string packetsMd5(const std::string& path, const std::string& track) {
    return runTool("ffmpeg", {"-i", path, "-map", "0:" + track, "-c", "copy", "-f", "md5", "-"});
}

double number(const Json& text) { return std::stod(text.get<std::string>()); }

TEST(SourceRoundTrip, EveryAudioTrackIsCopiedWithItsLanguageAndFlags) {
    const std::string source = fixture("languages.mp4");
    test::TempDir directory;
    const std::string output = directory.file("out.mp4");
    const Json report = encoded(test::decodedStream(source), output, {"--source", source});
    EXPECT_EQ(
        report["source"],
        Json::parse(R"({"audio":[{"channels":2,"codec":"aac","copied":true,"language":"eng"},)"
                    R"({"channels":6,"codec":"ac3","copied":true,"language":"fra"}],)"
                    R"("chapters":3,"left_out":[],"subtitles":0,"tags":0})"));

    const Json audio = streamsOf(output, "a");
    ASSERT_EQ(audio.size(), 2u);
    const struct {
        const char* codec;
        int channels;
        const char* language;
        int isDefault;
    } expected[] = {{"aac", 2, "eng", 1}, {"ac3", 6, "fra", 0}};
    for (size_t track = 0; track < 2; ++track) {
        SCOPED_TRACE(track);
        EXPECT_EQ(audio[track]["codec_name"], expected[track].codec);
        EXPECT_EQ(audio[track]["channels"], expected[track].channels);
        EXPECT_EQ(audio[track]["tags"]["language"], expected[track].language);
        EXPECT_EQ(audio[track]["disposition"]["default"], expected[track].isDefault);
        // Bit-exact: the same packets, the encoder's priming included.
        const std::string selector = "a:" + std::to_string(track);
        EXPECT_EQ(packetsMd5(output, selector), packetsMd5(source, selector));
    }
    const Json chapters =
        probed(output, "chapter=start_time,end_time:chapter_tags=title")["chapters"];
    ASSERT_EQ(chapters.size(), 3u);
    EXPECT_EQ(chapters[1]["tags"]["title"], "Middle");
    EXPECT_DOUBLE_EQ(number(chapters[1]["start_time"]), 0.5);
    EXPECT_DOUBLE_EQ(number(chapters[1]["end_time"]), 1.5);
}

TEST(SourceRoundTrip, AudioIsCopiedWhereTheContainerHoldsItElseEncodedWithItsChannels) {
    struct Case {
        std::string source, output, codec;
        int channels;
        bool copied;
        double seconds;
    };
    const Case cases[] = {
        {"pcm.mov", "pcm.mov", "pcm_s16le", 2, true, 1},
        {"texts.mkv", "opus.mp4", "opus", 2, true, 1},
        {"pcm.mov", "pcm.mp4", "alac", 2, false, 1},
        {"vorbis.mkv", "vorbis.mp4", "aac", 6, false, 1},
        // A container whose streams only probing finds.
        {"clip.flv", "flv.mov", "aac", 1, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source + " into " + c.output);
        const std::string source = fixture(c.source);
        test::TempDir directory;
        const std::string output = directory.file(c.output);
        const Json report = encoded(test::decodedStream(source), output, {"--source", source});
        ASSERT_EQ(report["source"]["audio"].size(), 1u);
        EXPECT_EQ(report["source"]["audio"][0]["copied"], c.copied);
        EXPECT_EQ(report["source"]["audio"][0]["channels"], c.channels);
        const Json audio = streamsOf(output, "a");
        ASSERT_EQ(audio.size(), 1u);
        EXPECT_EQ(audio[0]["codec_name"], c.codec);
        EXPECT_EQ(audio[0]["channels"], c.channels);
        if (c.copied) {
            EXPECT_EQ(packetsMd5(output, "a:0"), packetsMd5(source, "a:0"));
        }
        // The whole sound, wherever it was made again.
        EXPECT_NEAR(number(audio[0]["duration"]), c.seconds, 2048.0 / 48000);
    }
}

// The samples of a movie's first sound track as the ffmpeg tool decodes them, widened to
// 32 bits so that 16- and 24-bit sound compare alike.
std::string samplesOf(const std::string& path) {
    return runTool("ffmpeg", {"-i", path, "-map", "0:a:0", "-f", "s32le", "-c:a", "pcm_s32le", "-"});
}

// Lossless sound that the container cannot copy is made again losslessly (ALAC in MP4 and
// QuickTime, FLAC in Matroska), never AAC: every sample comes back as it was, at its depth.
// PCM goes into QuickTime and Matroska as it is.
TEST(SourceRoundTrip, LosslessSoundStaysLossless) {
    test::TempDir directory;
    struct Source {
        std::string name;
        std::vector<std::string> audio;
    };
    const Source sources[] = {
        {"sowt.mov", {"-c:a", "pcm_s16le"}},
        {"twos.mov", {"-c:a", "pcm_s16be"}},
        {"in24.mov", {"-c:a", "pcm_s24le"}},
        {"flac.mkv", {"-c:a", "flac"}},
        {"flac24.mkv", {"-c:a", "flac", "-sample_fmt", "s32"}},
    };
    for (const Source& source : sources) {
        std::vector<std::string> arguments = {
            "-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=1", "-f", "lavfi", "-i",
            "sine=frequency=440:sample_rate=44100:duration=1", "-ac", "2", "-c:v", "libx264", "-preset", "ultrafast"};
        arguments.insert(arguments.end(), source.audio.begin(), source.audio.end());
        arguments.push_back(directory.file(source.name));
        runTool("ffmpeg", arguments);
    }
    struct Case {
        std::string source, output, codec;
        bool copied;
    };
    const Case cases[] = {
        {"sowt.mov", "sowt.mp4", "alac", false}, {"twos.mov", "twos.mp4", "alac", false},
        {"in24.mov", "in24.mp4", "alac", false}, {"flac.mkv", "flac.mp4", "alac", false},
        {"flac24.mkv", "flac24.mov", "alac", false}, {"twos.mov", "twos.mkv", "pcm_s16be", true},
        {"flac.mkv", "flac.mkv", "flac", true},   {"in24.mov", "in24.mov", "pcm_s24le", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source + " into " + c.output);
        const std::string source = directory.file(c.source);
        const std::string output = directory.file("out-" + c.output);
        const Json report = encoded(test::decodedStream(source), output, {"--source", source});
        ASSERT_EQ(report["source"]["audio"].size(), 1u);
        EXPECT_EQ(report["source"]["audio"][0]["copied"], c.copied);
        const Json audio = streamsOf(output, "a");
        ASSERT_EQ(audio.size(), 1u);
        EXPECT_EQ(audio[0]["codec_name"], c.codec);
        const Json original = streamsOf(source, "a");
        EXPECT_EQ(audio[0]["sample_rate"], original[0]["sample_rate"]);
        const std::string before = samplesOf(source);
        const std::string after = samplesOf(output);
        ASSERT_FALSE(after.empty());
        // The frames' span may end a frame of sound early; what is there is exact.
        EXPECT_LE(before.size() - std::min(before.size(), after.size()), size_t{4096 * 8});
        const size_t common = std::min(before.size(), after.size());
        EXPECT_TRUE(before.compare(0, common, after, 0, common) == 0);
    }
}

TEST(SourceRoundTrip, TextSubtitlesBecomeTheContainersTextAndPictureSubtitlesAreNamed) {
    struct Case {
        std::string source, cue, leftOut;
    };
    const Case cases[] = {
        {"phone.mov", "00:00:00,100 --> 00:00:00,600\nsay cheese", ""},
        {"texts.mkv", "00:00:00,000 --> 00:00:00,500\nhello", "hdmv_pgs_subtitle subtitle track 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const std::string source = fixture(c.source);
        test::TempDir directory;
        const std::string output = directory.file("subtitled.mp4");
        const Json report = encoded(test::decodedStream(source), output, {"--source", source});
        EXPECT_EQ(report["source"]["subtitles"], 1);
        if (c.leftOut.empty()) {
            EXPECT_TRUE(report["source"]["left_out"].empty()) << report;
        } else {
            ASSERT_EQ(report["source"]["left_out"].size(), 1u);
            EXPECT_EQ(report["source"]["left_out"][0].get<std::string>().rfind(c.leftOut, 0), 0u)
                << report;
        }
        const Json subtitles = streamsOf(output, "s");
        ASSERT_EQ(subtitles.size(), 1u);
        EXPECT_EQ(subtitles[0]["codec_name"], "mov_text");
        const std::string cues =
            runTool("ffmpeg", {"-i", output, "-map", "0:s:0", "-f", "srt", "-"});
        EXPECT_NE(cues.find(c.cue), std::string::npos) << cues;
    }
}

// The tags ffprobe shows for the movie, but for those each file writes for itself.
Json movieTags(const std::string& path) {
    Json tags = probed(path, "format_tags")["format"]["tags"];
    for (const char* own : {"major_brand", "minor_version", "compatible_brands", "encoder"})
        tags.erase(own);
    return tags;
}

std::string displayMatrix(const std::string& path) {
    const Json video = streamsOf(path, "v:0")[0];
    for (const Json& side : video.value("side_data_list", Json::array()))
        if (side["side_data_type"] == "Display Matrix") return side["displaymatrix"];
    return "";
}

TEST(SourceRoundTrip, APhoneMovieKeepsItsTagsAndItsMirroredTurnUnlessARotationIsGiven) {
    const std::string source = fixture("phone.mov");
    const Json tags = movieTags(source);
    ASSERT_EQ(tags.size(), 5u) << tags;  // title, creation time, location, make, model
    const std::string matrix = displayMatrix(source);
    ASSERT_FALSE(matrix.empty());
    const std::string stream = test::decodedStream(source);
    for (const std::string file : {"phone.mp4", "phone.mov"}) {
        SCOPED_TRACE(file);
        test::TempDir directory;
        const std::string output = directory.file(file);
        const Json report = encoded(stream, output, {"--source", source});
        EXPECT_EQ(report["source"]["tags"], 5);
        Json kept = movieTags(output);
        if (file == "phone.mp4") {
            // An MP4 also keeps the place where its readers look for it, as "location"
            // (its 'loci' box, which states the height in its own digits).
            ASSERT_TRUE(kept.contains("location")) << kept;
            EXPECT_EQ(kept["location"].get<std::string>().rfind("+48.8584+002.2945+35", 0), 0u) << kept;
            kept.erase("location");
            kept.erase("location-eng");
        }
        EXPECT_EQ(kept, tags);
        EXPECT_EQ(displayMatrix(output), matrix);
    }
    // A rotation given on the command line replaces the source's transform, mirror and all.
    test::TempDir directory;
    const std::string turned = directory.file("turned.mp4");
    encoded(stream, turned, {"--source", source, "--rotation", "180"});
    const Json probe = Json::parse(runHelper({"probe", turned}).out);
    EXPECT_EQ(probe["video"]["rotation"], 180);
    EXPECT_EQ(probe["video"]["mirrored"], false);
}

// Frames that decode --upright has turned already come with a header that says so (the
// identity transform), as a client passes it on: the movie shows them as they are, not
// turned a second time by the source's matrix. Frames as stored keep the source's turn.
TEST(SourceRoundTrip, UprightFramesAreNotTurnedAgainByTheSourcesMatrix) {
    const std::string source = fixture("rotated90.mp4");
    test::TempDir directory;
    struct Case {
        std::vector<std::string> decodeOptions;
        int rotation;
        int width;
    };
    for (const Case& c : {Case{{"--upright"}, 0, 240}, Case{{}, 90, 320}}) {
        SCOPED_TRACE(c.rotation);
        const std::string output = directory.file("out" + std::to_string(c.rotation) + ".mp4");
        encoded(test::decodedStream(source, c.decodeOptions), output, {"--source", source});
        const Json probe = Json::parse(runHelper({"probe", output}).out);
        EXPECT_EQ(probe["video"]["rotation"], c.rotation);
        EXPECT_EQ(probe["video"]["width"], c.width);
        EXPECT_EQ(displayMatrix(output).empty(), c.rotation == 0);
    }
}

TEST(SourceRoundTrip, FramesOfARangeGetTheSoundAndChaptersOfTheirSpan) {
    const std::string source = fixture("languages.mp4");
    test::TempDir directory;
    const std::string output = directory.file("range.mp4");
    const Json report =
        encoded(test::decodedStream(source, {"--start", "1", "--end", "2"}), output, {"--source", source});
    EXPECT_EQ(report["source"]["chapters"], 2);

    const Json video = streamsOf(output, "v:0")[0];
    EXPECT_DOUBLE_EQ(number(video["start_time"]), 0.0);
    EXPECT_DOUBLE_EQ(number(video["duration"]), 1.0);
    const Json audio = streamsOf(output, "a");
    ASSERT_EQ(audio.size(), 2u);
    // Cut within one audio frame at either end: 1024 samples of AAC, 1536 of AC-3.
    for (const auto& [track, frame] :
         {std::pair{0, 1024.0 / 48000}, std::pair{1, 1536.0 / 48000}}) {
        SCOPED_TRACE(track);
        EXPECT_NEAR(number(audio[track]["start_time"]), 0.0, frame);
        EXPECT_NEAR(number(audio[track]["duration"]), 1.0, frame);
    }
    const Json chapters =
        probed(output, "chapter=start_time,end_time:chapter_tags=title")["chapters"];
    ASSERT_EQ(chapters.size(), 2u);
    EXPECT_EQ(chapters[0]["tags"]["title"], "Middle");
    EXPECT_DOUBLE_EQ(number(chapters[0]["start_time"]), 0.0);
    EXPECT_DOUBLE_EQ(number(chapters[0]["end_time"]), 0.5);
    EXPECT_EQ(chapters[1]["tags"]["title"], "End");
    EXPECT_DOUBLE_EQ(number(chapters[1]["end_time"]), 1.0);
}

// The container leaves out a track that got nothing; the report says so instead of
// counting it as carried.
TEST(SourceRoundTrip, ASpanBeforeTheSoundStartsReportsTheTrackAsLeftOut) {
    const std::string source = fixture("late_audio.mp4");
    test::TempDir directory;
    const std::string output = directory.file("silent.mp4");
    const Json report = encoded(test::decodedStream(source, {"--end", "0.4"}), output,
                                {"--source", source});
    EXPECT_TRUE(report["source"]["audio"].empty());
    EXPECT_EQ(report["source"]["left_out"],
              Json::array({"aac audio track 1 (nothing within the frames' span)"}));
    EXPECT_TRUE(streamsOf(output, "a").empty());
}

// A packet whose time does not advance cannot go into the movie; it alone is dropped.
TEST(SourceRoundTrip, APacketThatStepsBackInTimeIsDroppedNotTheMovie) {
    const std::string source = fixture("repeated_sound.mkv");
    test::TempDir directory;
    const std::string output = directory.file("out.mp4");
    const Json report = encoded(test::decodedStream(source), output, {"--source", source});
    EXPECT_EQ(report["frames"], 25);
    const auto packets = [](const std::string& path) {
        return Json::parse(runTool("ffprobe", {"-of", "json", "-count_packets", "-show_entries",
                                               "stream=nb_read_packets", "-select_streams", "a",
                                               path}))["streams"][0]["nb_read_packets"];
    };
    EXPECT_EQ(std::stoi(packets(output).get<std::string>()),
              std::stoi(packets(source).get<std::string>()) - 1);
}

TEST(SourceRoundTrip, AudioGivenBesideTheSourceReplacesItsAudio) {
    const std::string source = fixture("languages.mp4");
    test::TempDir directory;
    const std::string output = directory.file("replaced.mp4");
    const Json report =
        encoded(test::decodedStream(source), output, {"--source", source, "--audio", fixture("stereo48k.wav")});
    EXPECT_TRUE(report["source"]["audio"].empty()) << report;
    const Json audio = streamsOf(output, "a");
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_EQ(audio[0]["codec_name"], "aac");
    EXPECT_EQ(report["source"]["chapters"], 3);
}

TEST(SourceRoundTrip, ASourceThatIsNoMovieFailsBeforeWriting) {
    const std::string notMovie = fixture("not_media.txt");
    test::TempDir directory;
    const std::string output = directory.file("never.mp4");
    const auto result =
        runHelper({"encode", "--output", output, "--codec", "h264", "--source", notMovie},
                  test::decodedStream(fixture("video_only.mp4"), {"--max-frames", "2"}), runLimit);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err.rfind("tavrino-media: cannot read the source " + notMovie, 0), 0u)
        << result.err;
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1);
    EXPECT_TRUE(result.out.empty());
}

// A copied track whose set-up record is cut short would make the movie's index fail at
// the very end, losing every frame; the track is not copied, and the movie is whole.
// An Opus set-up record that is missing, or names a channel mapping without its table,
// cannot be described in an MP4's index: the track is made again or left out.
TEST(SourceRoundTrip, ATrackThatCannotBeCopiedWholeDoesNotCostTheMovie) {
    for (const char* name : {"no_opus_head.mkv", "opus_family_one.mkv"}) {
        SCOPED_TRACE(name);
        const std::string source = fixture(name);
        test::TempDir directory;
        const std::string output = directory.file("out.mp4");
        const Json report = encoded(test::decodedStream(source), output, {"--source", source});
        const Json& audio = report["source"]["audio"];
        const Json& leftOut = report["source"]["left_out"];
        ASSERT_EQ(audio.size() + leftOut.size(), 1u) << report.dump();
        if (!audio.empty()) {
            EXPECT_EQ(audio[0]["copied"], false);
        } else {
            EXPECT_EQ(leftOut[0].get<std::string>().rfind("opus audio track 1", 0), 0u);
        }
        EXPECT_EQ(streamsOf(output, "v").size(), 1u);
        EXPECT_EQ(streamsOf(output, "a").size(), audio.size());
    }
}

}  // namespace
}  // namespace tavrino
