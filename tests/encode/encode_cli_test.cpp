// The encode command through the built binary, for failures that the input alone causes.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "frame_stream.h"
#include "support/fixtures.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace tavrino {
namespace {

using test::frameBytes;
using test::headerLine;
using test::patternPayload;
using test::runHelper;

constexpr auto shortRun = std::chrono::seconds(60);

// Checks for status 1 and an empty stdout, then strips the prefix and the final line feed, so
// "tavrino-media: encode needs --output" plus its line feed yields "encode needs --output". Stderr
// of another shape comes back as a description, which then fails the caller's comparison. The
// prefix is tested first, so back() is not reached on an empty string.
std::string failure(const test::ProcessResult& result) {
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.out.empty()) << result.out;
    const std::string prefix = "tavrino-media: ";
    if (result.err.rfind(prefix, 0) != 0 || result.err.back() != '\n') return "unexpected stderr: " + result.err;
    return result.err.substr(prefix.size(), result.err.size() - prefix.size() - 1);
}

TEST(EncodeCli, OptionErrorsNeedNoInput) {
    // The first case also lacks --codec, yet --output is the one reported, so that check comes
    // first. Spelling is matched exactly: H264 and hlg are refused, and 1e2 is no integer although
    // it equals 100.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"encode"}, "encode needs --output"},
        {{"encode", "--output", "x.mp4", "--codec", "H264"}, "encode needs --codec h264 or hevc"},
        {{"encode", "--output", "x.mp4", "--codec", "hevc", "--hdr", "hlg"}, "--hdr must be HLG or PQ"},
        {{"encode", "--output", "x.mp4", "--codec", "h264", "--hdr", "PQ"}, "HDR export needs HEVC"},
        {{"encode", "--output", "x.mp4", "--codec", "h264", "--quality", "good"}, "--quality expects a number"},
        {{"encode", "--output", "x.mp4", "--codec", "h264", "--rotation", "1e2"}, "--rotation expects an integer"},
    };
    for (const auto& [arguments, message] : cases) {
        // No input at all: a command that read standard input would fail differently.
        EXPECT_EQ(failure(runHelper(arguments, {}, shortRun)), message);
    }
}

TEST(EncodeCli, HeaderErrorsLeaveTheOutputAlone) {
    test::TempDir directory;
    const std::string output = directory.file("kept.mp4");
    const std::vector<std::tuple<std::string, std::vector<std::string>, std::string>> cases = {
        {"[1,2]\n", {}, "stream header is not a JSON object"},
        {R"({"stream":"tavrino-media/2","width":4,"height":2})" "\n", {}, "unexpected stream header"},
        {R"({"stream":"tavrino-media/1","width":4})" "\n", {}, "stream header needs width and height"},
        {headerLine(4, 2, {{"format", "NV12"}}), {}, "unsupported frame format NV12; use nv12 or p010le"},
        {headerLine(4, 2), {"--codec", "hevc", "--hdr", "HLG"}, "HDR export needs p010le frames"},
    };
    for (const auto& [input, extra, message] : cases) {
        SCOPED_TRACE(message);
        // Written afresh for each case, so a run that damaged the file cannot affect the next
        // one's check.
        test::writeFile(output, "keep me");
        std::vector<std::string> arguments = {"encode", "--output", output, "--codec", "h264"};
        // The extra options follow --codec h264, so the last case passes --codec twice. Its
        // expected message is about the frame format, not about HDR needing HEVC, which means the
        // later hevc must win.
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        EXPECT_EQ(failure(runHelper(arguments, input, shortRun)), message);
        EXPECT_EQ(test::readFile(output), "keep me");
    }
    // Not JSON at all: the reader's own words, whatever they are.
    const auto notJson = runHelper({"encode", "--output", output, "--codec", "h264"}, "", shortRun);
    // The input here is empty; only the status and the untouched file are pinned, not the message.
    EXPECT_EQ(notJson.status, 1);
    EXPECT_EQ(test::readFile(output), "keep me");
}

}  // namespace
}  // namespace tavrino
