// Whole commands over a system-call seam that interrupts every third call and moves
// only a few bytes at a time: decode must write, and encode read, exactly the same bytes
// as over well-behaved calls. And a descriptor that fails half-way stops the command
// with the system's reason after the bytes already moved.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/arguments.h"
#include "base/helper_error.h"
#include "base/system_calls.h"
#include "cli/constants.h"
#include "commands/decode/decode_command.h"
#include "support/descriptor_redirect.h"
#include "commands/encode/encode_command.h"
#include "support/frame_stream.h"
#include "media/media_services.h"
#include "media/platform_error.h"
#include "support/fake_reading.h"
#include "support/fake_writing.h"
#include "support/fixtures.h"
#include "support/temp_dir.h"

namespace tavrino {
namespace {

// The seam takes plain functions, so what they do and see lives here. Standard output is
// collected rather than written, so that a failing assertion cannot land in it.
struct Seam {
    bool flaky = false;
    unsigned calls = 0;
    std::string out;
    int failWith = 0;      // errno of every call once `failAfter` bytes have moved
    size_t failAfter = 0;
    size_t moved = 0;      // bytes read or written on descriptors 0 and 1
};
Seam seam;

/// How much of `count` a call moves: everything on a steady seam, a cycle of small and
/// odd amounts on a flaky one.
size_t piece(size_t count) {
    static const size_t pieces[] = {1, 7, 4093, 2, 65536};
    return seam.flaky ? std::min(count, pieces[seam.calls % 5]) : count;
}

/// True (with errno set) when this call must fail.
bool failNow() {
    ++seam.calls;
    if (seam.flaky && seam.calls % 3 == 0) {
        errno = EINTR;
        return true;
    }
    if (seam.failWith != 0 && seam.moved >= seam.failAfter) {
        errno = seam.failWith;
        return true;
    }
    return false;
}

ssize_t seamRead(int descriptor, void* buffer, size_t count) {
    if (failNow()) return -1;
    const ssize_t got = ::read(descriptor, buffer, piece(count));
    if (got > 0 && descriptor == 0) seam.moved += size_t(got);
    return got;
}

ssize_t seamWrite(int descriptor, const void* buffer, size_t count) {
    if (failNow()) return -1;
    const size_t n = piece(count);
    if (descriptor != 1) return ::write(descriptor, buffer, n);
    seam.out.append(static_cast<const char*>(buffer), n);
    seam.moved += n;
    return static_cast<ssize_t>(n);
}

const SystemCalls seamCalls{seamRead, seamWrite};

struct Outcome {
    std::string out;
    std::optional<std::string> error;
};

template <typename Run>
Outcome overSeam(Seam setting, Run run) {
    seam = std::move(setting);
    Outcome outcome;
    {
        ScopedSystemCalls calls(seamCalls);
        try {
            run();
        } catch (const HelperError& error) {
            outcome.error = error.description();
        } catch (const media::PlatformError& error) {
            outcome.error = error.description();
        }
    }
    outcome.out = seam.out;
    return outcome;
}

Seam flakySeam() {
    Seam setting;
    setting.flaky = true;
    return setting;
}

TEST(SeamFault, DecodeWritesTheSameStreamAndWavOverShortAndInterruptedWrites) {
    buildConstants();
    test::TempDir directory;
    // The same WAV path both times, since the stream header names it.
    const std::string wav = directory.file("sound.wav");
    const auto decodeWithAudio = [&] {
        decode(Arguments::parse({test::fixture("h264_aac.mp4"), "--max-frames", "4", "--audio", wav}),
               media::systemMediaServices());
    };
    const Outcome steady = overSeam({}, decodeWithAudio);
    ASSERT_FALSE(steady.error) << *steady.error;
    const std::string steadyWav = test::readFile(wav);
    EXPECT_GT(steadyWav.size(), 44u);
    const Outcome flaky = overSeam(flakySeam(), decodeWithAudio);
    ASSERT_FALSE(flaky.error) << *flaky.error;
    EXPECT_GT(seam.calls, 300u);
    EXPECT_TRUE(flaky.out == steady.out) << flaky.out.size() << " bytes against " << steady.out.size();
    EXPECT_TRUE(test::readFile(wav) == steadyWav);

    // A device that fills up in the middle of the frames: the bytes before stay written.
    Seam full = flakySeam();
    full.failWith = ENOSPC;
    full.failAfter = 50000;
    const Outcome stopped = overSeam(full, decodeWithAudio);
    EXPECT_EQ(stopped.error, "write failed: No space left on device");
    EXPECT_GE(stopped.out.size(), 50000u);
    EXPECT_LT(stopped.out.size(), steady.out.size());
    EXPECT_TRUE(steady.out.compare(0, stopped.out.size(), stopped.out) == 0);
}

// Four 4x2 NV12 frames with their own times.
std::string fourFrames() {
    std::string input = test::headerLine(4, 2, {{"timescale", 600}});
    for (int i = 0; i < 4; ++i) input += test::frameBytes(100 + 20 * i, 20, test::patternPayload(12, uint32_t(i)));
    return input;
}

struct EncodeRun {
    Outcome outcome;
    std::shared_ptr<test::FakeWriter> writer = std::make_shared<test::FakeWriter>();
};

/// encode with the fake writer, `input` on standard input; the report names `output`.
EncodeRun encodeOverSeam(Seam setting, const std::string& input, const std::string& output) {
    EncodeRun run;
    test::FakeMediaServices services;
    test::useWriter(services, run.writer);
    test::DescriptorRedirect in(0, input);
    run.outcome = overSeam(std::move(setting), [&] {
        encode(Arguments::parse({"--output", output, "--codec", "h264"}), services);
    });
    return run;
}

TEST(SeamFault, EncodeReadsTheSameFramesOverShortAndInterruptedReads) {
    test::TempDir directory;
    const std::string output = directory.file("movie.mp4");
    const EncodeRun steady = encodeOverSeam({}, fourFrames(), output);
    ASSERT_FALSE(steady.outcome.error) << *steady.outcome.error;
    const EncodeRun flaky = encodeOverSeam(flakySeam(), fourFrames(), output);
    ASSERT_FALSE(flaky.outcome.error) << *flaky.outcome.error;
    EXPECT_EQ(flaky.outcome.out, steady.outcome.out);
    ASSERT_EQ(steady.writer->payloads.size(), 4u);
    EXPECT_EQ(flaky.writer->payloads, steady.writer->payloads);
    ASSERT_EQ(flaky.writer->frameTimes.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(media::compare(flaky.writer->frameTimes[i], steady.writer->frameTimes[i]), 0);
    }

    // Standard input failing at the third frame's payload (the last two frames are 28
    // bytes each, the payload follows a 16-byte header): the two frames before it are in
    // the movie and the command reports the system's reason.
    Seam broken;
    broken.failWith = EIO;
    broken.failAfter = fourFrames().size() - 28 - 12;
    const EncodeRun stopped = encodeOverSeam(broken, fourFrames(), output);
    EXPECT_EQ(stopped.outcome.error, "read failed: Input/output error");
    EXPECT_EQ(stopped.writer->payloads.size(), 2u);
    EXPECT_EQ(stopped.outcome.out, "");
}

}  // namespace
}  // namespace tavrino
