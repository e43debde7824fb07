// `probe` run as a program on real movie files, checked against what ffprobe says of
// the same files.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>

#include "base/json.h"
#include "media/asset.h"
#include "media/media_services.h"
#include "media/platform_error.h"
#include "support/fixtures.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace tavrino {
namespace {

using test::fixture;
using test::runHelper;

// Given to each run of the helper on its own, so a test that probes many files may take longer
// than this in total.
constexpr std::chrono::seconds timeout(60);

// Gives the tests two views of one file: probeOf runs the helper, ffprobeOf runs ffprobe, and
// expectAgreesWithFfprobe compares them field by field. The static helpers keep nothing between
// calls, so every call starts its program again.
class ProbeEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        // Until the media layer can read, there is nothing to compare.
        try {
            // Opening a text file is expected to fail, and only the failure's message matters. Any
            // other PlatformError is dropped and the test goes on; a skip here keeps the test body
            // from running.
            media::systemMediaServices().openAsset(fixture("not_media.txt"));
        } catch (const media::PlatformError& error) {
            if (error.description() == "media reading is not built yet") GTEST_SKIP() << error.description();
        }
    }

    // Whether the media layer tells the coded depth of a stream, which H.264, VP9 and
    // AV1 need to report more than 8 bits.
    static bool codedDepthKnown() {
        // Asks the media layer in this process, not through the helper, and looks at a file known
        // to be 10-bit. No video track, no format description or a depth of 0 all count as not
        // known.
        media::AssetRef asset = media::systemMediaServices().openAsset(fixture("h264_10bit.mp4"));
        const std::vector<media::Track> tracks = asset->loadTracks(media::MediaType::video);
        if (tracks.empty()) return false;
        const media::VideoTrackProperties video = asset->loadVideoTrackProperties(tracks.front());
        return !video.formatDescriptions.empty() && video.formatDescriptions.front().bitsPerComponent > 0;
    }

    // The one report line of a successful probe, parsed.
    static Json probeOf(const std::string& path) {
        const test::ProcessResult result = runHelper({"probe", path}, {}, timeout);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        // The first line feed must also be the last byte, which rules out a second line as well as
        // a missing end.
        EXPECT_TRUE(!result.out.empty() && result.out.back() == '\n' &&
                    result.out.find('\n') == result.out.size() - 1)
            << result.out;
        // After a failed run the output may not be JSON, and parsing it would throw. The null
        // value returned instead lets a caller's is_object check stop the test.
        return result.status == 0 ? Json::parse(result.out) : Json();
    }

    // ffprobe's view: {"streams": [...], "format": {...}}.
    static Json ffprobeOf(const std::string& path) {
        return Json::parse(test::runTool("ffprobe", {"-show_streams", "-show_format", "-of", "json", path}));
    }

    // The result points into `ffprobe`, so the caller must keep that document alive while using
    // it. Cover art is listed by ffprobe as a video stream with attached_pic set to 1, and is
    // passed over here. Null means there is no such stream.
    static const Json* firstStream(const Json& ffprobe, const std::string& type) {
        for (const Json& stream : ffprobe["streams"]) {
            const bool attachedPicture = stream.contains("disposition") && stream["disposition"].value("attached_pic", 0);
            if (stream.value("codec_type", "") == type && !attachedPicture) return &stream;
        }
        return nullptr;
    }

    // Reads ffprobe's fractions, which must hold a slash: "30000/1001" gives about 29.97. "0/0",
    // which ffprobe prints for a rate it does not know, gives 0 instead of a division by zero.
    static double rational(const std::string& text) {
        const size_t slash = text.find('/');
        const double denominator = std::stod(text.substr(slash + 1));
        return denominator == 0 ? 0 : std::stod(text.substr(0, slash)) / denominator;
    }

    // Empty for the values ffprobe prints when a file says nothing.
    static std::string colourName(const Json& stream, const std::string& key) {
        // A missing key gives the empty string too, so all three ways of saying nothing match the
        // empty name expected in the report.
        const std::string name = stream.value(key, "");
        return name == "unknown" || name == "reserved" ? "" : name;
    }

    // Compares every reported property with ffprobe's description of the same file.
    static void expectAgreesWithFfprobe(const std::string& name) {
        SCOPED_TRACE(name);
        const std::string path = fixture(name);
        const Json report = probeOf(path);
        const Json ffprobe = ffprobeOf(path);
        ASSERT_TRUE(report.is_object());
        EXPECT_EQ(report["readable"], true);
        // ffprobe prints durations as text with six decimals, hence the tolerance of a millionth
        // of a second.
        EXPECT_NEAR(report["duration"].get<double>(), std::stod(ffprobe["format"].value("duration", "0")), 1e-6);

        int64_t subtitles = 0;
        for (const Json& stream : ffprobe["streams"])
            if (stream.value("codec_type", "") == "subtitle") ++subtitles;
        EXPECT_EQ(report["subtitle_tracks"], subtitles);
        int64_t sounds = 0;
        for (const Json& stream : ffprobe["streams"])
            if (stream.value("codec_type", "") == "audio") ++sounds;
        EXPECT_EQ(report["audio_tracks"], sounds);

        const Json* video = firstStream(ffprobe, "video");
        if (video == nullptr) {
            EXPECT_TRUE(report["video"].is_null());
        } else {
            const Json& reported = report["video"];
            ASSERT_TRUE(reported.is_object());
            EXPECT_EQ(reported["codec"], (*video)["codec_tag_string"]);
            EXPECT_EQ(reported["width"], (*video)["width"]);
            EXPECT_EQ(reported["height"], (*video)["height"]);
            const std::string pixelFormat = video->value("pix_fmt", "");
            // Ten-bit formats carry the number in their name, as in "yuv420p10le". Movies of other
            // depths above 8 would be taken for 8-bit here.
            const bool deep = pixelFormat.find("10") != std::string::npos;
            // The check is left out only for a 10-bit stream that is not hvc1 while the media
            // layer does not tell the coded depth. An 8-bit stream is always checked.
            if (!deep || reported["codec"] == "hvc1" || codedDepthKnown()) {
                EXPECT_EQ(reported["bit_depth"], deep ? 10 : 8) << pixelFormat;
            }
            EXPECT_EQ(reported["color"]["primaries"], colourName(*video, "color_primaries"));
            EXPECT_EQ(reported["color"]["transfer"], colourName(*video, "color_transfer"));
            EXPECT_EQ(reported["color"]["matrix"], colourName(*video, "color_space"));
            // "pc" is ffprobe's word for full range; "tv" or no value at all counts as limited
            // range.
            EXPECT_EQ(reported["full_range"], video->value("color_range", "") == "pc");

            // Stays 0 when ffprobe lists no rotation. A value of -90 becomes (360 + 90) % 360 =
            // 90, and 0 becomes 360 % 360 = 0.
            int64_t rotation = 0;
            if (video->contains("side_data_list"))
                for (const Json& side : (*video)["side_data_list"])
                    if (side.contains("rotation")) rotation = side["rotation"].get<int64_t>();
            // ffprobe counts clockwise turns as negative.
            EXPECT_EQ(reported["rotation"], (360 - rotation) % 360);
            // A fixed value, not one taken from ffprobe, so a movie with a flipped picture cannot
            // be added to the files compared here.
            EXPECT_EQ(reported["mirrored"], false);

            // The comparison is exact, so the expected rate must go through float as well:
            // 30000/1001 rounded to single precision differs from the same fraction kept as a
            // double.
            EXPECT_EQ(reported["nominal_fps"].get<double>(),
                      double(static_cast<float>(rational((*video)["avg_frame_rate"]))));
            // The timescale is the part below the slash: a time base of "1/12800" gives 12800.
            const std::string timeBase = (*video)["time_base"];
            EXPECT_EQ(reported["timescale"], std::stoll(timeBase.substr(timeBase.find('/') + 1)));
            const double duration = std::stod(video->value("duration", "0"));
            EXPECT_NEAR(reported["duration"].get<double>(), duration, 1e-6);
            // Worked out from the report's own rate and duration, which were checked above: 25 fps
            // for 2 s must give 50 frames.
            EXPECT_EQ(reported["frames"],
                      std::llround(reported["nominal_fps"].get<double>() * reported["duration"].get<double>()));
            EXPECT_EQ(reported["decodable"], true);
        }

        const Json* audio = firstStream(ffprobe, "audio");
        if (audio == nullptr) {
            EXPECT_TRUE(report["audio"].is_null());
        } else {
            const Json& reported = report["audio"];
            ASSERT_TRUE(reported.is_object());
            // Also a fixed value, so every movie compared here that has sound must carry AAC.
            EXPECT_EQ(reported["codec"], "aac");
            // ffprobe writes the sample rate as a string but the channel count as a number, so
            // only the first needs converting.
            EXPECT_EQ(reported["sample_rate"].get<double>(), std::stod((*audio)["sample_rate"].get<std::string>()));
            EXPECT_EQ(reported["channels"], (*audio)["channels"]);
            EXPECT_EQ(reported["decodable"], true);
        }
    }

    // A path that opens but holds no movie is an answer, not a failure: status 0, nothing on
    // standard error, and a full line with null tracks and zero counts. The text is compared
    // whole, so a new report field has to be added here too.
    static void expectNotReadable(const std::string& path) {
        const test::ProcessResult result = runHelper({"probe", path}, {}, timeout);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.out, R"({"audio":null,"audio_tracks":0,"duration":0,"readable":false,"subtitle_tracks":0,"video":null})"
                              "\n");
    }

    // Unlike a file that is no movie, a path that cannot be opened gives status 1 and leaves
    // standard output empty, so a reader never takes an error for a report.
    static void expectCannotRead(const std::string& path) {
        const test::ProcessResult result = runHelper({"probe", path}, {}, timeout);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "tavrino-media: cannot read " + path + "\n");
    }
};

