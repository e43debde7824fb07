// A decode cut short, through the built binary: a signal stops it with one line, and a
// WAV file whose extraction stopped early is still a WAV file of the samples written.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/fixtures.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace tavrino {
namespace {

constexpr auto generous = std::chrono::seconds(60);

uint32_t little32(const std::string& bytes, size_t offset) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) value |= uint32_t(uint8_t(bytes[offset + i])) << (8 * i);
    return value;
}

// Checks that `path` is a finished 16-bit stereo WAV file and returns how many sample
// frames ffprobe reads from it.
int64_t finishedWavFrames(const std::string& path) {
    const std::string file = test::readFile(path);
    EXPECT_GT(file.size(), 44u);
    if (file.size() <= 44) return 0;
    EXPECT_EQ(little32(file, 4), file.size() - 8);
    EXPECT_EQ(little32(file, 40), file.size() - 44);
    std::istringstream fields(test::runTool(
        "ffprobe", {"-select_streams", "a:0", "-show_entries", "stream=duration_ts", "-of", "csv=p=0", path}));
    int64_t frames = -1;
    fields >> frames;
    EXPECT_EQ(frames * 4, static_cast<int64_t>(file.size() - 44));
    return frames;
}

TEST(DecodeInterruption, ASignalStopsTheStreamWithOneLine) {
    for (const auto& [signal, name] : {std::pair{SIGINT, "SIGINT"}, std::pair{SIGTERM, "SIGTERM"}}) {
        SCOPED_TRACE(name);
        test::TempDir directory;
        const std::string wav = directory.file("sound.wav");
        // Four seconds of frames are far more than the pipe holds, and nobody reads
        // them: once the header line is out, the helper waits on a full pipe.
        test::RunningProcess decode(test::helperBinary(),
                                    {"decode", test::fixture("long_gop.mp4"), "--audio", wav});
        ASSERT_TRUE(decode.waitForOutput(1, generous));
        decode.signal(signal);
        const test::ProcessResult result = decode.finish(generous);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, std::string("tavrino-media: interrupted by ") + name + "\n");
        // Extracted before the first frame went out: all four seconds (and the
        // encoder's priming).
        EXPECT_GE(finishedWavFrames(wav), 4 * 48000);
    }
}

// A signal that comes while a frame is part way into a full pipe ends that write short
// rather than with EINTR; the helper must stop all the same, while its reader has gone
// quiet and takes nothing more.
TEST(DecodeInterruption, ASignalStopsAWriteBlockedOnAPipeNobodyReads) {
    test::RunningProcess decode(test::helperBinary(), {"decode", test::fixture("long_gop.mp4")});
    ASSERT_TRUE(decode.waitForOutput(1, generous));
    // Once the pipe is full and stays so, the helper is blocked in the middle of a frame.
    for (size_t previous = 0;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const size_t backlog = decode.outputBacklog();
        if (backlog == previous) break;
        previous = backlog;
    }
    decode.signal(SIGTERM);
    EXPECT_TRUE(decode.waitForExit(std::chrono::seconds(10))) << "still blocked on the full pipe";
    const test::ProcessResult result = decode.finish(generous);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "tavrino-media: interrupted by SIGTERM\n");
}

TEST(DecodeInterruption, AnExtractionThatFailsLeavesAPlayableWav) {
    // The sound of a movie cut off at 60 % of its size: the reader fails part of the way.
    test::TempDir directory;
    const std::string wav = directory.file("sound.wav");
    const test::ProcessResult result =
        test::runHelper({"decode", test::fixture("truncated.mp4"), "--audio", wav}, {}, generous);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err.rfind("tavrino-media: audio decode failed: ", 0), 0u) << result.err;
    EXPECT_EQ(result.out, "");
    const int64_t frames = finishedWavFrames(wav);
    EXPECT_GT(frames, 0);
    EXPECT_LT(frames, 2 * 48000);
}

TEST(DecodeInterruption, AWavThatCannotGrowIsFinishedWithWhatFits) {
    test::TempDir directory;
    const std::string wav = directory.file("sound.wav");
    const std::string movie = test::fixture("h264_aac.mp4");  // two seconds: 384 kB of samples
    constexpr rlim_t limit = 100000;
    std::optional<test::RunningProcess> decode;
    {
        // The child inherits a file size limit and, with SIGXFSZ ignored, its write past
        // the limit fails with EFBIG; the test's own limit is put back at once.
        rlimit saved{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        rlimit lowered = saved;
        lowered.rlim_cur = limit;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lowered), 0);
        const sighandler_t previous = ::signal(SIGXFSZ, SIG_IGN);
        decode.emplace(test::helperBinary(), std::vector<std::string>{"decode", movie, "--no-video", "--audio", wav});
        ::signal(SIGXFSZ, previous);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    }
    const test::ProcessResult result = decode->finish(generous);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "tavrino-media: write failed: " + std::string(std::strerror(EFBIG)) + "\n");
    EXPECT_EQ(result.out, "");
    EXPECT_GT(finishedWavFrames(wav), 0);
    EXPECT_LE(test::readFile(wav).size(), limit);
}

}  // namespace
}  // namespace tavrino
