// What an encode leaves on disk when it gets no chance to finish (SIGKILL, a full
// disk, a kill in the middle of the finishing step), through the built binary and read
// back with ffprobe and this project's probe: a movie that plays, at most a second short.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "support/fixtures.h"
#include "support/frame_stream.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace tavrino {
namespace {

namespace fs = std::filesystem;

constexpr int64_t width = 64;
constexpr int64_t height = 48;
constexpr int64_t rate = 50;  // frames per second, and the stream's timescale
constexpr size_t payloadBytes = width * height * 3 / 2;
constexpr auto generous = std::chrono::seconds(60);

std::string streamHeader() { return test::headerLine(width, height, {{"timescale", rate}, {"fps", rate}}); }

std::string frames(int64_t first, int64_t count) {
    std::string bytes;
    for (int64_t index = first; index < first + count; ++index)
        bytes += test::frameBytes(index, 1, test::patternPayload(payloadBytes, static_cast<uint32_t>(index)));
    return bytes;
}

std::vector<double> numbers(const std::string& text) {
    std::vector<double> values;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line != "N/A") values.push_back(std::stod(line));
    return values;
}

struct MovieFacts {
    int64_t frames = 0;       // decoded by ffprobe
    int64_t probedFrames = 0; // as this project's probe counts them
    double videoEnd = 0;      // seconds
    double audioEnd = -1;     // seconds; -1 without sound
    bool evenSteps = false;   // every frame one frame step after the one before, from 0
    int64_t evenFrames = 0;   // how many frames from the first keep even steps
};

// The movie as the tools read it; a file that does not open fails the tools, and the test.
MovieFacts readMovie(const std::string& path) {
    MovieFacts facts;
    const std::vector<double> counted = numbers(test::runTool(
        "ffprobe", {"-select_streams", "v:0", "-count_frames", "-show_entries", "stream=nb_read_frames", "-of",
                    "csv=p=0", path}));
    facts.frames = counted.empty() ? 0 : static_cast<int64_t>(counted.front());
    std::vector<double> times = numbers(test::runTool(
        "ffprobe", {"-select_streams", "v:0", "-show_entries", "frame=best_effort_timestamp_time", "-of", "csv=p=0", path}));
    std::sort(times.begin(), times.end());
    facts.evenSteps = !times.empty() && std::abs(times.front()) < 1e-6;
    // Matroska cannot start a track before zero, so the whole movie moves later by the
    // sound's priming (one AAC frame at most); the steps are counted from the first frame.
    bool even = !times.empty() && times.front() > -1e-6 && times.front() < 1024.0 / 48000 + 1e-3;
    facts.evenFrames = even ? 1 : 0;
    for (size_t index = 1; index < times.size(); ++index) {
        const bool step = std::abs(times[index] - times[index - 1] - 1.0 / rate) < 1e-6;
        facts.evenSteps = facts.evenSteps && step;
        even = even && step;
        if (even) facts.evenFrames = static_cast<int64_t>(index) + 1;
    }
    facts.videoEnd = times.empty() ? 0 : times.back() + 1.0 / rate;
    const std::vector<double> audio = numbers(test::runTool(
        "ffprobe", {"-select_streams", "a:0", "-show_entries", "frame=best_effort_timestamp_time", "-of", "csv=p=0", path}));
    if (!audio.empty()) facts.audioEnd = *std::max_element(audio.begin(), audio.end());
    const test::ProcessResult probed = test::runHelper({"probe", path});
    EXPECT_EQ(probed.status, 0) << probed.err;
    const Json report = Json::parse(probed.out);
    EXPECT_TRUE(report["readable"].get<bool>());
    facts.probedFrames = report["video"]["frames"].get<int64_t>();
    return facts;
}

// The files in `directory` whose names end with `ending`.
std::vector<std::string> filesEndingWith(const std::string& directory, const std::string& ending) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(directory)) {
        const std::string name = entry.path().filename().string();
        if (name.size() >= ending.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0)
            found.push_back(entry.path().string());
    }
    return found;
}

constexpr double soundSeconds = 8;

std::string soundFile(const test::TempDir& directory) {
    const std::string path = directory.file("sound.wav");
    test::runTool("ffmpeg", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=8", "-ac", "2",
                             "-c:a", "pcm_s16le", path});
    return path;
}

bool hasBox(const std::string& bytes, const char* type) { return bytes.find(type) != std::string::npos; }