TEST_F(ProbeEndToEnd, AgreesWithFfprobeOnEveryKindOfMovie) {
    for (const char* name : {"h264_aac.mp4", "video_only.mp4", "audio_only.m4a", "mono44k.mp4", "surround51.mp4",
                             "hevc10_hlg.mov", "hevc10_pq.mov", "h264_10bit.mp4", "rotated90.mp4", "subtitle.mp4",
                             "two_video.mp4", "full_range.mp4", "odd_size.mp4", "languages.mp4"})
        expectAgreesWithFfprobe(name);
}

// Pins exact values, among them "hdr" and "transform", which the comparison with ffprobe does not
// look at. It would also catch a mistake that both programs share.
TEST_F(ProbeEndToEnd, NamesTheDetailsThatMatter) {
    const Json hlg = probeOf(fixture("hevc10_hlg.mov"))["video"];
    EXPECT_EQ(hlg["codec"], "hvc1");
    EXPECT_EQ(hlg["bit_depth"], 10);
    // Compared as parsed objects, so the order of the keys in the literal does not matter.
    EXPECT_EQ(hlg["color"], Json::parse(R"({"primaries":"bt2020","transfer":"arib-std-b67","matrix":"bt2020nc"})"));
    EXPECT_EQ(hlg["hdr"], "HLG");
    EXPECT_EQ(probeOf(fixture("hevc10_pq.mov"))["video"]["hdr"], "PQ");

    const Json rotated = probeOf(fixture("rotated90.mp4"))["video"];
    EXPECT_EQ(rotated["rotation"], 90);
    // The four numbers are a, b, c, d without the translation; (0, 1) points at 90 degrees, in
    // step with the rotation above.
    EXPECT_EQ(rotated["transform"], Json::parse("[0, 1, -1, 0]"));
    EXPECT_EQ(probeOf(fixture("video_only.mp4"))["video"]["transform"], Json::parse("[1, 0, 0, 1]"));

    const Json twoVideo = probeOf(fixture("two_video.mp4"))["video"];
    EXPECT_EQ(twoVideo["width"], 320);
    EXPECT_EQ(twoVideo["height"], 240);
    EXPECT_EQ(probeOf(fixture("mono44k.mp4"))["audio"]["sample_rate"], 44100);
    EXPECT_EQ(probeOf(fixture("surround51.mp4"))["audio"]["channels"], 6);
    EXPECT_EQ(probeOf(fixture("subtitle.mp4"))["subtitle_tracks"], 1);
    EXPECT_EQ(probeOf(fixture("full_range.mp4"))["video"]["full_range"], true);
}

