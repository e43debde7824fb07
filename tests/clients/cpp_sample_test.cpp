// tavrino_media::sample against the real helper: the pictures shown at the moments asked,
// in that order, equal to the whole decode's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tavrino_media.hpp"

namespace tc = tavrino_media;
namespace fs = std::filesystem;

namespace {

const std::string helper = TAVRINO_BINARY;

// 3 s at 25 fps with a key frame every second, made once per build tree.
std::string movie() {
    const fs::path path = fs::path(TAVRINO_CLIENT_FIXTURES) / "cpp_sample.mp4";
    // Existence is the whole test, so after a change to the ffmpeg arguments below the old file
    // has to be deleted by hand.
    if (fs::exists(path)) return path.string();
    fs::create_directories(path.parent_path());
    // The process id keeps test processes running at the same time from writing into one file. The
    // name keeps its .mp4 ending because ffmpeg chooses the container by it.
    const std::string partial = (path.parent_path() / (std::to_string(::getpid()) + ".partial.mp4")).string();
    tc::Child tool({"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                    "testsrc2=size=320x240:rate=25:duration=3", "-c:v", "libx264", "-preset", "veryfast", "-g", "25",
                    "-pix_fmt", "yuv420p", partial},
                   false, true);
    tool.readAllOut();
    if (auto error = tool.failure()) throw std::runtime_error(std::string("ffmpeg: ") + error->what());
    // A rename within one directory is atomic, so another process sees either no movie or a
    // complete one, and a failed ffmpeg run leaves nothing under the final name.
    fs::rename(partial, path);
    return path.string();
}

// Shared by the whole decode and the samples, so that their payloads can be compared byte for
// byte.
const std::vector<std::string> smallRgb = {"--format", "rgb24", "--size", "224x224"};

// The whole decode's frame on screen at `seconds`.
const tc::SampledFrame& shownAt(const tc::Sample& whole, double seconds) {
    // Starts from the first frame, so a moment before every timestamp still has an answer. Frames
    // must be in rising order of pts, as the last one not after the moment wins: at 25 fps, 1.02 s
    // gives the frame at 1.00 s. The small tolerance absorbs rounding in the division. The result
    // points into `whole`, which must outlive it.
    const tc::SampledFrame* shown = &whole.frames.front();
    const auto timescale = whole.header.at("timescale").get<double>();
    for (const tc::SampledFrame& frame : whole.frames)
        if (double(frame.frame.pts) / timescale <= seconds + 1e-9) shown = &frame;
    return *shown;
}

tc::Sample wholeDecode() {
    tc::Decoder in(helper, movie(), smallRgb);
    tc::Sample whole{in.header(), {}};
    // One buffer serves every frame; push_back stores a copy of it, so the next read does not
    // change frames already kept.
    std::vector<uint8_t> payload(in.frameBytes());
    while (auto frame = in.next(payload)) whole.frames.push_back({*frame, payload});
    in.finish();
    return whole;
}

TEST(CppSample, MomentsGiveThePicturesShownThenInTheOrderAsked) {
    const tc::Sample whole = wholeDecode();
    // Out of order, with 2.3 asked twice, the very start, and 2.99, which lies after the last
    // frame's start at 2.96 s. A sampler that sorted the moments or dropped the repeat would fail
    // on the count or on a pts.
    const std::vector<double> times = {2.3, 0.5, 2.3, 2.99, 0.0, 1.02};
    const tc::Sample got = tc::sample(helper, movie(), tc::Moments::at(times), smallRgb);
    EXPECT_EQ(224, got.header.at("width"));
    ASSERT_EQ(times.size(), got.frames.size());
    for (size_t n = 0; n < times.size(); ++n) {
        const tc::SampledFrame& expected = shownAt(whole, times[n]);
        EXPECT_EQ(expected.frame.pts, got.frames[n].frame.pts) << times[n];
        EXPECT_EQ(expected.frame.duration, got.frames[n].frame.duration) << times[n];
        // Compared inside EXPECT_TRUE so that a mismatch does not print two payloads of 224 * 224
        // * 3 = 150528 bytes.
        EXPECT_TRUE(expected.payload == got.frames[n].payload) << times[n];
    }

    // Three moments spread over 3 s are the middles of three equal parts: 0.5, 1.5 and 2.5 s.
    const tc::Sample parts = tc::sample(helper, movie(), tc::Moments::spread(3), smallRgb);
    ASSERT_EQ(3u, parts.frames.size());
    for (size_t n = 0; n < 3; ++n) EXPECT_EQ(shownAt(whole, 0.5 + double(n)).frame.pts, parts.frames[n].frame.pts);
}

TEST(CppSample, KeyFramesAndRefusals) {
    // The key frame at or before the moment is taken, not the nearest: 2.5 s gives the one at 2 s,
    // and 0.96 s gives the one at 0 although the next is just 0.04 s away.
    const tc::Sample keys = tc::sample(helper, movie(), tc::Moments::at({2.5, 0.96}), {"--key-frames"});
    ASSERT_EQ(2u, keys.frames.size());
    const auto timescale = keys.header.at("timescale").get<int64_t>();
    EXPECT_EQ(2 * timescale, keys.frames[0].frame.pts);
    EXPECT_EQ(0, keys.frames[1].frame.pts);

    try {
        // One moment outside the video refuses the whole call, even though 1 s could have been
        // answered.
        tc::sample(helper, movie(), tc::Moments::at({1, 7}));
        FAIL() << "a moment past the end was taken";
    } catch (const tc::HelperError& error) {
        EXPECT_EQ(std::string("moment 7 is outside the video, which runs from 0 to 3 s"), error.what());
        EXPECT_EQ(1, error.exitStatus());
    }
    // An empty list is a valid request with no frames, not an error.
    EXPECT_TRUE(tc::sample(helper, movie(), tc::Moments::at({})).frames.empty());
}

}  // namespace
