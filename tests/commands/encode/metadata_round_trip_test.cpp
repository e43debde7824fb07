// decode → encode round trips of what an application usually leaves alone: where the
// sound sits against the pictures, the shape of the pixels and the HDR mastering
// records. Checked with the ffmpeg and ffprobe tools, not with the helper's own reading.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/json.h"
#include "support/frame_stream.h"
#include "support/fixtures.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace tavrino {
namespace {

using test::fixture;
using test::runHelper;
using test::runTool;

constexpr auto runLimit = std::chrono::seconds(120);


void encoded(const std::string& stream, const std::string& output, std::vector<std::string> extra) {
    std::vector<std::string> arguments = {"encode", "--output", output};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    const auto result = runHelper(arguments, stream, runLimit);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(result.err.empty()) << result.err;
}

Json firstStream(const std::string& path, const std::string& selector) {
    const Json probed = Json::parse(
        runTool("ffprobe", {"-of", "json", "-show_streams", "-select_streams", selector, path}));
    if (probed["streams"].empty())
        throw std::runtime_error("no " + selector + " stream in " + path);
    return probed["streams"][0];
}

double number(const Json& text) { return std::stod(text.get<std::string>()); }

// Where the loudest sample of the first audio track is shown: the track's start time
// plus the sample's place in what the ffmpeg tool decodes.
double clickTime(const std::string& movie) {
    const Json audio = firstStream(movie, "a:0");
    const std::string pcm =
        runTool("ffmpeg", {"-i", movie, "-map", "0:a:0", "-ac", "1", "-f", "s16le", "-"});
    size_t loudest = 0;
    int peak = -1;
    for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
        const int sample = std::abs(int16_t(uint8_t(pcm[i]) | uint8_t(pcm[i + 1]) << 8));
        if (sample > peak) {
            peak = sample;
            loudest = i / 2;
        }
    }
    return number(audio["start_time"]) + double(loudest) / number(audio["sample_rate"]);
}

TEST(MetadataRoundTrip, LateAudioKeepsItsPlaceAgainstThePictures) {
    const std::string source = fixture("late_audio.mp4");
    const double sourceClick = clickTime(source);
    ASSERT_NEAR(sourceClick, 1.0, 0.002);  // the fixture is what it says
    ASSERT_EQ(number(firstStream(source, "v:0")["start_time"]), 0.0);

    test::TempDir directory;
    const std::string wav = directory.file("sound.wav");
    const std::string stream = test::decodedStream(source, {"--audio", wav});
    const double start = test::parseStream(stream).header["audio"]["start"].get<double>();
    ASSERT_GT(start, 0.4);

    // The WAV placed with the header's start, and the source movie's own sound as it is.
    const std::vector<std::vector<std::string>> cases = {
        {"--audio", wav, "--audio-start", Json(start).dump()},
        {"--audio", source},
    };
    for (const std::vector<std::string>& audio : cases) {
        SCOPED_TRACE(audio.back());
        const std::string output = directory.file("synced.mp4");
        std::vector<std::string> options = {"--codec", "h264"};
        options.insert(options.end(), audio.begin(), audio.end());
        encoded(stream, output, options);
        EXPECT_EQ(number(firstStream(output, "v:0")["start_time"]), 0.0);
        // Within one AAC frame of where it was.
        EXPECT_NEAR(clickTime(output), sourceClick, 1024.0 / 48000);
    }
}

// Offset of the first box of `type` anywhere in the file, or npos: enough to tell
// whether a small movie has one.
size_t findBox(const std::string& bytes, const std::string& type) { return bytes.find(type); }

TEST(MetadataRoundTrip, AnamorphicPixelsKeepTheirShapeInBitstreamAndContainer) {
    const std::string stream = test::decodedStream(fixture("anamorphic.mp4"), {"--max-frames", "5"});
    ASSERT_EQ(test::parseStream(stream).header["pixel_aspect"], Json::array({16, 11}));
    for (const auto& [codec, file] :
         {std::pair{"h264", "wide.mp4"}, std::pair{"hevc", "wide.mov"}}) {
        SCOPED_TRACE(file);
        test::TempDir directory;
        const std::string output = directory.file(file);
        encoded(stream, output, {"--codec", codec});
        // The container's shape (what players use) and the bitstream's.
        const Json video = firstStream(output, "v:0");
        EXPECT_EQ(video["sample_aspect_ratio"], "16:11");
        EXPECT_EQ(video["display_aspect_ratio"], "64:33");
        EXPECT_NE(findBox(test::readFile(output), "pasp"), std::string::npos);
        const Json frames =
            Json::parse(runTool("ffprobe", {"-show_frames", "-read_intervals", "%+#1",
                                            "-select_streams", "v:0", "-of", "json", output}));
        EXPECT_EQ(frames["frames"][0]["sample_aspect_ratio"], "16:11");
    }
}

// ffprobe writes the fixed-point fields as "num/den".
double ratio(const Json& text) {
    const std::string value = text.get<std::string>();
    const size_t slash = value.find('/');
    return std::stod(value.substr(0, slash)) / std::stod(value.substr(slash + 1));
}

// The two HDR10 records among ffprobe's side data, as decode writes them.
struct Hdr10 {
    Json display;
    Json light;
};

