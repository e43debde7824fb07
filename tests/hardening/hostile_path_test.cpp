// Paths that look like FFmpeg protocol names are still plain local file names, for
// every path the helper is given: the movie encode writes, the WAV decode writes and
// the WAV encode reads. Nothing reaches standard output or comes from standard input
// through them.

#include <gtest/gtest.h>

#include <string>

#include "support/frame_stream.h"
#include "hardening_support.h"
#include "support/fixtures.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace tavrino {
namespace {

constexpr auto bound = std::chrono::seconds(60);

/// The helper with `words`, run from `directory`, so that relative names land there.
test::ProcessResult runIn(const test::TempDir& directory, const std::string& words, const std::string& input = {}) {
    return test::runShell("cd \"$0\" && exec \"$1\" " + words, {directory.path().string(), test::helperBinary()},
                          input, bound);
}

std::string twoFrames() {
    return test::headerLine(4, 2) + test::frameBytes(0, 1, test::patternPayload(12, 1)) +
           test::frameBytes(1, 1, test::patternPayload(12, 2));
}

TEST(HostilePath, ProtocolNamesAreLocalFiles) {
    test::TempDir directory;
    // The movie goes to a file called pipe:1, not to standard output.
    const test::ProcessResult encoded = runIn(directory, "encode --output pipe:1 --codec h264", twoFrames());
    ASSERT_EQ(encoded.status, 0) << encoded.err;
    EXPECT_EQ(encoded.out, R"({"codec":"h264","frames":2,"hdr":"","output":"pipe:1"})" "\n");
    EXPECT_NE(test::readFile(directory.file("pipe:1")).find("ftyp"), std::string::npos);

    // The WAV likewise.
    const test::ProcessResult decoded =
        runIn(directory, "decode '" + test::fixture("h264_aac.mp4") + "' --max-frames 1 --audio file:sound.wav");
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    EXPECT_EQ(test::readFile(directory.file("file:sound.wav")).substr(0, 4), "RIFF");
    EXPECT_EQ(decoded.out.substr(0, 1), "{");

    // A WAV named like standard input is a missing file, and the stream is not read as audio.
    for (const std::string name : {"pipe:0", "fd:0", "concat:pipe:1|pipe:0"}) {
        SCOPED_TRACE(name);
        const test::ProcessResult refused =
            runIn(directory, "encode --output movie.mp4 --codec h264 --audio '" + name + "'", twoFrames());
        EXPECT_EQ(test::reportedFailure(refused), "no audio in " + name);
    }
}

}  // namespace
}  // namespace tavrino
