// The encode command through the built binary, for failures that the input alone causes.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <tuple>
#include <string>
#include <vector>

#include "support/frame_stream.h"
#include "support/fixtures.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace tavrino {
namespace {

using test::frameBytes;
using test::headerLine;
using test::patternPayload;
using test::runHelper;

// Runs the built encode command on hand-made input and compares its exit status, its two output
// streams and the files it leaves with exact expectations. The input is a JSON header line
// followed by small frame records, and most tests break one thing in it or in the options. Failing
// runs go through one helper that strips the program's prefix, so the tables hold bare messages.
// Tests that guard an earlier movie plant known text at the output path before a run and read it
// back afterwards. Each run is given the same 60 seconds.
constexpr auto shortRun = std::chrono::seconds(60);

// Checks what every failing run shares, then returns the bare message, so "tavrino-media: no
// frames were received\n" gives "no frames were received". The checks are EXPECTs, so the caller's
// own comparison still runs after one of them fails.
std::string failure(const test::ProcessResult& result) {
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.out.empty()) << result.out;
    const std::string prefix = "tavrino-media: ";
    // The prefix test must come first: it is true for an empty stderr, so back() is not called on
    // an empty string. The returned text matches no expected message, so the caller's comparison
    // prints the real stderr.
    if (result.err.rfind(prefix, 0) != 0 || result.err.back() != '\n') return "unexpected stderr: " + result.err;
    return result.err.substr(prefix.size(), result.err.size() - prefix.size() - 1);
}

TEST(EncodeCli, OptionErrorsNeedNoInput) {
    // Matching is exact, so "H264" and "hlg" are refused. The last row names a source that this
    // test does not create, so the container has to be refused before the source is opened.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"encode"}, "encode needs --output"},
        {{"encode", "--output", "x.mp4", "--codec", "H264"}, "encode needs --codec h264, hevc, av1, vp9, prores or ffv1"},
        {{"encode", "--output", "x.mp4", "--codec", "hevc", "--hdr", "hlg"}, "--hdr must be HLG or PQ"},
        {{"encode", "--output", "x.mp4", "--codec", "h264", "--hdr", "PQ"}, "HDR export needs HEVC"},
        {{"encode", "--output", "x.mp4", "--codec", "h264", "--quality", "good"}, "--quality expects a number"},
        {{"encode", "--output", "x.mp4", "--codec", "h264", "--rotation", "1e2"}, "--rotation expects an integer"},
        {{"encode", "--output", "x.mp4", "--codec", "h264", "--source-part"}, "--source-part needs --source"},
        {{"encode", "--output", "x.mkv", "--codec", "h264", "--source", "in.mp4", "--source-part"},
         "cannot write a --source-part into a mkv file: only mp4 or mov files start a track within a sound packet"},
    };
    for (const auto& [arguments, message] : cases) {
        // No input at all: a command that read standard input would fail differently.
        EXPECT_EQ(failure(runHelper(arguments, {}, shortRun)), message);
    }
}

TEST(EncodeCli, HeaderErrorsLeaveTheOutputAlone) {
    test::TempDir directory;
    const std::string output = directory.file("kept.mp4");
    // Each row is the input, options added after the common ones, and the expected message. Byte
    // positions count from one: in {"width":4,} the closing brace is the twelfth character.
    const std::vector<std::tuple<std::string, std::vector<std::string>, std::string>> cases = {
        {"", {}, "no stream header was received"},
        {"{\"stream\":\n", {}, "stream header is not JSON: the line ends before its value does"},
        {"{\"width\":4,}\n", {}, "stream header is not JSON: unexpected '}' at byte 12 of the line"},
        {"[1,2]\n", {}, "stream header is not a JSON object"},
        {R"({"stream":"tavrino-media/2","width":4,"height":2})" "\n", {}, "unexpected stream header"},
        {R"({"stream":"tavrino-media/1","width":4})" "\n", {}, "stream header needs width and height"},
        {headerLine(4, 2, {{"format", "NV12"}}), {}, "unsupported frame format NV12; use nv12, p010le, rgb24, bgr24, rgba, bgra, rgb48le, gray, "
         "yuv420p, yuv422p, yuv444p, yuv420p10le, yuv422p10le, yuv444p10le, gbrpf32le"},
        {headerLine(4, 2), {"--codec", "hevc", "--hdr", "HLG"}, "HDR export needs p010le frames"},
        {headerLine(4, 2, {{"pixel_aspect", {16, 0}}}), {},
         "stream header pixel_aspect must be two whole numbers from 1 to 2147483647"},
        {headerLine(4, 2, {{"content_light", {{"max_cll", 1000}}}}), {},
         "stream header content_light must have max_cll and max_fall as whole numbers from 0 to 65535"},
    };
    for (const auto& [input, extra, message] : cases) {
        SCOPED_TRACE(message);
        // Written again for each row, so a row that damages the file cannot make later rows fail.
        test::writeFile(output, "keep me");
        std::vector<std::string> arguments = {"encode", "--output", output, "--codec", "h264"};
        // Extras go last because the HDR row repeats --codec. The later hevc has to win over h264,
        // or the run would stop with "HDR export needs HEVC" instead.
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        EXPECT_EQ(failure(runHelper(arguments, input, shortRun)), message);
        EXPECT_EQ(test::readFile(output), "keep me");
    }
    // Not JSON at all: the reader's own words, whatever they are.
    const auto notJson = runHelper({"encode", "--output", output, "--codec", "h264"}, "", shortRun);
    EXPECT_EQ(notJson.status, 1);
    EXPECT_EQ(test::readFile(output), "keep me");
}

