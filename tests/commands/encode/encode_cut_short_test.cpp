// An encode that ends early, through the built binary: whatever stops it after the first
// frame (a stream cut off, a refused frame, a failing sound file, a signal), the movie on
// disk is finished with every frame accepted before, and the one error line says why.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <sstream>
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

constexpr int64_t width = 64;
constexpr int64_t height = 48;
constexpr int64_t rate = 25;  // frames per second, and the stream's timescale
constexpr size_t payloadBytes = width * height * 3 / 2;
constexpr auto generous = std::chrono::seconds(60);

std::string streamHeader() { return headerLine(width, height, {{"timescale", rate}, {"fps", rate}}); }

// Frame `index` of a clip of one tick per frame, at its own time unless `pts` says.
std::string frame(int64_t index, int64_t pts = -1) {
    return frameBytes(pts < 0 ? index : pts, 1, patternPayload(payloadBytes, static_cast<uint32_t>(index)));
}

std::string frames(int64_t count) {
    std::string bytes;
    for (int64_t index = 0; index < count; ++index) bytes += frame(index);
    return bytes;
}

struct VideoFacts {
    int64_t frames = -1;
    double duration = -1;
};

// What ffprobe finds in the movie's video track, counting the frames by decoding them.
// The tool fails (and so the test) when the file does not open.
VideoFacts probeVideo(const std::string& path) {
    std::istringstream lines(test::runTool("ffprobe", {"-select_streams", "v:0", "-count_frames", "-show_entries",
                                                       "stream=nb_read_frames,duration", "-of", "default=nw=1",
                                                       path}));
    VideoFacts facts;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("nb_read_frames=", 0) == 0) facts.frames = std::stoll(line.substr(15));
        if (line.rfind("duration=", 0) == 0) facts.duration = std::stod(line.substr(9));
    }
    return facts;
}

int64_t audioStreams(const std::string& path) {
    const std::string ids = test::runTool(
        "ffprobe", {"-select_streams", "a", "-show_entries", "stream=index", "-of", "csv=p=0", path});
    int64_t count = 0;
    for (const char c : ids) count += c == '\n';
    return count;
}

// The index ahead of the media data, as a finished movie has it here.
bool indexFirst(const std::string& path) {
    const std::string bytes = test::readFile(path);
    const size_t index = bytes.find("moov");
    return index != std::string::npos && index < bytes.find("mdat");
}

// The one line on stderr, without prefix and line feed; checks status 1 and no report.
std::string failureLine(const test::ProcessResult& result) {
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_TRUE(result.out.empty()) << result.out;
    const std::string prefix = "tavrino-media: ";
    if (result.err.rfind(prefix, 0) != 0 || result.err.empty() || result.err.back() != '\n' ||
        result.err.find('\n') != result.err.size() - 1)
        return "unexpected stderr: " + result.err;
    return result.err.substr(prefix.size(), result.err.size() - prefix.size() - 1);
}

void expectPlayableMovie(const std::string& path, int64_t accepted) {
    const VideoFacts facts = probeVideo(path);
    EXPECT_EQ(facts.frames, accepted);
    EXPECT_NEAR(facts.duration, static_cast<double>(accepted) / rate, 0.5 / rate);
    EXPECT_TRUE(indexFirst(path));
}

