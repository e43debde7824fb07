// The segment recipe of docs/segments.md, run end to end: cut, decode and encode the
// parts two at a time, join them by stream copy, and check that the joined movie shows
// every frame of the source once, in order, at the source's times, with the source's
// sound packet for packet, its title and its chapters.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "base/json.h"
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

// (time, size, hash) of every packet of the movie's first sound track, in order.
std::vector<std::string> soundPackets(const std::string& path) {
    const Json packets = Json::parse(test::runTool("ffprobe", {"-of", "json", "-select_streams", "a:0",
                                                               "-show_data_hash", "md5", "-show_entries",
                                                               "packet=pts,size,data_hash", path}))["packets"];
    std::vector<std::string> all;
    for (const Json& packet : packets)
        all.push_back(packet["pts"].dump() + " " + packet["size"].dump() + " " +
                      packet["data_hash"].get<std::string>());
    return all;
}

std::string titleAndChapters(const std::string& path) {
    return test::runTool("ffprobe", {"-of", "csv=p=0", "-show_entries",
                                     "format_tags=title:chapter=start_time,end_time:chapter_tags=title", path});
}

TEST(SegmentRecipe, JoinedPartsShowEveryFrameOnceInOrderAtTheSourcesTimes) {
    test::TempDir dir;
    // Cut in three at 1.32 s and 2.68 s: inside sound packets, and inside both chapters.
    const std::string metadata = dir.file("metadata.txt");
    test::writeFile(metadata,
                    ";FFMETADATA1\ntitle=Three parts\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=2000\ntitle=Opening\n"
                    "[CHAPTER]\nTIMEBASE=1/1000\nSTART=2000\nEND=4000\ntitle=Rest\n");
    const std::string source = dir.file("source.mp4");
    test::runTool("ffmpeg", {"-i", test::fixture("long_gop.mp4"), "-f", "ffmetadata", "-i", metadata, "-map", "0",
                             "-map_metadata", "1", "-map_chapters", "1", "-c", "copy", source});
    const std::string joined = dir.file("joined.mp4");
    const test::ProcessResult recipe =
        test::runProgram("/bin/sh", {std::string(TAVRINO_SOURCE_DIR) + "/docs/segments.sh", test::helperBinary(),
                                     source, "3", "2", joined},
                         {}, std::chrono::seconds(300));
    ASSERT_EQ(recipe.status, 0) << recipe.err;

    // Times: the source's, one frame every 1/25 s, nothing twice, missing or moved.
    const auto frameTimes = [](const std::string& path) {
        return lines(test::runTool("ffprobe", {"-select_streams", "v:0", "-show_entries", "frame=pts_time", "-of",
                                               "default=nw=1:nk=1", path}));
    };
    const std::vector<std::string> times = frameTimes(joined);
    const test::ParsedStream original = test::parseStream(test::runHelper({"decode", source}).out);
    ASSERT_EQ(times.size(), original.frames.size());
    EXPECT_EQ(times, frameTimes(source));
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

    // Sound: each of the source's packets once, at its own time; the parts share none.
    const std::vector<std::string> sound = soundPackets(joined);
    EXPECT_GT(sound.size(), 180u);
    EXPECT_EQ(sound, soundPackets(source));

    // The title, and the chapters, each cut into two parts, whole again.
    EXPECT_EQ(titleAndChapters(joined), titleAndChapters(source));
    EXPECT_EQ(titleAndChapters(joined), "0.000000,2.000000,Opening\n2.000000,4.000000,Rest\nThree parts\n");
}

}  // namespace
}  // namespace tavrino