TEST(EncodeCrashSafety, AKillWhileFramesArriveCostsAtMostTheLastSecond) {
    struct Case {
        const char* codec;
        const char* file;
        bool withSound;
        int64_t frames;
        // Matroska's clusters are cut by time, not where the pictures' order allows: a
        // killed file may end with a picture or two whose earlier-shown neighbours were
        // still to come.
        bool tailMayJump = false;
    };
    // Matroska and WebM (VP9 with Opus) reach the same end with their own clusters.
    for (const Case c : {Case{"h264", "out.mp4", true, 3 * rate}, Case{"hevc", "out.mov", false, 2 * rate + 17},
                         Case{"h264", "out.mkv", true, 3 * rate, true}, Case{"vp9", "out.webm", true, 3 * rate, true}}) {
        SCOPED_TRACE(c.file);
        test::TempDir directory;
        const std::string output = directory.file(c.file);
        std::vector<std::string> arguments = {"encode", "--output", output, "--codec", c.codec};
        if (c.withSound) arguments.insert(arguments.end(), {"--audio", soundFile(directory)});
        test::RunningProcess encode(test::helperBinary(), arguments);
        ASSERT_TRUE(encode.write(streamHeader() + frames(0, c.frames)));
        // The producer keeps the pipe open: every frame has been taken, and more would come.
        ASSERT_TRUE(encode.waitUntilInputTaken(generous));
        encode.signal(SIGKILL);
        EXPECT_EQ(encode.finish(generous).signal, SIGKILL);

        EXPECT_FALSE(fs::exists(output));
        const std::vector<std::string> parts = filesEndingWith(directory.path(), ".part");
        ASSERT_EQ(parts.size(), 1u);
        const MovieFacts facts = readMovie(parts.front());
        EXPECT_GE(facts.frames, c.frames - rate);
        EXPECT_LE(facts.frames, c.frames);
        EXPECT_EQ(facts.probedFrames, facts.frames);
        if (c.tailMayJump) {
            EXPECT_GE(facts.evenFrames, c.frames - rate);
            EXPECT_GE(facts.evenFrames, facts.frames - 3);
        } else {
            EXPECT_TRUE(facts.evenSteps);
        }
        if (c.withSound) {
            // The sound goes as far as the pictures, or further by the frames the
            // video encoder still held (its last frame starts within one AAC frame).
            EXPECT_GT(facts.audioEnd, facts.videoEnd - 0.1);
            EXPECT_LT(facts.audioEnd, facts.videoEnd + 1);
        } else {
            EXPECT_EQ(facts.audioEnd, -1);
        }
    }
}

// A track that ends early (sound shorter than the pictures) or says nothing for long (a
// source's one early cue) holds none of the others back, whether the frames come at their
// own pace or all at once: a kill costs at most the last second of the frames the encoder
// had taken, at the usual frame rates, in every container.
enum class QuietTrack { soundEndsEarly, earlyCueOnly };
enum class Feeding { allAtOnce, atTheirPace };

struct KillCase {
    const char* container;
    const char* codec;
    QuietTrack quiet;
    Feeding feeding;
    int64_t fps;
};

std::vector<KillCase> killCases() {
    struct Row {
        const char* container;
        const char* codec;
    };
    std::vector<KillCase> cases;
    for (const Row row : {Row{"mp4", "h264"}, Row{"mkv", "h264"}, Row{"mov", "h264"}, Row{"webm", "vp9"}})
        for (const QuietTrack quiet : {QuietTrack::soundEndsEarly, QuietTrack::earlyCueOnly})
            for (const Feeding feeding : {Feeding::allAtOnce, Feeding::atTheirPace})
                for (const int64_t fps : {25, 30}) cases.push_back({row.container, row.codec, quiet, feeding, fps});
    return cases;
}

std::string describe(const KillCase& c) {
    return std::string(c.container) + (c.quiet == QuietTrack::soundEndsEarly ? "_SoundEndsEarly" : "_EarlyCueOnly") +
           (c.feeding == Feeding::allAtOnce ? "_AllAtOnce_" : "_AtTheirPace_") + std::to_string(c.fps) + "fps";
}

void PrintTo(const KillCase& c, std::ostream* out) { *out << describe(c); }

std::string caseName(const testing::TestParamInfo<KillCase>& info) { return describe(info.param); }

class EncodeKill : public testing::TestWithParam<KillCase> {};

