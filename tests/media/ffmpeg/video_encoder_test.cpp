// The encoders as a crash-safe writer sets them up: bounded in the pictures they take
// in before they give out the first, since a picture inside the encoder dies with the
// process.

#include "media/ffmpeg/video_encoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "media/ffmpeg/errors.h"
#include "media/pixel_formats.h"
#include "media/video_codecs.h"

namespace tavrino::media::ffmpeg {
namespace {

// Pictures taken in before the first packet comes out, at most `limit`.
int64_t picturesBeforeTheFirstPacket(VideoEncoder& encoder, int width, int height, int64_t limit) {
    const Frame picture = allocateFrame();
    picture->format = AV_PIX_FMT_NV12;
    picture->width = width;
    picture->height = height;
    EXPECT_EQ(av_frame_get_buffer(picture.get(), 0), 0);
    std::mt19937 noise(7);
    bool packet = false;
    const PacketSink sink = [&packet](AVPacket&) { packet = true; };
    for (int64_t sent = 0; sent <= limit; ++sent) {
        // Changing noise, so that no encoder can skip a picture as a repeat.
        for (int plane = 0; plane < 2; ++plane)
            for (int row = 0; row < (plane == 0 ? height : height / 2); ++row)
                for (int column = 0; column < width; ++column)
                    picture->data[plane][row * picture->linesize[plane] + column] = static_cast<uint8_t>(noise());
        encoder.encode(*picture, sent, sink);
        if (packet) return sent;
    }
    return limit + 1;
}

TEST(VideoEncoder, HoldsNoMorePicturesThanABoundLeaves) {
    installQuietLogging();
    // 0.75 s at 25 fps is 18 pictures, fewer than VP9's and AV1's own settings hold; at
    // 8 fps it is 6, which takes the encoders' shortest look-aheads (AV1's last step
    // still holds 8).
    for (const double rate : {25.0, 8.0}) {
        for (const char* name : {"h264", "hevc", "vp9", "av1"}) {
            SCOPED_TRACE(std::string(name) + " at " + std::to_string(rate));
            const VideoCodec& row = *videoCodecNamed(name);
            VideoSettings settings;
            settings.codec = row.type;
            settings.width = 64;
            settings.height = 64;
            settings.compression.quality = defaultQuality;
            settings.compression.expectedSourceFrameRate = rate;
            settings.compression.longestHold = 0.75;
            VideoEncoder encoder(settings, pixel_format::nv12VideoRange, 25);
            const HoldingPlan plan = holdingPlan(row, 0.75, rate, std::thread::hardware_concurrency());
            EXPECT_LE(plan.pictures, rate == 25 ? 18 : 8);
            EXPECT_LE(picturesBeforeTheFirstPacket(encoder, 64, 64, 40), plan.pictures);
        }
    }
}

}  // namespace
}  // namespace tavrino::media::ffmpeg
