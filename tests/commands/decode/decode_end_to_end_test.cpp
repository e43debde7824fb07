// The decode command run as the application runs it, on real files, checked against
// what the ffmpeg and ffprobe tools make of the same files.

#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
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

using test::fixture;
using test::little16;
using test::little32;
using test::runTool;

// Bounds each helper or shell run separately, not a whole test, so a loop over several cases may
// take several times as long. The ffmpeg and ffprobe runs are started through runTool and do not
// receive this bound.
constexpr std::chrono::seconds timeout(60);

// Puts the command word in front, so a test lists only what follows it and an empty list runs a
// bare decode. The exit status is handed back unchecked, because the refusal tests expect it to be
// 1.
test::ProcessResult decode(const std::vector<std::string>& words) {
    std::vector<std::string> all{"decode"};
    all.insert(all.end(), words.begin(), words.end());
    return test::runHelper(all, {}, timeout);
}

// Blank lines are skipped, since std::stoll throws on text without a leading number. It stops at
// the first character that is not a digit, so a line such as "512," still gives 512.
std::vector<int64_t> numbers(const std::string& lines) {
    std::vector<int64_t> values;
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) values.push_back(std::stoll(line));
    return values;
}

// Presentation times of every decoded picture, in the stream's own time base.
std::vector<int64_t> probedFrameTimes(const std::string& file) {
    // The p=0 option drops the section name that would otherwise start each csv line. With
    // "frame,512" instead of "512", numbers() would throw.
    return numbers(runTool("ffprobe", {"-select_streams", "v:0", "-show_entries", "frame=pts", "-of", "csv=p=0", file}));
}

// Relies on a time base with numerator 1, as only the part after the slash is kept: "1/12800"
// gives 12800 ticks a second.
int64_t probedTimescale(const std::string& file) {
    const std::string base =
        runTool("ffprobe", {"-select_streams", "v:0", "-show_entries", "stream=time_base", "-of", "csv=p=0", file});
    return std::stoll(base.substr(base.find('/') + 1));
}

// The passthrough mode keeps ffmpeg from repeating or dropping pictures to reach a constant rate,
// so its output holds the decoded pictures one for one and can be compared with the joined
// payloads byte by byte.
std::string rawPictures(const std::string& file, const std::string& pixelFormat) {
    return runTool("ffmpeg", {"-i", file, "-map", "0:v:0", "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt",
                              pixelFormat, "-"});
}