// Three seconds of frames over one second of sound (or a cue gone by 0.7 s): a track that
// stalls the others once it falls quiet leaves about a second, two short of the frames.
constexpr int64_t killedSeconds = 3;

TEST_P(EncodeKill, CostsAtMostTheLastSecondOfTheFramesTaken) {
    const KillCase& c = GetParam();
    test::TempDir directory;
    const std::string output = directory.file(std::string("out.") + c.container);
    std::vector<std::string> arguments = {"encode", "--output", output, "--codec", c.codec};
    if (c.quiet == QuietTrack::soundEndsEarly) {
        const std::string sound = directory.file("short.wav");
        test::runTool("ffmpeg", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1", "-ac", "2",
                                 "-c:a", "pcm_s16le", sound});
        arguments.insert(arguments.end(), {"--audio", sound});
    } else {
        arguments.insert(arguments.end(), {"--source", test::fixture("early_cue.mkv")});
    }
    const int64_t count = killedSeconds * c.fps;
    test::RunningProcess encode(test::helperBinary(), arguments);
    ASSERT_TRUE(encode.write(test::headerLine(width, height, {{"timescale", c.fps}, {"fps", c.fps}})));
    const auto begun = std::chrono::steady_clock::now();
    for (int64_t index = 0; index < count; ++index) {
        // At their pace, as a camera or a player's decoder gives them; the pipe stays open.
        if (c.feeding == Feeding::atTheirPace)
            std::this_thread::sleep_until(begun + std::chrono::microseconds(index * 1000000 / c.fps));
        ASSERT_TRUE(encode.write(
            test::frameBytes(index, 1, test::patternPayload(payloadBytes, static_cast<uint32_t>(index)))));
    }
    // Every frame has been taken from the pipe; a moment more lets the last one through
    // the writer before the kill.
    ASSERT_TRUE(encode.waitUntilInputTaken(generous));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    encode.signal(SIGKILL);
    EXPECT_EQ(encode.finish(generous).signal, SIGKILL);

    const std::vector<std::string> parts = filesEndingWith(directory.path(), ".part");
    ASSERT_EQ(parts.size(), 1u);
    const MovieFacts facts = readMovie(parts.front());
    RecordProperty("framesTaken", static_cast<int>(count));
    RecordProperty("framesKept", static_cast<int>(facts.frames));
    EXPECT_GE(facts.frames, count - c.fps) << facts.frames << " of " << count << " frames kept";
    EXPECT_LE(facts.frames, count);
    EXPECT_EQ(facts.probedFrames, facts.frames);
}

INSTANTIATE_TEST_SUITE_P(EveryContainer, EncodeKill, testing::ValuesIn(killCases()), caseName);

// Watched with inotify, the kill lands just after the finishing step has created its
// file: the file being written holds a whole movie then, the fragmented one or the
// ordinary one that has already replaced it (for so short a movie, the step may even
// have ended before the kill on a busy machine, and the movie be at the output).
TEST(EncodeCrashSafety, AKillDuringTheFinishLeavesOneWholeMovie) {
    test::TempDir directory;
    const std::string output = directory.file("out.mp4");
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, directory.path().c_str(), IN_CREATE), 0);
    test::RunningProcess encode(test::helperBinary(), {"encode", "--output", output, "--codec", "h264"});
    const int64_t count = 2 * rate;
    ASSERT_TRUE(encode.write(streamHeader() + frames(0, count)));
    encode.closeInput();
    bool finishing = false;
    alignas(inotify_event) char events[4096];
    while (!finishing) {
        const ssize_t got = ::read(watch, events, sizeof events);
        ASSERT_GT(got, 0);
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            const std::string name = event->len > 0 ? event->name : "";
            if (name.size() > 10 && name.compare(name.size() - 10, 10, ".finishing") == 0) finishing = true;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    encode.signal(SIGKILL);
    ::close(watch);
    EXPECT_EQ(encode.finish(generous).signal, SIGKILL);

    std::vector<std::string> movies = filesEndingWith(directory.path(), ".part");
    if (fs::exists(output)) movies.push_back(output);
    ASSERT_EQ(movies.size(), 1u);
    const MovieFacts facts = readMovie(movies.front());
    EXPECT_EQ(facts.frames, count);
    EXPECT_TRUE(facts.evenSteps);
}

