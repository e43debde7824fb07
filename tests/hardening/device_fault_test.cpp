// Failures of the world around the helper, through the built binary: full devices,
// places where nothing can be created, a directory that goes away, and standard input
// that ends early at every stage of a frame.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/frame_stream.h"
#include "hardening_support.h"
#include "support/fixtures.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace tavrino {
namespace {

using test::fixture;
using test::frameBytes;
using test::headerLine;
using test::patternPayload;
using test::reportedFailure;
using test::runHelper;
using test::runShell;

constexpr auto bound = std::chrono::seconds(60);
const std::string noSpace = "write failed: No space left on device";

std::string frame4x2(int64_t pts) { return frameBytes(pts, 1, patternPayload(12, 5)); }

TEST(DeviceFault, AFullStandardOutputEndsProbeAndEncodeWithTheWriteError) {
    EXPECT_EQ(reportedFailure(runShell("exec \"$0\" probe \"$1\" > /dev/full",
                                       {test::helperBinary(), fixture("h264_aac.mp4")}, {}, bound)),
              noSpace);

    // The movie is complete before the report is written; only the report is lost.
    test::TempDir directory;
    const std::string output = directory.file("out.mp4");
    EXPECT_EQ(reportedFailure(runShell("exec \"$0\" encode --output \"$1\" --codec h264 > /dev/full",
                                       {test::helperBinary(), output}, headerLine(4, 2) + frame4x2(0) + frame4x2(1),
                                       bound)),
              noSpace);
    const std::string frames = test::runTool(
        "ffprobe", {"-select_streams", "v", "-count_frames", "-show_entries", "stream=nb_read_frames", "-of",
                    "default=nw=1:nk=1", output});
    EXPECT_EQ(frames, "2\n");
}

TEST(DeviceFault, AWavThatCannotBeWrittenStopsDecodeBeforeTheStream) {
    const std::string movie = fixture("h264_aac.mp4");
    struct Case {
        std::string wav;
        std::string message;
    };
    // /proc takes no new files, whoever asks (root included).
    const Case cases[] = {
        {"/dev/full", noSpace},
        {"/proc/tavrino.wav", "cannot create /proc/tavrino.wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wav);
        const test::ProcessResult result = runHelper({"decode", movie, "--audio", c.wav}, {}, bound);
        EXPECT_EQ(reportedFailure(result), c.message);
        EXPECT_EQ(result.out, "");  // the audio comes first, so nothing was written
    }
}

TEST(DeviceFault, AnOutputDirectoryThatVanishesBeforeWritingStarts) {
    test::TempDir directory;
    const std::string folder = directory.file("gone");
    std::filesystem::create_directory(folder);
    const std::string stream = directory.file("stream");
    test::writeFile(stream, headerLine(4, 2) + frame4x2(0));
    const std::string output = folder + "/out.mp4";
    // The folder exists when encode starts and is removed before the header line arrives,
    // so the command has checked nothing about it yet when it goes.
    const test::ProcessResult result =
        runShell("(rm -r \"$1\"; cat \"$2\") | exec \"$0\" encode --output \"$1/out.mp4\" --codec h264",
                 {test::helperBinary(), folder, stream}, {}, bound);
    EXPECT_EQ(reportedFailure(result), "cannot start writing " + output + ": No such file or directory");
    EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST(DeviceFault, StandardInputEndingAtAnyStageOfAFrame) {
    const std::string header = headerLine(4, 2);
    const std::string whole = header + frame4x2(0) + frame4x2(1);
    const size_t frame0 = header.size();
    const size_t frame1 = frame0 + 28;
    struct Case {
        size_t cut;
        std::string message;  // empty: any message the JSON reader has for a cut line
    };
    const Case cases[] = {
        {0, ""},
        {1, ""},
        {header.size() / 2, ""},
        {header.size() - 2, ""},
        {header.size() - 1, "no frames were received"},  // the line without its line feed
        {frame0, "no frames were received"},
        {frame0 + 1, "truncated frame header"},
        {frame0 + 8, "truncated frame header"},
        {frame0 + 15, "truncated frame header"},
        {frame0 + 16, "truncated frame 0"},
        {frame0 + 27, "truncated frame 0"},
        {frame1 + 9, "truncated frame header"},
        {frame1 + 16 + 6, "truncated frame 1"},
    };
    test::TempDir directory;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cut);
        const std::string output = directory.file("cut.mp4");
        const test::ProcessResult result =
            runHelper({"encode", "--output", output, "--codec", "h264"}, whole.substr(0, c.cut), bound);
        const std::string message = reportedFailure(result);
        if (!c.message.empty()) {
            EXPECT_EQ(message, c.message);
        }
        EXPECT_EQ(result.out, "");
    }
    // Cut exactly between frames, the stream is simply shorter.
    const test::ProcessResult shorter =
        runHelper({"encode", "--output", directory.file("one.mp4"), "--codec", "h264"}, whole.substr(0, frame1), bound);
    EXPECT_EQ(shorter.status, 0) << shorter.err;
    EXPECT_NE(shorter.out.find("\"frames\":1"), std::string::npos) << shorter.out;
}

}  // namespace
}  // namespace tavrino