// The extra words go after the input and before the output name, where ffmpeg reads them as output
// options, so {"-ac", "2"} mixes the result down to stereo. The s16le output has no header and
// lines up with a WAV file's bytes from offset 44 on.
std::string rawSamples(const std::string& file, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> arguments{"-i", file, "-map", "0:a:0"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    arguments.insert(arguments.end(), {"-f", "s16le", "-c:a", "pcm_s16le", "-"});
    return runTool("ffmpeg", arguments);
}

// Joins the payloads without separators or times, which is the layout ffmpeg's rawvideo output
// has.
std::string allPayloads(const test::ParsedStream& stream) {
    std::string joined;
    for (const test::StreamFrame& frame : stream.frames) joined += frame.payload;
    return joined;
}


// Largest difference between two runs of 16-bit samples of the same length.
int largestSampleDifference(const std::string& a, const std::string& b) {
    // The loop ends with the shorter run, and two empty runs give 0, so a caller has to compare
    // the lengths itself.
    int largest = 0;
    for (size_t at = 0; at + 1 < a.size() && at + 1 < b.size(); at += 2) {
        // The cast to a signed type matters near silence: the words 0xFFFF and 0x0000 are the
        // samples -1 and 0, which differ by 1 and not by 65535. The subtraction is done in int, so
        // even the two extremes cannot overflow.
        const auto left = static_cast<int16_t>(little16(a, at));
        const auto right = static_cast<int16_t>(little16(b, at));
        largest = std::max(largest, std::abs(left - right));
    }
    return largest;
}

TEST(DecodeEndToEnd, HeaderFramesAndTimesMatchTheTools) {
    const std::string file = fixture("h264_aac.mp4");
    const test::ProcessResult result = decode({file});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const test::ParsedStream stream = test::parseStream(result.out);
    const int64_t timescale = probedTimescale(file);
    // Compared as text and not as parsed JSON, so the order of the keys, the escaped slash and the
    // absence of spaces are all part of the check. The audio entry is null although the file's
    // name speaks of sound, because no --audio path is given. Only the timescale is taken from
    // ffprobe.
    EXPECT_EQ(stream.headerLine,
              "{\"audio\":null,\"codec\":\"avc1\",\"color\":{\"matrix\":\"bt709\",\"primaries\":\"bt709\","
              "\"transfer\":\"bt709\"},\"format\":\"nv12\",\"frames\":50,\"full_range\":false,\"hdr\":\"\","
              "\"height\":240,\"mirrored\":false,\"nominal_fps\":25,\"rotation\":0,\"stream\":\"tavrino-media\\/1\","
              "\"timescale\":" +
                  std::to_string(timescale) +
                  ",\"transform\":[1,0,0,1],\"video\":true,\"width\":320}");
    ASSERT_TRUE(stream.complete);

    const std::vector<int64_t> times = probedFrameTimes(file);
    // Must stop the test on a mismatch, because the loop below indexes both vectors by the same n.
    ASSERT_EQ(stream.frames.size(), times.size());
    for (size_t n = 0; n < times.size(); ++n) {
        EXPECT_EQ(stream.frames[n].pts, times[n]) << "frame " << n;
        // One frame at 25 frames a second, in ticks: a timescale of 12800 would give 512.
        EXPECT_EQ(stream.frames[n].duration, timescale / 25) << "frame " << n;
        // NV12 at 320x240 is 76800 luma bytes plus half as many for the interleaved chroma, 115200
        // together.
        EXPECT_EQ(stream.frames[n].length, 115200u) << "frame " << n;
    }
    // A plain truth check keeps a failure from printing both strings, which hold 50 frames of
    // 115200 bytes, about 5.8 MB each.
    EXPECT_TRUE(allPayloads(stream) == rawPictures(file, "nv12")) << "NV12 payloads differ from ffmpeg's";
}

TEST(DecodeEndToEnd, FrameLimit) {
    const std::string file = fixture("video_only.mp4");
    const size_t all = probedFrameTimes(file).size();
    struct Case {
        std::string limit;
        size_t frames;
    };
    // Zero and a negative limit both mean no limit, so they must yield as many frames as ffprobe
    // counts. A stream cut short by the limit still has to end as a complete one.
    for (const Case& c : {Case{"1", 1}, Case{"0", all}, Case{"-3", all}}) {
        const test::ProcessResult result = decode({file, "--max-frames", c.limit});
        EXPECT_EQ(result.status, 0) << c.limit << ": " << result.err;
        const test::ParsedStream stream = test::parseStream(result.out);
        EXPECT_TRUE(stream.complete) << c.limit;
        EXPECT_EQ(stream.frames.size(), c.frames) << c.limit;
    }
}

TEST(DecodeEndToEnd, VariableFrameRateAndOddSizesKeepTheirTimesAndPixels) {
    const std::string vfr = fixture("vfr.mp4");
    const test::ParsedStream irregular = test::parseStream(decode({vfr}).out);
    const std::vector<int64_t> times = probedFrameTimes(vfr);
    ASSERT_EQ(irregular.frames.size(), times.size());
    // Only the times are compared here; the gaps between them differ, so no fixed duration could
    // be expected.
    for (size_t n = 0; n < times.size(); ++n) EXPECT_EQ(irregular.frames[n].pts, times[n]) << "frame " << n;

    const std::string odd = fixture("odd_size.mp4");
    const test::ProcessResult result = decode({odd});
    ASSERT_EQ(result.status, 0) << result.err;
    const test::ParsedStream stream = test::parseStream(result.out);
    const Json header = stream.header;
    EXPECT_EQ(header["width"], 321);
    EXPECT_EQ(header["height"], 241);
    ASSERT_FALSE(stream.frames.empty());
    // Chroma sizes round up at odd dimensions: 321x241 has 161 chroma pairs in each of 121 rows,
    // so a row takes 322 bytes. That makes 77361 + 38962 = 116323 bytes, where rounding down would
    // lose the last column and row.
    EXPECT_EQ(stream.frames[0].length, 321u * 241u + 322u * 121u);
    EXPECT_TRUE(allPayloads(stream) == rawPictures(odd, "nv12")) << "odd-size payloads differ";
}

TEST(DecodeEndToEnd, NoVideoWritesTheShortHeaderOnly) {
    const test::ProcessResult result = decode({fixture("audio_only.m4a"), "--no-video"});
    EXPECT_EQ(result.status, 0) << result.err;
    // The whole output is this one line, with no frame data after it. Audio is null because no
    // --audio path was given.
    EXPECT_EQ(result.out, "{\"audio\":null,\"stream\":\"tavrino-media\\/1\",\"video\":false}\n");
}

// The rate and channels are those expected in the WAV file, which need not be the source's.
// toolMix holds the ffmpeg arguments that bring the reference samples to the same channel count.
struct AudioCase {
    std::string fixture;
    int64_t rate;
    int64_t channels;
    std::vector<std::string> toolMix;
};

TEST(DecodeEndToEnd, AudioIsExtractedToAWavBeforeTheFrames) {
    const AudioCase cases[] = {
        {"h264_aac.mp4", 48000, 2, {}},
        {"mono44k.mp4", 44100, 1, {}},
        {"surround51.mp4", 48000, 2, {"-ac", "2"}},
    };
    for (const AudioCase& c : cases) {
        test::TempDir dir;
        const std::string wav = dir.file("sound.wav");
        const std::string file = fixture(c.fixture);
        // The limit of one frame applies to the pictures alone; the sound is compared with the
        // whole track further down.
        const test::ProcessResult result = decode({file, "--audio", wav, "--max-frames", "1"});
        ASSERT_EQ(result.status, 0) << c.fixture << ": " << result.err;
        const test::ParsedStream stream = test::parseStream(result.out);
        EXPECT_EQ(stream.frames.size(), 1u) << c.fixture;
        // The report travels in the stream's header, ahead of the frames, so its byte count has to
        // be known before the first picture is sent.
        const Json report = stream.header["audio"];

        const std::string bytes = test::readFile(wav);
        // Guards the arithmetic below: with fewer than 44 bytes, size() - 44 would wrap around and
        // substr(44) would throw.
        ASSERT_GT(bytes.size(), 44u) << c.fixture;
        EXPECT_EQ(report["path"], wav);
        EXPECT_EQ(report["sample_rate"], c.rate) << c.fixture;
        EXPECT_EQ(report["channels"], c.channels) << c.fixture;
        EXPECT_EQ(report["bits"], 16);
        EXPECT_EQ(report["bytes"], bytes.size() - 44) << c.fixture;
        EXPECT_TRUE(report["start"].is_number()) << c.fixture;
        EXPECT_EQ(bytes.substr(0, 4), "RIFF");
        // The RIFF size leaves out the tag and the size field itself, 8 bytes in all, while the
        // data size at offset 40 leaves out the whole 44-byte header.
        EXPECT_EQ(little32(bytes, 4), bytes.size() - 8);
        EXPECT_EQ(little16(bytes, 22), c.channels) << c.fixture;
        EXPECT_EQ(little32(bytes, 24), c.rate) << c.fixture;
        // Bytes for one sample in all channels: 2 for mono, 4 for stereo.
        EXPECT_EQ(little16(bytes, 32), 2 * c.channels) << c.fixture;
        EXPECT_EQ(little16(bytes, 34), 16);
        EXPECT_EQ(little32(bytes, 40), bytes.size() - 44);

        // The whole track, whatever --max-frames says, sample for sample.
        const std::string expected = rawSamples(file, c.toolMix);
        const std::string samples = bytes.substr(44);
        EXPECT_EQ(samples.size(), expected.size()) << c.fixture;
        // A difference of one step is allowed, for rounding when samples are converted to 16 bits.
        // The length check before it is needed because the comparison ignores any surplus at the
        // end.
        EXPECT_LE(largestSampleDifference(samples, expected), 1) << c.fixture;
    }
}

// Two files joined end to end, the second in other channels or at another rate: the
// WAV file holds the whole sound in the format its header states (the first part's),
// so it lasts as long as the two parts together.
TEST(DecodeEndToEnd, TheWavKeepsOneFormatThroughAChangeMidStream) {
    struct Case {
        std::string name;
        std::vector<std::string> first;  // encoder arguments of each one-second part
        std::vector<std::string> second;
        std::vector<int64_t> rates;  // the first part's; for MP3 FFmpeg may label the first frame with the declared one
        int64_t channels;
    };
    // Both formats can be joined by appending bytes, since AAC in .aac files and MP3 are runs of
    // frames that each carry their own header. Turning off the Xing frame keeps the first MP3 part
    // from stating a length that covers only itself.
    const Case cases[] = {
        {"mono then stereo.aac", {"-ac", "1", "-ar", "48000", "-c:a", "aac"}, {"-ac", "2", "-ar", "48000", "-c:a", "aac"},
         {48000}, 1},
        {"44.1 then 24 kHz.mp3", {"-ac", "2", "-ar", "44100", "-c:a", "libmp3lame", "-write_xing", "0"},
         {"-ac", "2", "-ar", "24000", "-c:a", "libmp3lame", "-write_xing", "0"}, {44100, 24000}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        // Searches from the end because a case name may hold an earlier dot: "44.1 then 24
        // kHz.mp3" must give ".mp3". ffmpeg picks the container from this extension.
        const std::string extension = c.name.substr(c.name.rfind('.'));
        std::string joined;
        for (const auto* part : {&c.first, &c.second}) {
            // An empty joined string marks the first pass, so the parts are named part1 and part2.
            const std::string file = dir.file("part" + std::to_string(joined.empty() ? 1 : 2) + extension);
            std::vector<std::string> arguments = {"-f", "lavfi", "-i", "sine=frequency=440:duration=1"};
            arguments.insert(arguments.end(), part->begin(), part->end());
            arguments.insert(arguments.end(), {"-y", file});
            runTool("ffmpeg", arguments);
            joined += test::readFile(file);
        }
        const std::string movie = dir.file("joined" + extension);
        test::writeFile(movie, joined);
        const std::string wav = dir.file("sound.wav");
        const test::ProcessResult result = decode({movie, "--no-video", "--audio", wav});
        ASSERT_EQ(result.status, 0) << result.err;
        const std::string bytes = test::readFile(wav);
        ASSERT_GT(bytes.size(), 44u);
        EXPECT_EQ(little16(bytes, 22), c.channels);
        const int64_t rate = little32(bytes, 24);
        EXPECT_NE(std::find(c.rates.begin(), c.rates.end(), rate), c.rates.end()) << rate;
        // Two seconds and the encoders' padding; samples written in their own format
        // after the change would make it a second longer or shorter.
        const double seconds = double(bytes.size() - 44) / double(rate * c.channels * 2);
        // For the AAC case two seconds of mono are 192000 bytes, at 96000 a second. Had the second
        // part been written as stereo, the 288000 bytes would read as 3 seconds. For MP3, 24 kHz
        // samples left as they are in a 44.1 kHz file would read as about 1.54 seconds. Both lie
        // well outside the tolerance.
        EXPECT_NEAR(seconds, 2.0, 0.15);
    }
}

TEST(DecodeEndToEnd, AudioThatIsNotAskedForOrNotThere) {
    test::TempDir dir;
    const std::string wav = dir.file("sound.wav");
    struct Case {
        std::string name;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"--no-audio", {fixture("h264_aac.mp4"), "--audio", wav, "--no-audio", "--max-frames", "2"}},
        {"video only", {fixture("video_only.mp4"), "--audio", wav, "--max-frames", "2"}},
    };
    for (const Case& c : cases) {
        const test::ProcessResult result = decode(c.words);
        EXPECT_EQ(result.status, 0) << c.name << ": " << result.err;
        const test::ParsedStream stream = test::parseStream(result.out);
        EXPECT_TRUE(stream.header["audio"].is_null()) << c.name;
        EXPECT_EQ(stream.frames.size(), 2u) << c.name;
        // The cases share one WAV path, so this holds only while no earlier run has written it.
        // The audio-only run, which does create the file, therefore has to come last.
        EXPECT_FALSE(std::filesystem::exists(wav)) << c.name;
    }

    const test::ProcessResult audioOnly = decode({fixture("audio_only.m4a"), "--audio", wav, "--no-video"});
    EXPECT_EQ(audioOnly.status, 0) << audioOnly.err;
    // The output can be parsed as a whole because --no-video leaves just the header line; frame
    // data after it would not be JSON.
    const Json header = Json::parse(audioOnly.out);
    EXPECT_EQ(header.size(), 3u);
    EXPECT_EQ(header["audio"]["bytes"], test::readFile(wav).size() - 44);
}

TEST(DecodeEndToEnd, AudioIsCompleteBeforeABadFormatIsRefused) {
    test::TempDir dir;
    const std::string wav = dir.file("sound.wav");
    const test::ProcessResult result = decode({fixture("h264_aac.mp4"), "--audio", wav, "--format", "yuv420"});
    EXPECT_EQ(result.status, 1);
    // Not even a header is sent for a refused format, although the WAV file has been written by
    // then.
    EXPECT_EQ(result.out, "");
    // Pins the full list of formats and its order, so adding or moving a format changes this text
    // too.
    EXPECT_EQ(result.err,
              "tavrino-media: unsupported frame format yuv420; use nv12, p010le, rgb24, bgr24, rgba, "
              "bgra, rgb48le, gray, yuv420p, yuv422p, yuv444p, yuv420p10le, yuv422p10le, yuv444p10le, "
              "gbrpf32le\n");
    const std::string bytes = test::readFile(wav);
    ASSERT_GT(bytes.size(), 44u);
    EXPECT_EQ(little32(bytes, 40), bytes.size() - 44);  // finished, not provisional
}

TEST(DecodeEndToEnd, RefusalsNameTheFile) {
    const std::string notMedia = fixture("not_media.txt");
    const std::string audioOnly = fixture("audio_only.m4a");
    struct Case {
        std::vector<std::string> words;
        std::string error;
    };
    const Case cases[] = {
        {{}, "decode needs a file"},
        {{notMedia}, "Linux cannot read " + notMedia},
        {{audioOnly}, "no video track in " + audioOnly},
    };
    for (const Case& c : cases) {
        const test::ProcessResult result = decode(c.words);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        // The message must be the whole of the error output, so an extra line from a library would
        // fail here as well.
        EXPECT_EQ(result.err, "tavrino-media: " + c.error + "\n");
    }
}

// A track with a decoder but no picture to decode is not said to lack a decoder, and one
// without samples has no rate of its own to promise frames by.
TEST(DecodeEndToEnd, TracksWithoutReadablePicturesSaySo) {
    struct Case {
        std::string fixture;
        std::string codec;
        bool sampleTablesEmpty;
    };
    const Case cases[] = {
        {"no_samples.mp4", "avc1", true},
        {"cut_before_picture.mp4", "avc1", false},
        {"empty_tables.mp4", "avc1", true},
        {"mjpeg_bad_size.avi", "jpeg", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        const std::string file = fixture(c.fixture);
        const test::ProcessResult result = decode({file});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "tavrino-media: the " + c.codec + " video in " + file + " has no readable pictures\n");

        const test::ProcessResult probe = test::runHelper({"probe", file}, {}, timeout);
        // Probe succeeds on the files decode refuses: it reports the track with its codec and
        // marks it as not decodable.
        ASSERT_EQ(probe.status, 0) << probe.err;
        const Json video = Json::parse(probe.out)["video"];
        EXPECT_EQ(video["decodable"], false);
        EXPECT_EQ(video["codec"], c.codec);
        if (c.sampleTablesEmpty) {
            EXPECT_EQ(video["nominal_fps"], 0);
            EXPECT_EQ(video["frames"], 0);
        }
    }
}

// A WAV path that names the movie being read, by its own name or through a link, is
// refused before anything is written: the movie stays as it was.
TEST(DecodeEndToEnd, AWavPathThatIsTheMovieIsRefused) {
    test::TempDir directory;
    const std::string movie = directory.file("a.mp4");
    // Works on a copy, so that a run which did overwrite its input would not spoil the fixture for
    // other tests.
    std::filesystem::copy_file(fixture("h264_aac.mp4"), movie);
    const std::string original = test::readFile(movie);
    std::filesystem::create_symlink(movie, directory.file("link.wav"));
    // A hard link has a path of its own that does not resolve to the movie's name, so comparing
    // resolved paths would miss it; the files themselves have to be compared.
    std::filesystem::create_hard_link(movie, directory.file("hard.wav"));
    for (const std::string& wav : {movie, directory.file("link.wav"), directory.file("hard.wav")}) {
        SCOPED_TRACE(wav);
        const test::ProcessResult result = decode({movie, "--audio", wav, "--max-frames", "2"});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "tavrino-media: cannot write " + wav + ": it is the same file as the input " + movie + "\n");
        EXPECT_EQ(test::readFile(movie), original);
    }
}