TEST(EncodeCutShort, AStreamThatStopsOrGoesWrongKeepsTheFramesBeforeIt) {
    struct Case {
        const char* name;
        std::string input;
        int64_t accepted;
        std::string message;
        std::string codec = "h264";
        std::string file = "out.mp4";
    };
    const std::string cutPayload = frame(7).substr(0, FrameHeader::size + payloadBytes / 2);
    const std::vector<Case> cases = {
        {"producer gone mid-frame", frames(7) + cutPayload, 7, "truncated frame 7"},
        {"stdin closed mid-header", frames(5) + frame(5).substr(0, 9), 5, "truncated frame header"},
        {"repeated time", frames(4) + frame(4, 3) + frame(5), 4,
         "H264 encode failed: frame time 3/25 (0.120000 s) is not later than the previous frame time 3/25 "
         "(0.120000 s)"},
        {"time going back, HEVC in QuickTime", frames(9) + frame(9, 2), 9,
         "HEVC encode failed: frame time 2/25 (0.080000 s) is not later than the previous frame time 8/25 "
         "(0.320000 s)",
         "hevc", "out.mov"},
        {"frame size changed", frames(6) + frameBytes(6, 1, patternPayload(100, 6)), 6,
         "frame 6 has 100 bytes, expected " + std::to_string(payloadBytes)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir directory;
        const std::string output = directory.file(c.file);
        const auto result =
            test::runHelper({"encode", "--output", output, "--codec", c.codec}, streamHeader() + c.input, generous);
        EXPECT_EQ(failureLine(result), c.message);
        expectPlayableMovie(output, c.accepted);
    }
}

TEST(EncodeCutShort, ASignalFinishesTheMovieWithTheFramesTaken) {
    struct Case {
        int signal;
        int64_t frames;
        std::string codec;
        std::string file;
        bool withSound;
    };
    const Case cases[] = {
        {SIGINT, 7, "h264", "out.mp4", false},
        {SIGTERM, 12, "h264", "out.mp4", true},
        {SIGHUP, 1, "hevc", "out.mov", false},
        // Before the first frame there is no movie to keep; the line still says so.
        {SIGINT, 0, "h264", "out.mp4", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signal);
        test::TempDir directory;
        const std::string output = directory.file(c.file);
        std::vector<std::string> arguments = {"encode", "--output", output, "--codec", c.codec};
        if (c.withSound) arguments.insert(arguments.end(), {"--audio", test::fixture("stereo48k.wav")});
        test::RunningProcess encode(test::helperBinary(), arguments);
        ASSERT_TRUE(encode.write(streamHeader() + frames(c.frames)));
        // The producer keeps the pipe open: once the last payload byte has been read,
        // the frames are the encoder's and the next read waits for a frame that never
        // comes, so the signal finds the same state however fast the machine is.
        ASSERT_TRUE(encode.waitUntilInputTaken(generous));
        encode.signal(c.signal);
        const test::ProcessResult result = encode.finish(generous);
        const std::string name = c.signal == SIGINT ? "SIGINT" : c.signal == SIGTERM ? "SIGTERM" : "SIGHUP";
        EXPECT_EQ(failureLine(result), "interrupted by " + name + " after " + std::to_string(c.frames) +
                                           (c.frames == 1 ? " frame" : " frames"));
        if (c.frames == 0) continue;
        expectPlayableMovie(output, c.frames);
        EXPECT_EQ(audioStreams(output), c.withSound ? 1 : 0);
    }
}

TEST(EncodeCutShort, ASoundFileThatFailsHalfWayStopsTheVideoToo) {
    // The sound of a movie cut off at 60 % of its size: its reader fails part of the way.
    test::TempDir directory;
    const std::string output = directory.file("out.mp4");
    const auto result = test::runHelper(
        {"encode", "--output", output, "--codec", "h264", "--audio", test::fixture("truncated.mp4")},
        streamHeader() + frames(2 * rate), generous);
    const std::string line = failureLine(result);
    EXPECT_EQ(line.rfind("audio read failed: ", 0), 0u) << line;
    const VideoFacts facts = probeVideo(output);
    EXPECT_GT(facts.frames, 0);
    EXPECT_LT(facts.frames, 2 * rate);
    EXPECT_NEAR(facts.duration, static_cast<double>(facts.frames) / rate, 0.5 / rate);
    EXPECT_EQ(audioStreams(output), 1);
    EXPECT_TRUE(indexFirst(output));
}

TEST(EncodeCutShort, ASoundFileCutShortIsNoFailure) {
    // A WAV whose data chunk ends before its header says simply has less sound.
    test::TempDir directory;
    const std::string wav = directory.file("cut.wav");
    const std::string whole = test::readFile(test::fixture("stereo48k.wav"));
    test::writeFile(wav, whole.substr(0, 44 + 48000 * 4 / 2));
    const std::string output = directory.file("out.mp4");
    const auto result = test::runHelper({"encode", "--output", output, "--codec", "h264", "--audio", wav},
                                        streamHeader() + frames(rate), generous);
    ASSERT_EQ(result.status, 0) << result.err;
    expectPlayableMovie(output, rate);
    const std::string audioDuration = test::runTool(
        "ffprobe", {"-select_streams", "a:0", "-show_entries", "stream=duration", "-of", "csv=p=0", output});
    EXPECT_NEAR(std::stod(audioDuration), 0.5, 0.05);
}

}  // namespace
}  // namespace tavrino