Hdr10 hdr10Of(const Json& sideData) {
    Hdr10 records;
    for (const Json& side : sideData) {
        if (side["side_data_type"] == "Mastering display metadata") {
            const auto xy = [&](const std::string& name) {
                return Json::array({ratio(side[name + "_x"]), ratio(side[name + "_y"])});
            };
            records.display = {
                {"primaries", {xy("red"), xy("green"), xy("blue")}},
                {"white_point", xy("white_point")},
                {"luminance", {ratio(side["min_luminance"]), ratio(side["max_luminance"])}}};
        } else if (side["side_data_type"] == "Content light level metadata") {
            records.light = {{"max_cll", side["max_content"]}, {"max_fall", side["max_average"]}};
        }
    }
    return records;
}

Hdr10 firstFrameHdr10(const std::string& path) {
    const Json frames =
        Json::parse(runTool("ffprobe", {"-show_frames", "-read_intervals", "%+#1",
                                        "-select_streams", "v:0", "-of", "json", path}));
    return hdr10Of(frames["frames"][0].value("side_data_list", Json::array()));
}

Hdr10 containerHdr10(const std::string& path) {
    return hdr10Of(firstStream(path, "v:0").value("side_data_list", Json::array()));
}

// Equal within the rounding of the fixed-point fields (0.00002 and 0.0001 cd/m²).
void expectSameDisplay(const Json& actual, const Json& expected) {
    ASSERT_TRUE(actual.is_object()) << actual;
    ASSERT_TRUE(expected.is_object()) << expected;
    for (size_t i = 0; i < 3; ++i)
        for (size_t j = 0; j < 2; ++j)
            EXPECT_NEAR(actual["primaries"][i][j].get<double>(),
                        expected["primaries"][i][j].get<double>(), 0.00001);
    for (size_t j = 0; j < 2; ++j) {
        EXPECT_NEAR(actual["white_point"][j].get<double>(),
                    expected["white_point"][j].get<double>(), 0.00001);
        EXPECT_NEAR(actual["luminance"][j].get<double>(), expected["luminance"][j].get<double>(),
                    0.00005);
    }
}

TEST(MetadataRoundTrip, Hdr10RecordsComeBackInTheBitstreamAndTheContainer) {
    const std::string source = fixture("hevc10_hdr10.mov");
    const Hdr10 original = firstFrameHdr10(source);
    ASSERT_TRUE(original.display.is_object());
    ASSERT_TRUE(original.light.is_object());

    const std::string stream = test::decodedStream(source, {"--max-frames", "5"});
    const Json header = test::parseStream(stream).header;
    expectSameDisplay(header["mastering_display"], original.display);
    EXPECT_EQ(header["content_light"], original.light);

    for (const std::string file : {"hdr10.mov", "hdr10.mp4"}) {
        SCOPED_TRACE(file);
        test::TempDir directory;
        const std::string output = directory.file(file);
        encoded(stream, output, {"--codec", "hevc", "--hdr", "PQ"});
        const Hdr10 pictured = firstFrameHdr10(output);  // from the SEI
        expectSameDisplay(pictured.display, original.display);
        EXPECT_EQ(pictured.light, original.light);
        const Hdr10 boxed = containerHdr10(output);  // from the mdcv and clli boxes
        expectSameDisplay(boxed.display, original.display);
        EXPECT_EQ(boxed.light, original.light);
        // Decoding the result reads the boxes (the container comes first) to the same values.
        const Json again = test::parseStream(test::decodedStream(output, {"--max-frames", "1"})).header;
        EXPECT_EQ(again["mastering_display"], header["mastering_display"]);
        EXPECT_EQ(again["content_light"], header["content_light"]);
    }

    // H.264 carries them too; this FFmpeg's H.264 decoder does not show the SEI, the
    // container's boxes tell.
    test::TempDir directory;
    const std::string output = directory.file("hdr10_h264.mp4");
    encoded(stream, output, {"--codec", "h264"});
    const Hdr10 boxed = containerHdr10(output);
    expectSameDisplay(boxed.display, original.display);
    EXPECT_EQ(boxed.light, original.light);
    // Here the boxes are all decode can learn from, and all it needs.
    const Json again = test::parseStream(test::decodedStream(output, {"--max-frames", "1"})).header;
    EXPECT_EQ(again["mastering_display"], header["mastering_display"]);
    EXPECT_EQ(again["content_light"], header["content_light"]);
}

TEST(MetadataRoundTrip, MoviesWithoutTheRecordsGetNone) {
    const std::string stream = test::decodedStream(fixture("hevc10_pq.mov"), {"--max-frames", "3"});
    const Json header = test::parseStream(stream).header;
    for (const char* key : {"pixel_aspect", "mastering_display", "content_light"})
        EXPECT_FALSE(header.contains(key));
    test::TempDir directory;
    const std::string output = directory.file("pq.mov");
    encoded(stream, output, {"--codec", "hevc", "--hdr", "PQ"});
    const Hdr10 pictured = firstFrameHdr10(output);
    EXPECT_TRUE(pictured.display.is_null());
    EXPECT_TRUE(pictured.light.is_null());
    const Json video = firstStream(output, "v:0");
    EXPECT_FALSE(video.contains("side_data_list"));
    EXPECT_TRUE(!video.contains("sample_aspect_ratio") || video["sample_aspect_ratio"] == "1:1")
        << video;
}

}  // namespace
}  // namespace tavrino