// A file-size limit stands in for a full disk: writes past it fail with EFBIG as they
// would with ENOSPC (the signal it would raise is ignored, as the child inherits). With
// room for a few fragments, they are the movie; with room for less than one, an old
// movie at the output stays.
TEST(EncodeCrashSafety, AFullDiskKeepsTheFramesWrittenBeforeIt) {
    for (const auto& [name, room] : {std::pair{"out.mp4", rlim_t{60 * 1024}}, std::pair{"out.mp4", rlim_t{1500}},
                                     std::pair{"out.mkv", rlim_t{60 * 1024}}, std::pair{"out.mkv", rlim_t{1500}}}) {
        SCOPED_TRACE(std::string(name) + " " + std::to_string(room));
        test::TempDir directory;
        const std::string output = directory.file(name);
        test::writeFile(output, "an old movie");
        rlimit before{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
        const auto previousHandler = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = before;
        limited.rlim_cur = room;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        test::RunningProcess encode(test::helperBinary(),
                                    {"encode", "--output", output, "--codec", "h264", "--quality", "1"});
        ::setrlimit(RLIMIT_FSIZE, &before);
        ::signal(SIGXFSZ, previousHandler);

        const int64_t count = 10 * rate;
        const test::ProcessResult result = encode.finish(generous, streamHeader() + frames(0, count));
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "tavrino-media: H264 encode failed: cannot write to the movie: File too large\n");
        EXPECT_TRUE(result.out.empty());
        EXPECT_TRUE(filesEndingWith(directory.path(), ".part").empty());
        EXPECT_TRUE(filesEndingWith(directory.path(), ".finishing").empty());
        if (room < 4096) {
            EXPECT_EQ(test::readFile(output), "an old movie");
            continue;
        }
        const MovieFacts facts = readMovie(output);
        EXPECT_GT(facts.frames, rate / 2);
        EXPECT_LT(facts.frames, count);
        EXPECT_EQ(facts.probedFrames, facts.frames);
        // Matroska's last whole cluster may end with a picture or two whose earlier-shown
        // neighbours were still to come, as after a kill.
        if (std::string(name) == "out.mkv") {
            EXPECT_GE(facts.evenFrames, facts.frames - 3);
        } else {
            EXPECT_TRUE(facts.evenSteps);
        }
        EXPECT_LE(fs::file_size(output), room);
    }
}

// Whether the finishing step succeeds or cannot even start (its name taken), one whole
// movie stands at the output and nothing is left beside it.
TEST(EncodeCrashSafety, TheFinishMakesAnOrdinaryMovieOrKeepsTheFragmentedOne) {
    for (const bool blocked : {false, true}) {
        SCOPED_TRACE(blocked);
        test::TempDir directory;
        const std::string output = directory.file("out.mp4");
        test::RunningProcess encode(test::helperBinary(),
                                    {"encode", "--output", output, "--codec", "h264", "--audio", soundFile(directory)});
        const int64_t count = 2 * rate;
        ASSERT_TRUE(encode.write(streamHeader() + frames(0, count)));
        ASSERT_TRUE(encode.waitUntilInputTaken(generous));
        if (blocked) {
            const std::vector<std::string> parts = filesEndingWith(directory.path(), ".part");
            ASSERT_EQ(parts.size(), 1u);
            const std::string stem = parts.front().substr(0, parts.front().size() - 5);
            fs::create_directory(stem + ".finishing");
        }
        const test::ProcessResult result = encode.finish(generous);
        const std::string bytes = test::readFile(output);
        if (blocked) {
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.err, "tavrino-media: finishing " + output + " failed: cannot finish the movie: File exists\n");
            EXPECT_TRUE(hasBox(bytes, "moof"));
            fs::remove(filesEndingWith(directory.path(), ".finishing").front());
        } else {
            EXPECT_EQ(result.status, 0) << result.err;
            EXPECT_FALSE(hasBox(bytes, "moof"));
            EXPECT_LT(bytes.find("moov"), bytes.find("mdat"));
        }
        const MovieFacts facts = readMovie(output);
        EXPECT_EQ(facts.frames, count);
        EXPECT_TRUE(facts.evenSteps);
        // All of the sound, which outlasts the pictures.
        EXPECT_NEAR(facts.audioEnd, soundSeconds, 0.05);
        EXPECT_TRUE(filesEndingWith(directory.path(), ".part").empty());
        EXPECT_TRUE(filesEndingWith(directory.path(), ".finishing").empty());
    }
}

}  // namespace
}  // namespace tavrino
