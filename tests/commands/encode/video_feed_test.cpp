/*
 * Steps a VideoFeed by hand against a fake writer, with descriptor 0 redirected to bytes built in
 * the test, and checks the frames, times and errors that come out. The feed is constructed with
 * the first frame's header already taken, so every input starts with a bare payload and only later
 * frames bring a header of their own. A step either appends one frame or ends the feed, and an
 * error ends it just as the end of input does: endVideo is called once and the error is kept. The
 * redirect has to be in place before the first step, because the step is what reads the input.
 */
#include "commands/encode/video_feed.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/helper_error.h"
#include "support/descriptor_redirect.h"
#include "support/frame_stream.h"
#include "media/movie_writer.h"
#include "support/fake_writing.h"

namespace tavrino {
namespace {

using test::DescriptorRedirect;
using test::FakeWriter;
using test::frameBytes;
using test::patternPayload;

// 8 luma bytes and 4 chroma bytes. This holds for one-byte samples only; p010le needs twice as
// much, so the fixture asks the layout for the size instead of using this constant.
constexpr size_t payloadSize4x2 = 12;  // 4x2 luma, one row of 2 Cb/Cr pairs

// An fps of 0 stands for a stream that states no rate. At the default timescale a frame at 25 fps
// lasts exactly 600 / 25 = 24 ticks, which keeps the expected times whole.
EncodeHeader header4x2(double fps = 0, int32_t timescale = 600, const std::string& format = "nv12") {
    EncodeHeader header;
    header.width = 4;
    header.height = 2;
    header.layout = PixelLayout::forStream(format, false);
    header.timescale = timescale;
    header.fps = fps;
    return header;
}

// Steps the feed until it has ended.
void runToEnd(VideoFeed& feed) {
    while (!feed.finished()) feed.step();
}

// A feed whose first frame starts at tick 100 and lasts 10, so it ends at 110 and a following
// frame at 110 joins it without a gap. Tests install their input after building this, so
// construction must not read anything.
struct FeedFixture {
    explicit FeedFixture(EncodeHeader header = header4x2(), std::string codec = "h264")
        : writer(std::make_shared<FakeWriter>()) {
        // The feed compares the buffer's size with the frame's, so the pool has to be set up from
        // the same header or the first step fails.
        writer->pool->attributes = {header.layout.fourCC, header.width, header.height};
        firstPayload = patternPayload(header.layout.payloadSize(header.width, header.height), 1);
        feed = std::make_unique<VideoFeed>(header, *writer, std::move(codec),
                                           FrameHeader(100, 10, uint32_t(firstPayload.size())));
    }