TEST_F(ProbeEndToEnd, TenBitH264ReportsItsCodedDepth) {
    // The general comparison passes over this depth quietly when it is not known; here the gap
    // shows up as a skipped test.
    if (!codedDepthKnown()) GTEST_SKIP() << "the media layer does not report coded depth yet";
    const Json video = probeOf(fixture("h264_10bit.mp4"))["video"];
    EXPECT_EQ(video["codec"], "avc1");
    EXPECT_EQ(video["bit_depth"], 10);
}

// ProRes reports the depth its pictures decode to, never less than 10 bits: 4444 is
// 12 bits (the decoder's yuv444p12le), 422 HQ is 10.
TEST_F(ProbeEndToEnd, ProResReportsTheDepthItDecodesTo) {
    test::TempDir directory;
    struct Case {
        const char* profile;
        const char* pixels;
        int depth;
    };
    // Both movies are encoded from 10-bit pixels, yet 4444 must report 12: the depth follows what
    // the decoder puts out, not what the encoder was fed.
    for (const Case& c : {Case{"4444", "yuv444p10le", 12}, Case{"hq", "yuv422p10le", 10}}) {
        SCOPED_TRACE(c.profile);
        const std::string movie = directory.file(std::string(c.profile) + ".mov");
        // Makes a movie of five small pictures (0.2 s at 25 fps) on the spot, so this test needs
        // an ffmpeg with the prores_ks encoder.
        test::runTool("ffmpeg", {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=0.2", "-c:v", "prores_ks",
                                 "-profile:v", c.profile, "-pix_fmt", c.pixels, movie});
        EXPECT_EQ(probeOf(movie)["video"]["bit_depth"], c.depth);
    }
}

