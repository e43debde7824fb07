// The segment recipe of docs/segments.md, run end to end: cut, decode and encode the
// parts two at a time, join them by stream copy, and check that the joined movie shows
// every frame of the source once, in order, at continuous times.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/frame_stream.h"
#include "support/fixtures.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace tavrino {
namespace {

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> all;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) all.push_back(line);
    return all;
}

// Mean absolute difference of the luma planes of two pictures of `lumaBytes` each.
double lumaDistance(const std::string& a, const std::string& b, size_t lumaBytes) {
    uint64_t sum = 0;
    for (size_t at = 0; at < lumaBytes; ++at)
        sum += uint64_t(std::abs(int(uint8_t(a[at])) - int(uint8_t(b[at]))));
    return double(sum) / double(lumaBytes);
}

TEST(SegmentRecipe, JoinedPartsShowEveryFrameOnceInOrderAtContinuousTimes) {
    const std::string source = test::fixture("long_gop.mp4");
    test::TempDir dir;
    const std::string joined = dir.file("joined.mp4");
    const test::ProcessResult recipe =
        test::runProgram("/bin/sh", {std::string(TAVRINO_SOURCE_DIR) + "/docs/segments.sh", test::helperBinary(),
                                     source, "3", "2", joined},
                         {}, std::chrono::seconds(300));
    ASSERT_EQ(recipe.status, 0) << recipe.err;

    // Times: one frame every 1/25 s from the first to the last, nothing twice or missing.
    const std::vector<std::string> times = lines(test::runTool(
        "ffprobe", {"-select_streams", "v:0", "-show_entries", "frame=pts_time", "-of", "default=nw=1:nk=1", joined}));
    const test::ParsedStream original = test::parseStream(test::runHelper({"decode", source}).out);
    ASSERT_EQ(times.size(), original.frames.size());
    for (size_t n = 1; n < times.size(); ++n)
        EXPECT_NEAR(std::stod(times[n]) - std::stod(times[n - 1]), 0.04, 1e-3) << "frame " << n;

    // Pictures: each joined frame looks most like the source frame at its place (the
    // test picture changes every frame), so none is repeated, dropped or swapped.
    const test::ParsedStream result = test::parseStream(test::runHelper({"decode", joined}).out);
    ASSERT_EQ(result.frames.size(), original.frames.size());
    const size_t luma = 320 * 240;
    for (size_t n = 0; n < result.frames.size(); ++n) {
        const double own = lumaDistance(result.frames[n].payload, original.frames[n].payload, luma);
        for (size_t other : {n - 1, n + 1}) {
            if (other >= original.frames.size()) continue;
            EXPECT_LT(own, lumaDistance(result.frames[n].payload, original.frames[other].payload, luma))
                << "frame " << n << " looks like source frame " << other;
        }
    }

    // The audio of the whole movie went in with the join.
    EXPECT_EQ(test::runTool("ffprobe", {"-select_streams", "a", "-show_entries", "stream=codec_name", "-of",
                                        "csv=p=0", joined}),
              "aac\n");
}

}  // namespace
}  // namespace tavrino
