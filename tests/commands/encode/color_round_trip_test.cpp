// decode → encode through the built binary keeps the colour a source is tagged with:
// every name of the colour table comes back as the same code, checked with ffprobe.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/json.h"
#include "support/fixtures.h"
#include "support/frame_stream.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace tavrino {
namespace {

struct Tags {
    std::string primaries, transfer, matrix, range;
};

// What ffprobe reports for the video stream of `path`, in FFmpeg's own spelling (which
// differs from the program's for three names: "gbr", "bt470m" and "bt470bg" transfer).
Tags probedTags(const std::string& path) {
    const Json streams = Json::parse(
        test::runTool("ffprobe", {"-select_streams", "v", "-show_entries",
                                  "stream=color_primaries,color_transfer,color_space,color_range",
                                  "-of", "json", path}))["streams"];
    if (streams.empty()) return {};
    const Json& video = streams[0];
    return {video.value("color_primaries", ""), video.value("color_transfer", ""),
            video.value("color_space", ""), video.value("color_range", "")};
}

std::string describe(const Tags& tags) {
    return tags.primaries + "/" + tags.transfer + "/" + tags.matrix + " " + tags.range;
}

TEST(ColorRoundTrip, EveryTaggedColourComesBackUnchanged) {
    struct Case {
        Tags source;  // the program's names, which the ffmpeg tool takes too
        std::string codec;
    };
    // Together the cases use every name of the three tables at least once.
    const Case cases[] = {
        {{"bt470bg", "smpte170m", "bt470bg", "tv"}, "h264"},      // PAL SD
        {{"smpte170m", "smpte170m", "smpte170m", "tv"}, "hevc"},  // NTSC SD
        {{"bt709", "bt709", "bt709", "pc"}, "hevc"},
        {{"bt2020", "bt2020-10", "bt2020nc", "tv"}, "h264"},  // BT.2020 SDR
        {{"bt2020", "bt2020-12", "bt2020c", "tv"}, "h264"},
        {{"film", "gamma22", "fcc", "pc"}, "h264"},
        {{"bt470m", "gamma28", "ycgco", "tv"}, "h264"},
        {{"smpte240m", "smpte240m", "smpte240m", "tv"}, "h264"},
        {{"smpte428", "iec61966-2-4", "rgb", "tv"}, "h264"},
        {{"smpte431", "linear", "bt709", "tv"}, "h264"},
        {{"smpte432", "iec61966-2-1", "smpte170m", "pc"}, "h264"},
        {{"bt709", "smpte428", "bt709", "tv"}, "h264"},
        {{"bt2020", "arib-std-b67", "bt2020nc", "tv"}, "hevc"},  // HLG tags without --hdr
        {{"bt2020", "smpte2084", "bt2020nc", "tv"}, "h264"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(describe(c.source) + " " + c.codec);
        test::TempDir directory;
        const std::string source = directory.file("source.mp4");
        test::runTool("ffmpeg", {"-f",
                                 "lavfi",
                                 "-i",
                                 "testsrc2=size=128x96:rate=25:duration=0.2",
                                 "-c:v",
                                 "libx264",
                                 "-preset",
                                 "ultrafast",
                                 "-pix_fmt",
                                 "yuv420p",
                                 "-color_primaries",
                                 c.source.primaries,
                                 "-color_trc",
                                 c.source.transfer,
                                 "-colorspace",
                                 c.source.matrix,
                                 "-color_range",
                                 c.source.range,
                                 "-y",
                                 source});
        const Tags tagged = probedTags(source);
        ASSERT_NE(tagged.primaries, "unknown");

        const test::ProcessResult decoded = test::runHelper({"decode", source});
        ASSERT_EQ(decoded.status, 0) << decoded.err;
        const Json header = Json::parse(decoded.out.substr(0, decoded.out.find('\n')));
        EXPECT_EQ(header["color"], (Json{{"primaries", c.source.primaries},
                                         {"transfer", c.source.transfer},
                                         {"matrix", c.source.matrix}}));
        EXPECT_EQ(header["full_range"], c.source.range == "pc");

        const std::string output = directory.file("output.mp4");
        const test::ProcessResult encoded =
            test::runHelper({"encode", "--output", output, "--codec", c.codec}, decoded.out);
        ASSERT_EQ(encoded.status, 0) << encoded.err;
        EXPECT_EQ(describe(probedTags(output)), describe(tagged));
    }
}

// A source that names only some of its colour (a VP9 WebM tagged with the BT.2020 matrix
// alone, say) keeps what it names; what it leaves out stays unspecified in the movie.
TEST(ColorRoundTrip, PartialTagsAreWrittenAndTheRestLeftUnspecified) {
    const test::ProcessResult decoded = test::runHelper({"decode", test::fixture("video_only.mp4"), "--max-frames", "3"});
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    test::ParsedStream stream = test::parseStream(decoded.out);
    struct Case {
        Json color;
        Tags expected;  // ffprobe leaves an unspecified name out
    };
    const Case cases[] = {
        {{{"matrix", "bt2020nc"}}, {"", "", "bt2020nc", "tv"}},
        {{{"primaries", "bt2020"}, {"transfer", "smpte2084"}, {"matrix", ""}}, {"bt2020", "smpte2084", "", "tv"}},
        // None at all: no colour description, as before.
        {{{"primaries", ""}, {"transfer", ""}, {"matrix", ""}}, {"", "", "", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.color.dump());
        stream.header["color"] = c.color;
        // The header decides, whether or not the rest of a source is carried over.
        for (const std::vector<std::string>& extra :
             {std::vector<std::string>{}, std::vector<std::string>{"--source", test::fixture("video_only.mp4")}}) {
            SCOPED_TRACE(extra.size());
            test::TempDir directory;
            const std::string output = directory.file("partial.mp4");
            std::vector<std::string> arguments = {"encode", "--output", output, "--codec", "h264"};
            arguments.insert(arguments.end(), extra.begin(), extra.end());
            const test::ProcessResult encoded = test::runHelper(arguments, stream.bytes());
            ASSERT_EQ(encoded.status, 0) << encoded.err;
            EXPECT_EQ(describe(probedTags(output)), describe(c.expected));
        }
    }
}

// Mean difference per sample of two movies' first pictures as the ffmpeg tool shows them
// (RGB, 8 bits), in levels.
double pictureDifference(const std::string& a, const std::string& b) {
    const auto rgb = [](const std::string& path) {
        return test::runTool("ffmpeg", {"-i", path, "-frames:v", "1", "-pix_fmt", "rgb24", "-f", "rawvideo", "-"});
    };
    const std::string first = rgb(a);
    const std::string second = rgb(b);
    if (first.empty() || first.size() != second.size()) return 255;
    double sum = 0;
    for (size_t index = 0; index < first.size(); ++index)
        sum += std::abs(int(uint8_t(first[index])) - int(uint8_t(second[index])));
    return sum / double(first.size());
}

// Pictures coded in RGB (a GBR H.264, like GBR HEVC, VP9 and AV1 and lossless captures)
// are sent as YUV frames: the header names the matrix they were made with, not "rgb",
// so the movie made from them is tagged as YUV and shows the source's colours.
TEST(ColorRoundTrip, YuvFramesOfAnRgbSourceNameTheirMatrix) {
    // An RGB source tagged as such is made YUV with BT.709; an untagged one (a PNG screen
    // capture) with BT.601, as it always was. Either way the header says which.
    struct Case {
        const char* name;
        std::vector<std::string> codec;
        const char* probedMatrix;
        const char* headerMatrix;
    };
    const Case cases[] = {
        {"gbr.mkv", {"-c:v", "libx264rgb", "-preset", "ultrafast", "-qp", "0", "-pix_fmt", "bgr0"}, "gbr", "bt709"},
        {"untagged.mov", {"-c:v", "png"}, "", "smpte170m"},
    };
    test::TempDir directory;
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const std::string source = directory.file(row.name);
        std::vector<std::string> arguments{"-f", "lavfi", "-i", "testsrc2=size=128x96:rate=25:duration=0.2"};
        arguments.insert(arguments.end(), row.codec.begin(), row.codec.end());
        arguments.push_back(source);
        test::runTool("ffmpeg", arguments);
        ASSERT_EQ(probedTags(source).matrix, row.probedMatrix);
        for (const char* format : {"nv12", "yuv444p"}) {
            SCOPED_TRACE(format);
            const test::ProcessResult decoded = test::runHelper({"decode", source, "--format", format});
            ASSERT_EQ(decoded.status, 0) << decoded.err;
            const Json header = Json::parse(decoded.out.substr(0, decoded.out.find('\n')));
            EXPECT_EQ(header["color"]["matrix"], row.headerMatrix);
            if (std::string(format) != "yuv444p") continue;
            // Lossless all the way but for the one conversion to YUV: the colours come
            // back within a level or two.
            const std::string output = directory.file("out.mkv");
            const test::ProcessResult encoded =
                test::runHelper({"encode", "--output", output, "--codec", "ffv1"}, decoded.out);
            ASSERT_EQ(encoded.status, 0) << encoded.err;
            EXPECT_EQ(probedTags(output).matrix, row.headerMatrix);
            EXPECT_LT(pictureDifference(source, output), 1.5);
        }
    }
}

}  // namespace
}  // namespace tavrino