TEST(DecodeEndToEnd, AFullDeviceEndsWithTheWriteError) {
    // The words after the script become $0 and $1, which spares the paths any shell quoting.
    // Through exec the helper replaces the shell, so the status is its own. Writes to /dev/full
    // fail with the no-space error.
    const test::ProcessResult result = test::runProgram(
        "sh", {"-c", "exec \"$0\" decode \"$1\" > /dev/full", test::helperBinary(), fixture("video_only.mp4")}, {},
        timeout);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "tavrino-media: write failed: No space left on device\n");
}

// Reads a little of the stream, then goes away: the helper must end by the broken-pipe
// signal at its next write rather than hang or report. bash tells how the helper ended
// (128 + SIGPIPE), and the runner's time bound catches a hang.
TEST(DecodeEndToEnd, AReaderThatGoesAwayEndsTheHelperByBrokenPipe) {
    // The 4096 bytes that head takes are less than one 115200-byte frame, so the helper still has
    // much to write when its reader leaves. PIPESTATUS is a bash array, which is why plain sh does
    // not serve here; the pipeline's own status would be head's.
    const test::ProcessResult result = test::runProgram(
        "bash",
        {"-c", "\"$0\" decode \"$1\" | head -c 4096 > /dev/null; echo \"${PIPESTATUS[0]}\"", test::helperBinary(),
         fixture("h264_aac.mp4")},
        {}, timeout);
    ASSERT_FALSE(result.timedOut) << "the helper kept running after its reader went away";
    // SIGPIPE is 13 on Linux, so the expected line is 141. A helper that caught the failed write
    // and exited with 1 would print 1 instead.
    EXPECT_EQ(result.out, std::to_string(128 + SIGPIPE) + "\n");
    EXPECT_EQ(result.err, "");
}

}  // namespace
}  // namespace tavrino