// One 4x2 NV12 frame: 8 luma bytes and 4 chroma bytes.
std::string frame4x2(int64_t pts, int64_t length = -1) { return frameBytes(pts, 1, patternPayload(12, 7), length); }

TEST(EncodeCli, StreamProblemsNameTheFrame) {
    test::TempDir directory;
    const std::string output = directory.file("out.mp4");
    const std::string header = headerLine(4, 2);
    // A record is a 16-byte header and 12 bytes of picture, and frames are numbered from zero.
    // Cutting at 16 + 5 leaves a whole header with 5 payload bytes, which is a truncated frame;
    // cutting at 8 or 15 ends inside the header itself, which has its own message.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {header, "no frames were received"},
        {header + frame4x2(0) + frame4x2(1, 13), "frame 1 has 13 bytes, expected 12"},
        {header + frame4x2(0, 11), "frame 0 has 11 bytes, expected 12"},
        {header + frame4x2(0) + frame4x2(1) + frame4x2(2).substr(0, 16 + 5), "truncated frame 2"},
        {header + frame4x2(0) + frame4x2(1).substr(0, 8), "truncated frame header"},
        {header + frame4x2(0).substr(0, 15), "truncated frame header"},
    };
    for (const auto& [input, message] : cases) {
        SCOPED_TRACE(message);
        test::writeFile(output, "an old movie");
        EXPECT_EQ(failure(runHelper({"encode", "--output", output, "--codec", "h264"}, input, shortRun)), message);
        // A movie with a frame replaces the old output; a failure before the first
        // frame leaves it as it was.
        const bool framed = input.size() > header.size() + 16 + 12;
        EXPECT_EQ(test::readFile(output) == "an old movie", !framed);
    }
}

TEST(EncodeCli, AudioProblemsStopBeforeWriting) {
    test::TempDir directory;
    const std::string output = directory.file("out.mp4");
    // The header and frame are valid, so the sound is the only cause of failure.
    const std::string input = headerLine(4, 2) + frame4x2(0);
    const std::string videoOnly = test::fixture("video_only.mp4");
    EXPECT_EQ(failure(runHelper({"encode", "--output", output, "--codec", "h264", "--audio", videoOnly}, input,
                                shortRun)),
              "no audio in " + videoOnly);
    EXPECT_EQ(failure(runHelper({"encode", "--output", output, "--codec", "h264", "--audio",
                                 test::fixture("stereo48k.wav"), "--aac-bitrate", "1"},
                                input, shortRun)),
              "AAC settings rejected");
    // Writing never started, so there is no movie.
    EXPECT_FALSE(std::filesystem::exists(output));
}

