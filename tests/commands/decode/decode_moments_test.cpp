// decode --at / --sample / --key-frames on real files: every frame must be the whole
// decode's picture shown at its moment, byte for byte, in the order the moments were given.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/json.h"
#include "support/fixtures.h"
#include "support/frame_stream.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"
#include "support/tick_arithmetic.h"

namespace tavrino {
namespace {

using test::fixture;

constexpr std::chrono::seconds timeout(120);

test::ProcessResult decode(const std::vector<std::string>& words) {
    std::vector<std::string> all{"decode"};
    all.insert(all.end(), words.begin(), words.end());
    return test::runHelper(all, {}, timeout);
}

using test::secondsText;
using test::toTicks;

// A Matroska movie whose pictures stop for 0.6 s: the frames keep their 40 ms
// durations, so nothing covers 0.6 s to 1.2 s.
std::string gapMovie() {
    static const std::string path = [] {
        const std::string out = std::string(TAVRINO_FIXTURE_DIR) + "/moments_gap.mkv";
        test::runTool("ffmpeg", {"-y", "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=2", "-vf",
                                 "select='lt(t,0.6)+gte(t,1.2)'", "-vsync", "passthrough", "-c:v", "libx264",
                                 "-g", "10", "-bf", "2", "-pix_fmt", "yuv420p", out});
        return out;
    }();
    return path;
}

std::string pathOf(const std::string& name) { return name == "gap.mkv" ? gapMovie() : fixture(name); }

// The whole-file decode of a fixture with these options, made once per test program.
const test::ParsedStream& wholeDecode(const std::string& name, const std::vector<std::string>& options) {
    static std::map<std::string, test::ParsedStream> made;
    std::string key = name;
    for (const std::string& option : options) key += " " + option;
    auto found = made.find(key);
    if (found == made.end()) {
        std::vector<std::string> words{pathOf(name)};
        words.insert(words.end(), options.begin(), options.end());
        const test::ProcessResult result = decode(words);
        EXPECT_EQ(result.status, 0) << result.err;
        found = made.emplace(key, test::parseStream(result.out)).first;
    }
    return found->second;
}

// The whole decode's picture shown at `ticks`: the last one starting at or before it,
// or the first for a moment before every picture.
const test::StreamFrame& shownAt(const test::ParsedStream& whole, int64_t ticks) {
    const test::StreamFrame* shown = &whole.frames.front();
    for (const test::StreamFrame& frame : whole.frames)
        if (frame.pts <= ticks) shown = &frame;
    return *shown;
}

void expectFrame(const test::StreamFrame& actual, const test::StreamFrame& expected, const std::string& label) {
    EXPECT_EQ(actual.pts, expected.pts) << label;
    EXPECT_EQ(actual.duration, expected.duration) << label;
    EXPECT_TRUE(actual.payload == expected.payload) << label << ": pixels differ";
}

const std::vector<std::vector<std::string>> formats = {{}, {"--format", "rgb24", "--size", "224x224"}};

// Moments in seconds after the whole decode's first frame, given in this order: the
// very start, frame times and the insides of frames, back again, repeats, the last frame.
std::vector<double> movingAbout(double last) {
    return {0.0, last * 0.5, last * 0.5, 0.04, last * 0.93, last * 0.31, last * 0.3101, 0.0, last, last * 0.72};
}

struct MomentCase {
    std::string file;
    std::vector<double> extra;  // more moments after the first frame, in seconds
};

// Runs `--at` over each case's moments with each set of options and checks every frame
// against the whole decode. In time order, moments on both sides of a key frame are
// fetched by several readers at once.
void checkMoments(const MomentCase& c, const std::vector<std::vector<std::string>>& optionSets = formats,
                  bool inTimeOrder = false) {
    for (const std::vector<std::string>& options : optionSets) {
        const test::ParsedStream& whole = wholeDecode(c.file, options);
        ASSERT_GE(whole.frames.size(), 2u) << c.file;
        const int64_t timescale = whole.header["timescale"].get<int64_t>();
        const double origin = double(whole.frames.front().pts) / double(timescale);
        // Inside the last frame, which lasts its duration (or a tick).
        const test::StreamFrame& final = whole.frames.back();
        const double last = (double(final.pts) + std::max(0.0, double(final.duration) / 2 - 1)) / double(timescale) - origin;
        std::vector<double> offsets = movingAbout(last);
        offsets.insert(offsets.end(), c.extra.begin(), c.extra.end());
        if (inTimeOrder) std::sort(offsets.begin(), offsets.end());
        std::string list;
        std::vector<int64_t> ticks;
        for (const double offset : offsets) {
            const std::string text = secondsText(origin + offset);
            list += (list.empty() ? "" : ",") + text;
            ticks.push_back(toTicks(text, timescale));
        }
        std::vector<std::string> words{pathOf(c.file), "--at", list};
        words.insert(words.end(), options.begin(), options.end());
        const test::ProcessResult result = decode(words);
        std::string label = c.file + (inTimeOrder ? " in time order" : "");
        for (const std::string& option : options) label += " " + option;
        ASSERT_EQ(result.status, 0) << label << ": " << result.err;
        EXPECT_EQ(result.err, "") << label;
        const test::ParsedStream sampled = test::parseStream(result.out);
        EXPECT_TRUE(sampled.complete) << label;
        EXPECT_EQ(sampled.header["frames"], int64_t(ticks.size())) << label;
        EXPECT_EQ(sampled.header["width"], whole.header["width"]) << label;
        ASSERT_EQ(sampled.frames.size(), ticks.size()) << label;
        for (size_t n = 0; n < ticks.size(); ++n)
            expectFrame(sampled.frames[n], shownAt(whole, ticks[n]), label + " moment " + secondsText(origin + offsets[n]));
    }
}

TEST(DecodeMoments, EveryFrameIsTheWholeDecodesPictureAtItsMomentInEveryContainer) {
    const MomentCase cases[] = {
        {"long_gop.mp4", {1.99, 2.0, 2.01, 3.5, 1.3}},  // around a key frame, back across it
        {"hevc10_hlg.mov", {0.5, 0.2}},
        {"clip.mkv", {1.0, 0.5, 1.7}},
        {"long_gop.ts", {2.0, 3.5, 0.3}},  // seeks by searching the file, not by an index
        {"vfr.mp4", {0.36, 0.45, 0.5, 0.41}},  // 40 ms steps, then 100 ms
        {"edit_list.mp4", {1.1, 1.5, 0.7}},  // the edit list starts inside a group of pictures
        {"gap.mkv", {0.7, 0.9, 1.19, 1.2}},  // no picture starts between 0.56 s and 1.2 s
    };
    for (const MomentCase& c : cases) {
        checkMoments(c);
        checkMoments(c, formats, true);
    }
}

TEST(DecodeMoments, UprightAndSizeApplyAsInTheWholeDecode) {
    checkMoments({"rotated90.mp4", {0.5}}, {{"--upright", "--size", "x100", "--format", "rgb24"}, {"--upright"}});
}

TEST(DecodeMoments, AMomentInAGapGetsThePictureStillShown) {
    const test::ParsedStream& whole = wholeDecode("gap.mkv", {});
    const int64_t timescale = whole.header["timescale"].get<int64_t>();
    const test::ProcessResult result = decode({gapMovie(), "--at", "0.9"});
    ASSERT_EQ(result.status, 0) << result.err;
    const test::ParsedStream sampled = test::parseStream(result.out);
    ASSERT_EQ(sampled.frames.size(), 1u);
    // The last picture before the gap, which its stored duration says is over by then.
    EXPECT_EQ(sampled.frames[0].pts, toTicks("0.56", timescale));
    EXPECT_LT(sampled.frames[0].pts + sampled.frames[0].duration, toTicks("0.9", timescale));
}

TEST(DecodeMoments, SampleTakesTheMiddlesOfEqualParts) {
    // long_gop.mp4 runs from 0 to 4 s: eight parts of 0.5 s, middles at 0.25, 0.75, ...
    for (const std::vector<std::string>& options : formats) {
        const test::ParsedStream& whole = wholeDecode("long_gop.mp4", options);
        const int64_t timescale = whole.header["timescale"].get<int64_t>();
        std::vector<std::string> words{fixture("long_gop.mp4"), "--sample", "8"};
        words.insert(words.end(), options.begin(), options.end());
        const test::ProcessResult result = decode(words);
        ASSERT_EQ(result.status, 0) << result.err;
        const test::ParsedStream sampled = test::parseStream(result.out);
        ASSERT_EQ(sampled.frames.size(), 8u);
        for (int n = 0; n < 8; ++n)
            expectFrame(sampled.frames[n], shownAt(whole, toTicks(secondsText(0.25 + 0.5 * n), timescale)),
                        "--sample 8, part " + std::to_string(n));
    }
}

// Key frames by presentation time, from the packets' flags.
std::set<int64_t> keyFrameTimes(const std::string& path) {
    std::istringstream lines(test::runTool(
        "ffprobe", {"-select_streams", "v:0", "-show_entries", "packet=pts,flags", "-of", "csv=p=0", path}));
    std::set<int64_t> keys;
    for (std::string line; std::getline(lines, line);)
        if (line.find(",K") != std::string::npos) keys.insert(std::stoll(line.substr(0, line.find(','))));
    return keys;
}

TEST(DecodeMoments, KeyFramesAreTheKeyFramesAtOrBeforeEachMoment) {
    // Key frames every 2 s; MPEG-TS starts its times late and has no index.
    for (const std::string name : {"long_gop.mp4", "long_gop.ts"}) {
        const std::set<int64_t> keys = keyFrameTimes(fixture(name));
        ASSERT_GE(keys.size(), 2u) << name;
        for (const std::vector<std::string>& options : formats) {
            const test::ParsedStream& whole = wholeDecode(name, options);
            const int64_t timescale = whole.header["timescale"].get<int64_t>();
            const double origin = double(whole.frames.front().pts) / double(timescale);
            std::vector<std::string> moments;
            std::string list;
            for (const double offset : {1.9, 0.0, 2.5, 1.0, 1.9, 3.97, 2.0}) {
                moments.push_back(secondsText(origin + offset));
                list += (list.empty() ? "" : ",") + moments.back();
            }
            std::vector<std::string> words{fixture(name), "--at", list, "--key-frames"};
            words.insert(words.end(), options.begin(), options.end());
            const test::ProcessResult result = decode(words);
            ASSERT_EQ(result.status, 0) << name << ": " << result.err;
            const test::ParsedStream sampled = test::parseStream(result.out);
            ASSERT_EQ(sampled.frames.size(), moments.size()) << name;
            for (size_t n = 0; n < moments.size(); ++n) {
                const int64_t moment = toTicks(moments[n], timescale);
                auto key = keys.upper_bound(moment);
                ASSERT_NE(key, keys.begin()) << name << " " << moments[n];
                const int64_t expected = *std::prev(key);
                const std::string label = name + " --key-frames at " + moments[n];
                EXPECT_EQ(sampled.frames[n].pts, expected) << label;
                expectFrame(sampled.frames[n], shownAt(whole, expected), label);
            }
        }
    }
}

TEST(DecodeMoments, MaxFramesCountsWithinTheMoments) {
    const test::ProcessResult result = decode({fixture("long_gop.mp4"), "--at", "3,1,2", "--max-frames", "2"});
    ASSERT_EQ(result.status, 0) << result.err;
    const test::ParsedStream sampled = test::parseStream(result.out);
    EXPECT_EQ(sampled.header["frames"], 2);
    const test::ParsedStream& whole = wholeDecode("long_gop.mp4", {});
    const int64_t timescale = whole.header["timescale"].get<int64_t>();
    ASSERT_EQ(sampled.frames.size(), 2u);
    expectFrame(sampled.frames[0], shownAt(whole, toTicks("3", timescale)), "first");
    expectFrame(sampled.frames[1], shownAt(whole, toTicks("1", timescale)), "second");
}

TEST(DecodeMoments, BadRequestsAndMomentsOutsideTheVideoAreRefusedBeforeAnythingIsWritten) {
    struct Case {
        std::string file;
        std::vector<std::string> options;
        std::string message;
    };
    test::TempDir dir;
    const Case cases[] = {
        {"long_gop.mp4", {"--at", "1,4"}, "moment 4 is outside the video, which runs from 0 to 4 s"},
        {"long_gop.mp4", {"--at", "1,-0.5,9"}, "moment -0.5 is outside the video, which runs from 0 to 4 s"},
        {"long_gop.mp4", {"--at", "1,x"}, "--at expects seconds separated by commas, such as 1.5,3,4.25"},
        {"long_gop.mp4", {"--at", "1,"}, "--at expects seconds separated by commas, such as 1.5,3,4.25"},
        {"long_gop.mp4", {"--at", "nan"}, "--at expects finite numbers of seconds"},
        {"long_gop.mp4", {"--sample", "0"}, "--sample expects a count from 1 to 1000000"},
        {"long_gop.mp4", {"--sample", "2", "--at", "1"}, "give either --at or --sample, not both"},
        {"long_gop.mp4", {"--key-frames"}, "--key-frames needs --at or --sample"},
        {"long_gop.mp4", {"--at", "1", "--start", "0.5"}, "--at and --sample take moments, not --start or --end"},
        {"long_gop.mp4", {"--sample", "3", "--audio", dir.file("sound.wav")},
         "--audio cannot go with --at or --sample: there is no continuous sound to write"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words{fixture(c.file)};
        words.insert(words.end(), c.options.begin(), c.options.end());
        const test::ProcessResult result = decode(words);
        EXPECT_EQ(result.status, 1) << c.message;
        EXPECT_EQ(result.out, "") << c.message;
        EXPECT_EQ(result.err, "tavrino-media: " + c.message + "\n");
    }
    // --no-audio cancels --audio, as it does for a whole decode.
    const test::ProcessResult quiet =
        decode({fixture("long_gop.mp4"), "--sample", "2", "--audio", dir.file("sound.wav"), "--no-audio"});
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(test::parseStream(quiet.out).frames.size(), 2u);
}

}  // namespace
}  // namespace tavrino