TEST_F(ProbeEndToEnd, ClosedCaptionsCountAsSubtitlesAndCoverArtIsNoVideo) {
    const Json captions = probeOf(fixture("captions.mov"));
    EXPECT_EQ(captions["subtitle_tracks"], 1);
    // Shows that the caption track is counted beside the picture track and does not take its
    // place.
    EXPECT_EQ(captions["video"]["width"], 160);

    const Json coverArt = probeOf(fixture("cover_art.m4a"));
    EXPECT_TRUE(coverArt["video"].is_null());
    EXPECT_EQ(coverArt["audio"]["codec"], "aac");
}

// Compares raw text where the other tests compare parsed values, so it also fixes the sorted order
// of the keys, the lack of spaces, and whole numbers written as 2 and 25 rather than 2.0 and 25.0.
TEST_F(ProbeEndToEnd, WholeLineForAnH264AacMovie) {
    const test::ProcessResult result = runHelper({"probe", fixture("h264_aac.mp4")}, {}, timeout);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out,
              R"({"audio":{"channels":2,"codec":"aac","decodable":true,"sample_rate":48000},"audio_tracks":1,"duration":2,)"
              R"("readable":true,"subtitle_tracks":0,"video":{"bit_depth":8,"codec":"avc1","color":)"
              R"({"matrix":"bt709","primaries":"bt709","transfer":"bt709"},"decodable":true,"duration":2,)"
              R"("frames":50,"full_range":false,"hdr":"","height":240,"mirrored":false,"nominal_fps":25,)"
              R"("rotation":0,"timescale":12800,"transform":[1,0,0,1],"width":320}})"
              "\n");
}

TEST_F(ProbeEndToEnd, FilesThatAreNotMoviesAreReportedAsNotReadable) {
    expectNotReadable(fixture("not_media.txt"));
    expectNotReadable(fixture("empty.mp4"));
    test::TempDir dir;
    // A directory can be opened for reading too, so it belongs with the unreadable files and not
    // with those that cannot be read.
    expectNotReadable(dir.path().string());
    // A pipe passes the readability test but must not be waited on for a writer.
    ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
    expectNotReadable(dir.file("pipe"));
}

TEST_F(ProbeEndToEnd, MissingFilesAndProtocolLookingNamesCannotBeRead) {
    test::TempDir dir;
    expectCannotRead(dir.file("missing.mp4"));
    // Both parts name a movie that exists, so FFmpeg's concat protocol could really open this. The
    // failure shows that the whole string is taken as a file name.
    expectCannotRead("concat:" + fixture("h264_aac.mp4") + "|" + fixture("h264_aac.mp4"));
    expectCannotRead("http://127.0.0.1/x");
}

// Asks only that the helper ends in time, quietly and with status 0. Whether the cut file counts
// as readable is left open, so the output is not checked.
TEST_F(ProbeEndToEnd, TruncatedMovieIsReportedWithoutHanging) {
    const test::ProcessResult result = runHelper({"probe", fixture("truncated.mp4")}, {}, timeout);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
}

// A plain TEST without the fixture: the arguments are refused before any media is read, so this
// must hold even where the other tests are skipped.
TEST(ProbeCommandLine, WithoutAFileFailsWithItsOwnMessage) {
    // In the second list clip.mp4 is taken as the value of --format, which leaves no file to
    // probe.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"probe"}, {"probe", "--format", "clip.mp4"}, {"probe", "--no-audio"}}) {
        const test::ProcessResult result = runHelper(arguments, {}, timeout);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "tavrino-media: probe needs a file\n");
    }
}

}  // namespace
}  // namespace tavrino