    // Declared before the feed, and so destroyed after it, because the feed is given a reference
    // to this writer.
    std::shared_ptr<FakeWriter> writer;
    std::vector<uint8_t> firstPayload;
    std::unique_ptr<VideoFeed> feed;
};

TEST(VideoFeed, AppendsEveryFrameAtItsOwnTimeUntilTheCleanEndOfInput) {
    FeedFixture f;
    const auto second = patternPayload(payloadSize4x2, 2);
    const auto third = patternPayload(payloadSize4x2, 3);
    // The first frame's header was taken by the command; its payload comes first here.
    std::string input(f.firstPayload.begin(), f.firstPayload.end());
    // The gap from 120 to 135 and the last frame's duration of 0 show that start times come from
    // each header and are not added up from durations.
    input += frameBytes(110, 10, second) + frameBytes(135, 0, third);
    DescriptorRedirect stdinFile(0, input);

    runToEnd(*f.feed);

    EXPECT_FALSE(f.feed->error().has_value());
    EXPECT_EQ(f.feed->frames(), 3);
    const FakeWriter& writer = *f.writer;
    ASSERT_EQ(writer.frameTimes.size(), 3u);
    EXPECT_EQ(writer.frameTimes[0].value, 100);
    EXPECT_EQ(writer.frameTimes[1].value, 110);
    EXPECT_EQ(writer.frameTimes[2].value, 135);
    EXPECT_EQ(writer.frameTimes[2].timescale, 600);
    EXPECT_EQ(writer.payloads[0], f.firstPayload);
    EXPECT_EQ(writer.payloads[1], second);
    EXPECT_EQ(writer.payloads[2], third);
    // One buffer for each frame, locked and unlocked once: the feed must not write into a buffer
    // it has already handed over.
    ASSERT_EQ(writer.pool->buffers.size(), 3u);
    for (const auto& buffer : writer.pool->buffers) {
        EXPECT_EQ(buffer->locks, 1);
        EXPECT_EQ(buffer->unlocks, 1);
        EXPECT_EQ(buffer->mismatchedUnlocks, 0);
        EXPECT_EQ(buffer->lockFlags.size(), 0u);
    }
    // Duration 0 without fps: the last frame ends where it starts.
    EXPECT_EQ(media::compare(f.feed->lastEnd(), media::Time::make(135, 600)), 0);
    // Appended frames are recorded in frameTimes and payloads, not in calls, so this single entry
    // means that the video was ended exactly once.
    EXPECT_EQ(writer.calls, std::vector<std::string>{"endVideo"});

    // Ended: later steps change nothing.
    f.feed->step();
    EXPECT_EQ(writer.calls, std::vector<std::string>{"endVideo"});
    EXPECT_EQ(f.feed->frames(), 3);
}

TEST(VideoFeed, EachStepReadsAndAppendsOneFrameAndMovesItsPosition) {
    FeedFixture f;
    std::string input(f.firstPayload.begin(), f.firstPayload.end());
    const std::string second = frameBytes(110, 10, patternPayload(payloadSize4x2, 2));
    input += second;
    DescriptorRedirect stdinFile(0, input);

    // Before any frame the feed stands at the first frame's time.
    EXPECT_EQ(media::compare(f.feed->position(), media::Time::make(100, 600)), 0);
    f.feed->step();
    EXPECT_EQ(f.feed->frames(), 1);
    // The second frame is still unread, header included: a step does not read ahead of the frame
    // it appends.
    EXPECT_EQ(stdinFile.remaining(), off_t(second.size()));
    // The position is now the end of the appended frame, 100 + 10, and no longer its start. After
    // the second frame it is 110 + 10 = 120.
    EXPECT_EQ(media::compare(f.feed->position(), media::Time::make(110, 600)), 0);
    f.feed->step();
    EXPECT_EQ(f.feed->frames(), 2);
    EXPECT_EQ(media::compare(f.feed->position(), media::Time::make(120, 600)), 0);
    // Running out of input is noticed only when the next header is asked for, so two frames take
    // three steps and the feed is not finished after the second.
    EXPECT_FALSE(f.feed->finished());
    f.feed->step();  // the clean end of input
    EXPECT_TRUE(f.feed->finished());
    EXPECT_FALSE(f.feed->error().has_value());
    EXPECT_EQ(f.writer->calls, std::vector<std::string>{"endVideo"});
}

// A luma row is 4 bytes in nv12 and 8 in p010le, so both strides leave padding in either format.
// They also differ from each other, so using one plane's stride for the other would put rows in
// the wrong place.
TEST(VideoFeed, CopiesPaddedRowsAtTheDestinationStride) {
    for (const std::string format : {"nv12", "p010le"}) {
        SCOPED_TRACE(format);
        FeedFixture f(header4x2(0, 600, format));
        f.writer->pool->lumaBytesPerRow = 24;
        f.writer->pool->chromaBytesPerRow = 20;
        DescriptorRedirect stdinFile(0, std::string(f.firstPayload.begin(), f.firstPayload.end()));

        runToEnd(*f.feed);

        ASSERT_FALSE(f.feed->error().has_value()) << f.feed->error()->what();
        ASSERT_EQ(f.writer->payloads.size(), 1u);
        EXPECT_EQ(f.writer->payloads[0], f.firstPayload);
        // Bytes past each row stay as the pool gave them.
        const auto& buffer = *f.writer->pool->buffers[0];
        for (size_t plane = 0; plane < 2; ++plane) {
            for (size_t row = 0; row < buffer.rows(plane); ++row) {
                // For nv12 luma this walks bytes 4 to 23 of each row. A copy of whole strides
                // instead of row bytes would overwrite them.
                for (size_t byte = buffer.rowBytes(plane); byte < buffer.rowStride[plane]; ++byte) {
                    EXPECT_EQ(buffer.planes[plane][row * buffer.rowStride[plane] + byte],
                              test::MemoryPixelBuffer::paddingByte);
                }
            }
        }
    }
}

// The end is the start plus the duration when that is positive, else plus one frame at the stated
// rate, else the start itself. A negative duration counts as none: -3 at 25 fps ends at 100 + 24 =
// 124, not at 97.
TEST(VideoFeed, LastEndUsesTheFrameRateWhenAFrameHasNoDuration) {
    struct Case {
        double fps;
        int32_t timescale;
        int32_t duration;
        int64_t expectedEnd;
    };
    const std::vector<Case> cases = {
        {25, 600, 0, 100 + 24},  // 1/25 s at timescale 600
        {25, 600, -3, 100 + 24},
        {0, 600, 0, 100},
        {25, 600, 7, 107},  // a positive duration wins over the rate
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.duration);
        auto writer = std::make_shared<FakeWriter>();
        const EncodeHeader header = header4x2(c.fps, c.timescale);
        writer->pool->attributes = {header.layout.fourCC, 4, 2};
        VideoFeed feed(header, *writer, "h264", FrameHeader(100, c.duration, payloadSize4x2));
        const auto payload = patternPayload(payloadSize4x2, 9);
        DescriptorRedirect stdinFile(0, std::string(payload.begin(), payload.end()));
        runToEnd(feed);
        EXPECT_EQ(media::compare(feed.lastEnd(), media::Time::make(c.expectedEnd, c.timescale)), 0)
            << feed.lastEnd().value << "/" << feed.lastEnd().timescale;
    }
}

// Every failure takes the same path: the message is stored, the frames appended so far stay
// counted, and the video is ended once. An append failure names the codec in capitals and falls
// back to "unknown error" when the writer gives no reason.
TEST(VideoFeed, StoresTheFirstFailureAndFinishes) {
    struct Case {
        std::string name;
        // Null leaves the fake writer as the fixture made it, for the cases where the input itself
        // is at fault.
        std::function<void(FakeWriter&)> script;
        std::string codec;
        std::function<std::string(const std::vector<uint8_t>& first)> input;
        std::string message;
        // Frames are numbered from 0, so this is also the number of the frame that fails: after
        // one good frame the message speaks of frame 1.
        int64_t framesBefore;
    };
    const auto whole = [](const std::vector<uint8_t>& first) { return std::string(first.begin(), first.end()); };
    const auto twoMore = [](const std::vector<uint8_t>& first) {
        return std::string(first.begin(), first.end()) + frameBytes(110, 10, patternPayload(payloadSize4x2, 2)) +
               frameBytes(120, 10, patternPayload(payloadSize4x2, 3));
    };
    const std::vector<Case> cases = {
        {"length", nullptr, "h264",
         [](const std::vector<uint8_t>& first) {
             return std::string(first.begin(), first.end()) + frameBytes(110, 10, patternPayload(13, 2));
         },
         "frame 1 has 13 bytes, expected 12", 1},
        {"truncated payload", nullptr, "h264",
         [](const std::vector<uint8_t>& first) {
             // The cut leaves the 16 header bytes and 5 of the 12 payload bytes, so the header is
             // accepted and the payload read comes up short.
             return std::string(first.begin(), first.end()) + frameBytes(110, 10, patternPayload(12, 2)) +
                    frameBytes(120, 10, patternPayload(12, 3)).substr(0, 16 + 5);
         },
         "truncated frame 2", 2},
        {"truncated header", nullptr, "h264",
         [](const std::vector<uint8_t>& first) {
             // Half a header. Input may end cleanly only between frames; once some header bytes
             // have come, the end is an error.
             return std::string(first.begin(), first.end()) + frameBytes(110, 10, {}).substr(0, 8);
         },
         "truncated frame header", 1},
        {"no pool", [](FakeWriter& w) { w.pool = nullptr; }, "h264", whole, "no pixel buffer pool", 0},
        {"pool gives nothing", [](FakeWriter& w) { w.pool->exhausted = true; }, "h264", whole,
         "cannot allocate a pixel buffer", 0},
        {"missing plane", [](FakeWriter& w) { w.pool->missingPlane = 1; }, "h264", whole,
         "pixel buffer has no plane 1", 0},
        {"narrow rows", [](FakeWriter& w) { w.pool->attributes.width = 2; }, "h264", whole,
         "pixel buffer is 2x2, frames are 4x2", 0},
        {"append refused", [](FakeWriter& w) { w.refuseFrameAt = 1; w.refusal = "boom"; }, "h264",
         twoMore, "H264 encode failed: boom", 1},
        {"append refused silently", [](FakeWriter& w) { w.refuseFrameAt = 0; w.refusal = ""; },
         "hevc", twoMore, "HEVC encode failed: unknown error", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FeedFixture f(header4x2(), c.codec);
        // The feed already exists here, so the pool must be fetched from the writer while
        // stepping; a pool remembered at construction would miss these changes.
        if (c.script) c.script(*f.writer);
        DescriptorRedirect stdinFile(0, c.input(f.firstPayload));

        runToEnd(*f.feed);

        ASSERT_TRUE(f.feed->error().has_value());
        EXPECT_EQ(f.feed->error()->description(), c.message);
        EXPECT_EQ(f.feed->frames(), c.framesBefore);
        EXPECT_EQ(f.writer->calls, std::vector<std::string>{"endVideo"});
        // One case takes the pool away, and then there are no buffers to look at. In the others a
        // failure must not leave a buffer locked.
        for (const auto& buffer : f.writer->pool ? f.writer->pool->buffers
                                                 : std::vector<std::shared_ptr<test::MemoryPixelBuffer>>{}) {
            EXPECT_EQ(buffer->locks, buffer->unlocks);
        }
        f.feed->step();
        EXPECT_EQ(f.writer->calls, std::vector<std::string>{"endVideo"});
    }
}

// The length is checked against the layout before the payload is read, so a wrong length in a
// header never decides how much is read. All 13 bytes are still there afterwards.
TEST(VideoFeed, ALengthMismatchLeavesThePayloadUnread) {
    auto writer = std::make_shared<FakeWriter>();
    VideoFeed feed(header4x2(), *writer, "h264", FrameHeader(0, 1, payloadSize4x2 + 1));
    DescriptorRedirect stdinFile(0, std::string(payloadSize4x2 + 1, '\x10'));

    runToEnd(feed);

    EXPECT_EQ(feed.error()->description(), "frame 0 has 13 bytes, expected 12");
    EXPECT_EQ(stdinFile.remaining(), off_t(payloadSize4x2 + 1));
}

TEST(VideoFeed, ADestinationRowShorterThanTheFrameRowFailsTheFrame) {
    // The pool claims 4-pixel rows but its buffer has a narrower stride than the frame.
    FeedFixture f;
    auto narrow = std::make_shared<test::MemoryPixelBuffer>(f.writer->pool->attributes.pixelFormat, 4, 2);
    // The buffer still reports 4x2 and passes the size check, so only the check of each plane's
    // stride can stop this. Copying 4-byte rows at a stride of 2 would make them overlap.
    narrow->rowStride[0] = 2;
    f.writer->pool->given = narrow;
    DescriptorRedirect stdinFile(0, std::string(f.firstPayload.begin(), f.firstPayload.end()));

    runToEnd(*f.feed);

    EXPECT_EQ(f.feed->error()->description(), "pixel buffer plane 0 has 2 bytes per row, frames need 4");
    // The counts must match on this early exit too, whether or not the buffer had been locked by
    // then.
    EXPECT_EQ(narrow->locks, narrow->unlocks);
}

}  // namespace
}  // namespace tavrino
