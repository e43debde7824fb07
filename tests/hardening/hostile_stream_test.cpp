// Frame streams from a producer that lies: enormous sizes, and times at the edges of
// their ranges or out of order. encode must refuse or survive them with one error line,
// never crash, and never allocate what a header merely claims.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/frame_stream.h"
#include "hardening_support.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace tavrino {
namespace {

using test::frameBytes;
using test::headerLine;
using test::patternPayload;

constexpr auto bound = std::chrono::seconds(60);

// 4x2 NV12: 8 luma bytes and one row of two chroma pairs.
std::string frame4x2(int64_t pts, int32_t duration = 1) { return frameBytes(pts, duration, patternPayload(12, 3)); }

// The helper under a 2 GiB address-space limit: a header that made it allocate the
// picture it claims would fail here with "out of memory" or worse.
test::ProcessResult encodeLimited(const std::string& output, const std::string& input,
                                  const std::vector<std::string>& extra = {}) {
    std::vector<std::string> words{test::helperBinary(), output};
    words.insert(words.end(), extra.begin(), extra.end());
    return test::runShell("ulimit -v 2097152; exec \"$0\" encode --output \"$1\" --codec h264 \"$@\"", words, input,
                          bound);
}

TEST(HostileStream, EnormousPicturesAreRefusedBeforeAnythingIsAllocated) {
    if (test::underAddressSanitizer()) GTEST_SKIP() << "the sanitizer's shadow memory needs more address space";
    test::TempDir directory;
    const std::string output = directory.file("huge.mp4");
    struct Case {
        std::string input;
        std::vector<std::string> extra;
        std::string message;
    };
    const std::string max = std::to_string(std::numeric_limits<int64_t>::max());
    const Case cases[] = {
        // Past what one frame can carry: refused with the header, before the output is touched.
        {headerLine(65536, 65536) + frame4x2(0), {}, "frame size 65536x65536 is too large for the frame stream"},
        {headerLine(std::numeric_limits<int64_t>::max(), 2) + frame4x2(0), {},
         "frame size " + max + "x2 is too large for the frame stream"},
        {headerLine(40000, 40000, {{"format", "p010le"}}) + frame4x2(0), {},
         "frame size 40000x40000 is too large for the frame stream"},
        // Within a frame's reach but beyond what the encoders take: refused by the settings check.
        {headerLine(40000, 40000) + frame4x2(0), {}, "Linux cannot encode H264 at 40000x40000"},
        {headerLine(30000, 30000, {{"format", "p010le"}}) + frame4x2(0), {"--codec", "hevc", "--hdr", "PQ"},
         "Linux cannot encode HEVC PQ at 30000x30000"},
        // A frame header claiming 4 GiB on a small picture is refused without reading on.
        {headerLine(4, 2) + frameBytes(0, 1, {}, 0xFFFFFFFF), {}, "frame 0 has 4294967295 bytes, expected 12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const test::ProcessResult result = encodeLimited(output, c.input, c.extra);
        EXPECT_EQ(test::reportedFailure(result), c.message);
        EXPECT_EQ(result.out, "");
    }
}

// The JSON reader refuses a number beyond a double's range with an error of another
// kind than a syntax error; it must still come out as the one error line.
TEST(HostileStream, NumbersBeyondADoubleAreReportedOnOneLine) {
    test::TempDir directory;
    const std::string headers[] = {"1e309", R"({"stream":"tavrino-media/1","width":1e309,"height":2})"};
    for (const std::string& header : headers) {
        SCOPED_TRACE(header);
        const test::ProcessResult result = test::runHelper(
            {"encode", "--output", directory.file("x.mp4"), "--codec", "h264"}, header + "\n" + frame4x2(0), bound);
        EXPECT_EQ(test::reportedFailure(result), "stream header is not JSON: the number 1e309 is out of range");
    }
}

// A picture far past the largest that the codec's levels define (8192x8192 is almost
// twice H.264's 139264 macroblocks) must be refused by the settings check, before the
// encoder tries to allocate for it: under the limit that allocation fails and the
// encoder library prints its own complaint on stderr.
TEST(HostileStream, PicturesBeyondTheCodecsLevelsAreRefusedByTheSettingsCheck) {
    if (test::underAddressSanitizer()) GTEST_SKIP() << "the sanitizer's shadow memory needs more address space";
    test::TempDir directory;
    const test::ProcessResult result =
        encodeLimited(directory.file("huge.mp4"), headerLine(8192, 8192) + frame4x2(0));
    EXPECT_EQ(test::reportedFailure(result), "Linux cannot encode H264 at 8192x8192");
}

struct TimesCase {
    std::string label;
    Json header;
    std::vector<std::pair<int64_t, int32_t>> frames;  // pts, duration
};

/// encode of 4x2 frames at the case's times: status 0, or one error line.
void expectOrderlyEncode(const TimesCase& c, const std::vector<std::string>& extra = {}) {
    SCOPED_TRACE(c.label);
    std::string input = headerLine(4, 2, c.header.is_null() ? Json::object() : c.header);
    for (const auto& [pts, duration] : c.frames) input += frame4x2(pts, duration);
    test::TempDir directory;
    std::vector<std::string> arguments = {"encode", "--output", directory.file("edge.mp4"), "--codec", "h264"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    test::expectOrderlyEnd(test::runHelper(arguments, input, bound));
}

// FFmpeg's libraries have no frame pointers, so the sanitizer's fast unwinder cannot see
// that a block was left by FFmpeg's own writer inside av_write_trailer (scripts/lsan.supp
// names that one case); the helpers of this test unwind the slow way, so that the
// suppression can tell that block from a leak of the helper's.
class SlowUnwindingUnderSanitizer {
  public:
    SlowUnwindingUnderSanitizer() {
        if (!test::underAddressSanitizer()) return;
        const char* options = std::getenv("ASAN_OPTIONS");
        saved_ = options != nullptr ? std::optional<std::string>(options) : std::nullopt;
        const std::string slow = (saved_ ? *saved_ + ":" : std::string()) + "fast_unwind_on_malloc=0";
        ::setenv("ASAN_OPTIONS", slow.c_str(), 1);
    }
    ~SlowUnwindingUnderSanitizer() {
        if (!test::underAddressSanitizer()) return;
        if (saved_)
            ::setenv("ASAN_OPTIONS", saved_->c_str(), 1);
        else
            ::unsetenv("ASAN_OPTIONS");
    }

  private:
    std::optional<std::string> saved_;
};

TEST(HostileStream, TimesAtTheEdgesOfTheirRangesNeverCrash) {
    const SlowUnwindingUnderSanitizer unwinding;
    constexpr int64_t lowest = std::numeric_limits<int64_t>::min();
    constexpr int64_t highest = std::numeric_limits<int64_t>::max();
    constexpr int32_t longest = std::numeric_limits<int32_t>::max();
    const TimesCase cases[] = {
        {"highest pts with the longest duration", {}, {{highest - 1, longest}}},
        {"lowest pts with a negative duration", {}, {{lowest, -longest}}},
        {"the highest pts after zero", {}, {{0, 1}, {highest, 1}}},
        {"ticks finer than any encoder's clock", {{"timescale", 2147483647}}, {{0, 1}, {1, 1}, {2, 1}}},
        {"one tick a second, no durations", {{"timescale", 1}, {"fps", 1e308}}, {{0, 0}, {1, 0}, {2, 0}}},
        {"a negative frame rate", {{"fps", -25}}, {{0, 0}, {3600, 0}}},
        {"a tiny frame rate", {{"fps", 1e-300}}, {{0, 0}, {3600, 0}}},
        {"a first time beyond any finer clock", {{"timescale", 1}}, {{highest / 2, 1}, {highest / 2 + 1, 1}}},
    };
    for (const TimesCase& c : cases) expectOrderlyEncode(c);
    // A source movie's packets and chapters are placed against the first frame's time,
    // which at these edges cannot always be subtracted from theirs.
    for (const TimesCase& c : cases) expectOrderlyEncode(c, {"--source", test::fixture("languages.mp4")});
}

// Frame times more than the whole signed 64-bit range apart, counted from the first
// frame. The writer measures every time from the session's start, which such a pair
// cannot be subtracted for; it has to refuse the frame rather than compute with a
// wrapped count.
TEST(HostileStream, TimesSpanningTheWholeRangeNeverCrash) {
    constexpr int64_t lowest = std::numeric_limits<int64_t>::min();
    constexpr int64_t highest = std::numeric_limits<int64_t>::max();
    const TimesCase cases[] = {
        {"from the lowest to the highest pts", {}, {{lowest, 1}, {highest, 1}}},
        {"a jump across the whole range", {{"timescale", 1}}, {{-4, 1}, {0, 1}, {highest, 1}}},
    };
    test::TempDir directory;
    for (const TimesCase& c : cases) {
        SCOPED_TRACE(c.label);
        std::string input = headerLine(4, 2, c.header.is_null() ? Json::object() : c.header);
        for (const auto& [pts, duration] : c.frames) input += frame4x2(pts, duration);
        const std::string message = test::reportedFailure(
            test::runHelper({"encode", "--output", directory.file("span.mp4"), "--codec", "h264"}, input, bound));
        EXPECT_EQ(message.rfind("H264 encode failed: frame time ", 0), 0u) << message;
        EXPECT_NE(message.find("is out of range"), std::string::npos) << message;
    }
}

TEST(HostileStream, TimesThatGoBackOrRepeatFailTheEncodeByTheCodecsName) {
    struct Case {
        std::string codec;
        std::vector<int64_t> times;
        std::string prefix;
    };
    const Case cases[] = {
        {"h264", {0, 3000, 1000}, "H264 encode failed: "},
        {"hevc", {0, 3000, 3000}, "HEVC encode failed: "},
        {"hevc", {5000, 4000}, "HEVC encode failed: "},
    };
    test::TempDir directory;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix + std::to_string(c.times.back()));
        // x265 takes nothing smaller than 64x64.
        std::string input = headerLine(64, 64);
        for (int64_t pts : c.times) input += frameBytes(pts, 3000, patternPayload(64 * 64 * 3 / 2, 9));
        const std::string output = directory.file("back.mp4");
        const std::string message = test::reportedFailure(
            test::runHelper({"encode", "--output", output, "--codec", c.codec}, input, bound));
        EXPECT_EQ(message.rfind(c.prefix, 0), 0u) << message;
        EXPECT_TRUE(std::filesystem::exists(output));
    }
}

}  // namespace
}  // namespace tavrino
