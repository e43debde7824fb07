// decode --start / --end on real files: every range must give exactly the slice of the
// whole-file decode that overlaps it, frames and samples alike.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "support/frame_stream.h"
#include "support/fixtures.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"
#include "support/tick_arithmetic.h"

namespace tavrino {
namespace {

using test::fixture;

// Holds the product of a tick count and a sample rate in firstSampleAt, which can pass 64 bits
// before the division brings it back down. __extension__ keeps pedantic builds quiet about the
// non-standard type.
__extension__ typedef __int128 Int128;

constexpr std::chrono::seconds timeout(120);

// Returns the result unchecked, whatever the exit status, because the refusal tests need the
// failures as much as the others need the frames.
test::ProcessResult decode(const std::vector<std::string>& words) {
    std::vector<std::string> all{"decode"};
    all.insert(all.end(), words.begin(), words.end());
    return test::runHelper(all, {}, timeout);
}

using test::secondsText;
using test::toTicks;

// The whole-file decode of a fixture, made once per test program.
const test::ParsedStream& wholeDecode(const std::string& name) {
    // Callers hold the returned reference while other fixtures are added; std::map never moves its
    // elements on insertion, so it stays valid. A container that relocates its elements would
    // break that.
    static std::map<std::string, test::ParsedStream> made;
    auto found = made.find(name);
    if (found == made.end()) {
        const test::ProcessResult result = decode({fixture(name)});
        // Records a failure without stopping, so whatever was parsed is still cached; checkRanges
        // therefore asserts that there are frames before it uses them.
        EXPECT_EQ(result.status, 0) << result.err;
        found = made.emplace(name, test::parseStream(result.out)).first;
    }
    return found->second;
}

// The frames of `whole` whose [pts, pts + duration) overlaps [start, end) (ticks;
// absent ends are open).
std::vector<test::StreamFrame> expectedSlice(const test::ParsedStream& whole, std::optional<int64_t> start,
                                             std::optional<int64_t> end) {
    std::vector<test::StreamFrame> slice;
    for (const test::StreamFrame& frame : whole.frames) {
        // The end of a frame is exclusive: with 40 ms frames and a start of 0.52 s, the frame from
        // 0.48 to 0.52 is out, while a start of 0.53 keeps the one that began at 0.52. A frame
        // without a duration has no extent to overlap with, so its start alone decides.
        const bool before =
            start && (frame.duration > 0 ? frame.pts + frame.duration <= *start : frame.pts < *start);
        // The end of the range is exclusive too: a frame that starts exactly at 0.8 s is left out
        // of a range ending at 0.8.
        const bool after = end && frame.pts >= *end;
        if (!before && !after) slice.push_back(frame);
    }
    return slice;
}

void expectSameFrames(const std::vector<test::StreamFrame>& actual, const std::vector<test::StreamFrame>& expected,
                      const std::string& label) {
    // The sizes must agree before the loop indexes both vectors. A failed ASSERT leaves only this
    // function, so the caller goes on with its next case.
    ASSERT_EQ(actual.size(), expected.size()) << label;
    for (size_t n = 0; n < expected.size(); ++n) {
        EXPECT_EQ(actual[n].pts, expected[n].pts) << label << " frame " << n;
        EXPECT_EQ(actual[n].duration, expected[n].duration) << label << " frame " << n;
        // Compared inside EXPECT_TRUE so that a mismatch prints the label rather than two whole
        // pictures of raw bytes.
        EXPECT_TRUE(actual[n].payload == expected[n].payload) << label << ": pixels of frame " << n << " differ";
    }
}

// One range to request. An absent bound means the option is left off the command line, which
// differs from passing 0 or the track's length.
struct RangeCase {
    std::string what;
    std::optional<double> start;  // seconds after the first frame of the whole decode
    std::optional<double> end;
};

// Runs every case on `name` and compares with the whole-file decode.
void checkRanges(const std::string& name, const std::vector<RangeCase>& cases) {
    const test::ParsedStream& whole = wholeDecode(name);
    ASSERT_FALSE(whole.frames.empty()) << name;
    const int64_t timescale = whole.header["timescale"].get<int64_t>();
    // Files need not start at time zero, MPEG-TS in particular, so the offsets of the cases are
    // moved onto the file's own clock before they become options.
    const double origin = double(whole.frames.front().pts) / double(timescale);
    for (const RangeCase& c : cases) {
        const std::string label = name + " " + c.what;
        std::vector<std::string> words{fixture(name)};
        std::optional<int64_t> start;
        std::optional<int64_t> end;
        if (c.start) {
            words.insert(words.end(), {"--start", secondsText(origin + *c.start)});
            // words.back() is the text just put on the command line. Converting that same text,
            // not the double behind it, keeps the expected boundary from differing by a tick
            // through rounding.
            start = toTicks(words.back(), timescale);
        }
        if (c.end) {
            words.insert(words.end(), {"--end", secondsText(origin + *c.end)});
            end = toTicks(words.back(), timescale);
        }
        const test::ProcessResult result = decode(words);
        ASSERT_EQ(result.status, 0) << label << ": " << result.err;
        EXPECT_EQ(result.err, "") << label;
        const test::ParsedStream part = test::parseStream(result.out);
        EXPECT_TRUE(part.complete) << label;
        expectSameFrames(part.frames, expectedSlice(whole, start, end), label);
    }
}

// Ranges reaching outside the movie are valid requests: "past the end" must succeed with no frames
// at all, and "before the beginning" must simply start at the first one. "One instant" is shorter
// than a frame, yet must still give the frame that covers it.
TEST(DecodeRange, LongGopsWithBFramesGiveTheWholeDecodesSlice) {
    checkRanges("long_gop.mp4", {
                                    {"at a keyframe", 2.0, 2.6},
                                    {"between keyframes, across one", 1.3, 2.5},
                                    {"just before a keyframe's decoding time", 1.95, 2.1},
                                    {"on an exact frame time", 0.52, 0.8},
                                    {"inside frames", 0.53, 0.81},
                                    {"one instant", 3.01, 3.011},
                                    {"the last frame", 3.96, std::nullopt},
                                    {"past the end", 10.0, std::nullopt},
                                    {"start only", 3.1, std::nullopt},
                                    {"end only", std::nullopt, 0.7},
                                    {"before the beginning", -5.0, 0.2},
                                });
}

// The range from 0.45 to 0.46 s contains no frame start, so only a choice made by duration finds
// the long frame being shown; choosing by start times alone would return nothing.
TEST(DecodeRange, VariableFrameRateGivesTheWholeDecodesSlice) {
    // Frames every 40 ms up to 0.36 s, then every 100 ms up to 1.3 s, in one GOP.
    checkRanges("vfr.mp4", {
                               {"across the change of rate", 0.3, 0.75},
                               {"inside a long frame", 0.45, 0.46},
                               {"on a long frame's time", 0.5, 0.6},
                               {"the last frame", 1.25, std::nullopt},
                               {"end only", std::nullopt, 0.41},
                           });
}

// The first pictures shown from the edit list depend on a key frame that lies before the visible
// start, so decoding has to begin earlier than any frame that may be output.
TEST(DecodeRange, EditListsAndMpegTsGiveTheWholeDecodesSlice) {
    // The edit list starts 0.5 s into a GOP; the keyframe after it is at 1.5 s.
    checkRanges("edit_list.mp4", {
                                     {"from the start", 0.0, 0.3},
                                     {"inside the first GOP", 0.7, 1.1},
                                     {"across the keyframe", 1.1, 1.7},
                                     {"the last frame", 3.44, std::nullopt},
                                 });
    // MPEG-TS seeks by searching the file for times, not by an index.
    checkRanges("long_gop.ts", {
                                   {"between keyframes", 1.3, 2.5},
                                   {"at a keyframe", 2.0, 2.2},
                                   {"start only", 3.5, std::nullopt},
                               });
}

TEST(DecodeRange, HeaderEstimatesTheRangeAndMaxFramesCountsWithinIt) {
    const std::string file = fixture("long_gop.mp4");
    const test::ProcessResult result = decode({file, "--start", "1.3", "--end", "2.5", "--max-frames", "4"});
    ASSERT_EQ(result.status, 0) << result.err;
    const test::ParsedStream part = test::parseStream(result.out);
    // An estimate from the length of the range: 1.2 s at 40 ms a frame is 30. The overlap really
    // takes in 31 frames, from 1.28 to 2.48 s, and --max-frames 4 does not lower the number.
    EXPECT_EQ(part.header["frames"], 30);
    const test::ParsedStream& whole = wholeDecode("long_gop.mp4");
    const int64_t timescale = whole.header["timescale"].get<int64_t>();
    // The end can stay open here, since the four frames kept below, from 1.28 to 1.40 s, run out
    // long before 2.5 s.
    std::vector<test::StreamFrame> expected = expectedSlice(whole, toTicks("1.3", timescale), std::nullopt);
    expected.resize(4);
    expectSameFrames(part.frames, expected, "--max-frames 4");

    // A start beyond the video is an empty result, not an error.
    const test::ProcessResult past = decode({file, "--start", "100"});
    ASSERT_EQ(past.status, 0) << past.err;
    EXPECT_EQ(test::parseStream(past.out).header["frames"], 0);
}

TEST(DecodeRange, BadValuesAreRefusedBeforeAnythingIsWritten) {
    struct Case {
        std::vector<std::string> options;
        std::string message;
    };
    const Case cases[] = {
        {{"--start", "abc"}, "--start expects a number"},
        {{"--end", "1s"}, "--end expects a number"},
        {{"--start", "inf"}, "--start expects a finite number of seconds"},
        {{"--end", "nan"}, "--end expects a finite number of seconds"},
        {{"--start", "2", "--end", "2"}, "--end must be after --start"},
        {{"--start", "2", "--end", "1.5"}, "--end must be after --start"},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        // Sound is requested in each case so that the check at the end of the loop can show the
        // options were refused before the output file was created.
        std::vector<std::string> words{fixture("long_gop.mp4"), "--audio", dir.file("sound.wav")};
        words.insert(words.end(), c.options.begin(), c.options.end());
        const test::ProcessResult result = decode(words);
        EXPECT_EQ(result.status, 1) << c.message;
        EXPECT_EQ(result.out, "") << c.message;
        EXPECT_EQ(result.err, "tavrino-media: " + c.message + "\n");
        EXPECT_FALSE(std::filesystem::exists(dir.file("sound.wav"))) << c.message;
    }
}

// What one decode said about its sound and what it wrote. When the range holds no samples, the
// report is null and the samples are empty.
struct Wav {
    Json report;
    std::string samples;  // the data chunk
};

Wav decodeWav(const std::vector<std::string>& options) {
    test::TempDir dir;
    std::vector<std::string> words{fixture("long_gop.mp4"), "--audio", dir.file("sound.wav")};
    words.insert(words.end(), options.begin(), options.end());
    const test::ProcessResult result = decode(words);
    EXPECT_EQ(result.status, 0) << result.err;
    Wav wav;
    wav.report = test::parseStream(result.out).header["audio"];
    const std::string bytes = test::readFile(dir.file("sound.wav"));
    // Skips the 44-byte WAV header; anything shorter leaves the samples empty, which is what the
    // case past the end expects.
    if (bytes.size() >= 44) wav.samples = bytes.substr(44);
    return wav;
}

// First sample frame at or after `value` ticks of `scale`, in ticks of `rate`.
int64_t firstSampleAt(int64_t value, int64_t scale, int64_t rate) {
    // Rounds up for either sign. Value 1, scale 3, rate 10 gives 10 / 3 = 3 with remainder 1, so
    // 4. Value -1 gives -3 with remainder -1, and -3 is already the ceiling because C++ division
    // truncates toward zero.
    const Int128 product = Int128(value) * rate;
    return int64_t(product / scale + (product % scale > 0 ? 1 : 0));
}

TEST(DecodeRange, TheWavHoldsTheWholeWavsSamplesFromTheFirstFrameToTheEnd) {
    const Wav whole = decodeWav({"--no-video"});
    ASSERT_FALSE(whole.samples.empty());
    const int64_t rate = whole.report["sample_rate"].get<int64_t>();
    // Two bytes for each 16-bit sample, times the channels: every offset into the data is a
    // multiple of this, so a slice cannot begin in the middle of a sample frame.
    const int64_t frameBytes = 2 * whole.report["channels"].get<int64_t>();
    // The report gives the start in seconds; rounding to the nearest sample undoes the error of
    // the floating-point division.
    const int64_t origin = std::llround(whole.report["start"].get<double>() * double(rate));
    const test::ParsedStream& pictures = wholeDecode("long_gop.mp4");
    const int64_t timescale = pictures.header["timescale"].get<int64_t>();

    struct Case {
        std::string start;
        std::string end;
        bool video;
    };
    const Case cases[] = {
        {"1.3", "2.5", true},   // starts with the picture shown at 1.28 s
        {"2.01", "3.3", true},  // at 2.0 s
        {"0.7", "", true},      // to the end of the track
        {"1.30001", "2.2", false},  // 1.3 on the video's ticks
        {"3.5", "", false},
        {"5", "", false},       // past the end: no samples, no file
    };
    for (const Case& c : cases) {
        const std::string label = c.start + " to " + c.end + (c.video ? "" : " --no-video");
        // One picture is enough, as only the sound is compared. The limit must not shorten the
        // WAV, whose expected end comes from --end or the end of the track alone.
        std::vector<std::string> options{"--start", c.start, "--max-frames", "1"};
        if (!c.end.empty()) options.insert(options.end(), {"--end", c.end});
        if (!c.video) options.push_back("--no-video");
        const Wav part = decodeWav(options);

        // Without video the sound starts at the requested time itself, first put on the video's
        // ticks and only then on the sample rate: 1.3 s at 48000 Hz is sample 62400.
        int64_t from = firstSampleAt(toTicks(c.start, timescale), timescale, rate);
        if (c.video) {
            const auto shown = expectedSlice(pictures, toTicks(c.start, timescale), std::nullopt);
            ASSERT_FALSE(shown.empty()) << label;
            // With video the sound starts together with the first picture given, so the two stay
            // aligned: a request for 1.3 s shows the picture of 1.28 s and begins at sample 61440.
            from = firstSampleAt(shown.front().pts, timescale, rate);
        }
        const int64_t wholeFrames = int64_t(whole.samples.size()) / frameBytes;
        // Positions become relative to the whole WAV's first sample, which need not be at time
        // zero, and are held within its data so that the slice below stays in bounds.
        const int64_t first = std::clamp<int64_t>(from - origin, 0, wholeFrames);
        const int64_t last =
            c.end.empty() ? wholeFrames
                          : std::clamp<int64_t>(firstSampleAt(toTicks(c.end, timescale), timescale, rate) - origin, 0,
                                                wholeFrames);
        // A start of 5 s clamps both ends to the length of the whole WAV, which leaves nothing to
        // compare.
        if (first >= last) {
            EXPECT_TRUE(part.report.is_null()) << label;
            EXPECT_EQ(part.samples, "") << label;
            continue;
        }
        ASSERT_TRUE(part.report.is_object()) << label;
        // Exact equality of doubles works because the expected value is a whole sample index
        // divided by the rate; the reported start has to be that same quotient.
        EXPECT_EQ(part.report["start"].get<double>(), double(origin + first) / double(rate)) << label;
        EXPECT_EQ(part.report["bytes"].get<int64_t>(), (last - first) * frameBytes) << label;
        EXPECT_TRUE(part.samples == whole.samples.substr(size_t(first * frameBytes), size_t((last - first) * frameBytes)))
            << label << ": samples differ from the whole WAV's";
    }
}

}  // namespace
}  // namespace tavrino