// Every failure before the first frame leaves an earlier movie at the output exactly as
// it was, and nothing beside it; an output that is one of the inputs is refused before
// anything is opened.
TEST(EncodeCli, AnOldOutputSurvivesEveryFailureBeforeTheFirstFrame) {
    test::TempDir directory;
    const std::string output = directory.file("old.mp4");
    const std::string videoOnly = test::fixture("video_only.mp4");
    // The link is made before its target exists, which the system allows; it dangles until the
    // loop writes the old movie.
    std::filesystem::create_symlink(output, directory.file("link.mp4"));
    struct Case {
        std::string input;
        std::vector<std::string> extra;
        std::string message;
    };
    // The 321x240 row sends no frames yet expects the size message, so the encoder has to be tried
    // before the first frame is awaited. The last two rows show that links are resolved when
    // comparing files, while the message repeats each path as it was given.
    const std::vector<Case> cases = {
        {headerLine(320, 240), {}, "no frames were received"},
        {headerLine(321, 240), {}, "Linux cannot encode H264 at 321x240"},
        {headerLine(4, 2) + frame4x2(0), {"--audio", videoOnly}, "no audio in " + videoOnly},
        {headerLine(4, 2) + frame4x2(0), {"--audio", output},
         "cannot write " + output + ": it is the same file as the input " + output},
        {headerLine(4, 2) + frame4x2(0), {"--audio", directory.file("link.mp4")},
         "cannot write " + output + ": it is the same file as the input " + directory.file("link.mp4")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        test::writeFile(output, "an old movie");
        std::vector<std::string> arguments = {"encode", "--output", output, "--codec", "h264"};
        arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
        EXPECT_EQ(failure(runHelper(arguments, c.input, shortRun)), c.message);
        EXPECT_EQ(test::readFile(output), "an old movie");
        // The iterator lists the link itself and skips "." and "..", so a leftover temporary file
        // would make the count three.
        size_t entries = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(directory.path())) ++entries;
        EXPECT_EQ(entries, 2u);  // the old movie and the link
    }
    // The output given through a link to the input is refused the same way.
    EXPECT_EQ(failure(runHelper({"encode", "--output", directory.file("link.mp4"), "--codec", "h264", "--audio",
                                 output},
                                headerLine(4, 2) + frame4x2(0), shortRun)),
              "cannot write " + directory.file("link.mp4") + ": it is the same file as the input " + output);
    // Relies on the text planted by the loop's last pass.
    EXPECT_EQ(test::readFile(output), "an old movie");
}

TEST(EncodeCli, ASmallStreamBecomesAMovieAndItsReport) {
    test::TempDir directory;
    const std::string output = directory.file("tiny.mov");
    // With a timescale of 600, stamps 1000 and 1020 lie 1/30 of a second apart, and the stream
    // does not start at zero.
    const auto result = runHelper({"encode", "--output", output, "--codec", "h264"},
                                  headerLine(4, 2, {{"timescale", 600}}) + frame4x2(1000) + frame4x2(1020),
                                  shortRun);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(result.err.empty());
    std::string escaped = output;
    // The report writes "/" as "\/", so /tmp/a becomes \/tmp\/a. Stepping by two passes the
    // inserted backslash and its slash; a step of one would find the same slash again and never
    // end.
    for (size_t at = 0; (at = escaped.find('/', at)) != std::string::npos; at += 2) escaped.replace(at, 1, "\\/");
    // Compared as text, not parsed, so key order, the empty hdr and the final newline are all
    // fixed.
    EXPECT_EQ(result.out, R"({"codec":"h264","frames":2,"hdr":"","output":")" + escaped + "\"}\n");
}

// A name as long as the system takes is written like any other, through the fragments
// and the finishing step, and nothing is left beside it.
TEST(EncodeCli, AnOutputNameAtTheSystemsLimitIsWritten) {
    test::TempDir directory;
    // 251 + 4 is 255 bytes, where a temporary name made by adding a suffix to the output's would
    // be too long. The mkv name is 245 bytes, which leaves ten to spare.
    for (const std::string& name : {std::string(251, 'm') + ".mp4", std::string(241, 'k') + ".mkv"}) {
        SCOPED_TRACE(name.size());
        const std::string output = directory.file(name);
        test::writeFile(output, "an old movie");
        const auto result = runHelper({"encode", "--output", output, "--codec", "h264"},
                                      headerLine(4, 2, {{"timescale", 600}}) + frame4x2(1000) + frame4x2(1020),
                                      shortRun);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_NE(test::readFile(output), "an old movie");
        // Exactly one entry means that neither fragments nor a temporary file remain.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory.path()),
                                std::filesystem::directory_iterator()),
                  1);
        // Both names share one directory, so the first movie has to go before the second count.
        std::filesystem::remove(output);
    }
}

}  // namespace
}  // namespace tavrino
