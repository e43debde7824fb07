// Every sample of a picture lands where a viewer of the turned or mirrored picture
// expects it, in every plane of the layouts decoders deliver.

#include "media/ffmpeg/picture_orienter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace tavrino::media::ffmpeg {
namespace {

// Where destination position (x, y) of a plane of w x h (before turning) comes from,
// written out per orientation rather than derived from the matrix.
struct Orientation {
    const char* name;
    AffineTransform matrix;
    bool turned;
    std::function<std::pair<int, int>(int x, int y, int w, int h)> source;
};

// The translations are all zero, so the first four numbers alone have to settle the result.
// Clockwise on a 13 x 7 plane, destination (0, 0) comes from (0, 6), the bottom left corner, and
// (6, 12) from (12, 0), the top right.
const Orientation orientations[] = {
    {"clockwise", {0, 1, -1, 0, 0, 0}, true, [](int x, int y, int, int h) { return std::pair{y, h - 1 - x}; }},
    {"half", {-1, 0, 0, -1, 0, 0}, false, [](int x, int y, int w, int h) { return std::pair{w - 1 - x, h - 1 - y}; }},
    {"anticlockwise", {0, -1, 1, 0, 0, 0}, true, [](int x, int y, int w, int) { return std::pair{w - 1 - y, x}; }},
    {"mirror", {-1, 0, 0, 1, 0, 0}, false, [](int x, int y, int w, int) { return std::pair{w - 1 - x, y}; }},
    {"mirror then clockwise", {0, -1, -1, 0, 0, 0}, true,
     [](int x, int y, int w, int h) { return std::pair{w - 1 - y, h - 1 - x}; }},
    {"upside down", {1, 0, 0, -1, 0, 0}, false, [](int x, int y, int, int h) { return std::pair{x, h - 1 - y}; }},
};

// Plane, row and byte each move the value by a step of their own, so that a swapped plane, row or
// column shows: plane 1, row 2, byte 3 holds 97 + 62 + 21 = 180.
Frame patternPicture(AVPixelFormat format, int width, int height) {
    Frame picture = allocateFrame();
    picture->format = format;
    picture->width = width;
    picture->height = height;
    // Format and size have to be set by now, since the buffers are sized from them. Alignment 0
    // leaves the row length to FFmpeg, so linesize may exceed the picture's own bytes.
    EXPECT_EQ(av_frame_get_buffer(picture.get(), 0), 0);
    // Every byte its own value (mod 251), so any misplaced sample shows.
    for (int plane = 0; plane < 4 && picture->data[plane]; ++plane)
        for (int row = 0; row < height; ++row)
            for (int byte = 0; byte < picture->linesize[plane]; ++byte)
                picture->data[plane][row * picture->linesize[plane] + byte] =
                    static_cast<uint8_t>((plane * 97 + row * 31 + byte * 7) % 251);
    return picture;
}

TEST(PictureOrienter, MovesEverySampleOfEveryPlane) {
    struct Layout {
        AVPixelFormat format;
        // Zero ends the list of planes. Interleaved chroma counts as one position, so the second
        // plane of NV12 moves two bytes together and that of P010 four.
        int bytes[3];  // per position, per plane
        int shift;     // chroma subsampling of planes 1 and 2
    };
    const Layout layouts[] = {
        {AV_PIX_FMT_YUV420P, {1, 1, 1}, 1},   {AV_PIX_FMT_NV12, {1, 2, 0}, 1},     {AV_PIX_FMT_P010LE, {2, 4, 0}, 1},
        {AV_PIX_FMT_YUV444P10LE, {2, 2, 2}, 0}, {AV_PIX_FMT_RGB24, {3, 0, 0}, 0}, {AV_PIX_FMT_RGB48LE, {6, 0, 0}, 0},
        {AV_PIX_FMT_BGRA, {4, 0, 0}, 0},
    };
    for (const Layout& layout : layouts) {
        // Both sides are odd, so that halved chroma has to round up, and unequal, so that width
        // and height taken for each other show.
        const int width = 13, height = 7;
        const Frame picture = patternPicture(layout.format, width, height);
        for (const Orientation& orientation : orientations) {
            const std::string what = std::string(av_get_pix_fmt_name(layout.format)) + " " + orientation.name;
            PictureOrienter orienter(orientation.matrix);
            const AVFrame& turned = orienter.orient(*picture);
            // These checks stop the test, because the loops below index the turned planes by the
            // expected size and would read outside a smaller picture.
            ASSERT_EQ(turned.format, layout.format) << what;
            ASSERT_EQ(turned.width, orientation.turned ? height : width) << what;
            ASSERT_EQ(turned.height, orientation.turned ? width : height) << what;
            for (int plane = 0; plane < 3 && layout.bytes[plane]; ++plane) {
                const int shift = plane == 0 ? 0 : layout.shift;
                // Rounds up: with shift 1, 13 x 7 gives 7 x 4; with shift 0 the size stays.
                const int w = (width + (1 << shift) - 1) >> shift, h = (height + (1 << shift) - 1) >> shift;
                const int outW = orientation.turned ? h : w, outH = orientation.turned ? w : h;
                const int bytes = layout.bytes[plane];
                for (int y = 0; y < outH; ++y) {
                    for (int x = 0; x < outW; ++x) {
                        // On the 7 x 4 chroma turned clockwise, (3, 5) comes from (5, 0).
                        const auto [sx, sy] = orientation.source(x, y, w, h);
                        // Each picture is walked by its own linesize, since their rows may be
                        // padded differently.
                        const uint8_t* got = turned.data[plane] + y * turned.linesize[plane] + x * bytes;
                        const uint8_t* want = picture->data[plane] + sy * picture->linesize[plane] + sx * bytes;
                        ASSERT_EQ(std::memcmp(got, want, size_t(bytes)), 0)
                            << what << " plane " << plane << " at " << x << "," << y;
                    }
                }
            }
        }
    }
}

// 4:2:2 cannot be turned as it is: it is widened to 4:4:4 of its depth first, the luma
// untouched.
TEST(PictureOrienter, WidensSidewaysSubsampledPicturesFirst) {
    // The pattern fills bytes up to 250, but the high byte of a ten-bit little-endian sample holds
    // only 0 to 3, so the odd bytes are masked before the picture is used.
    const Frame picture = patternPicture(AV_PIX_FMT_YUV422P10LE, 12, 6);
    // Ten-bit samples, so that the converter keeps them.
    for (int row = 0; row < 6; ++row)
        for (int plane = 0; plane < 3; ++plane)
            for (int byte = 1; byte < picture->linesize[plane]; byte += 2) picture->data[plane][row * picture->linesize[plane] + byte] &= 3;
    PictureOrienter orienter(orientations[0].matrix);
    const AVFrame& turned = orienter.orient(*picture);
    EXPECT_EQ(turned.format, AV_PIX_FMT_YUV444P10LE);
    ASSERT_EQ(turned.width, 6);
    ASSERT_EQ(turned.height, 12);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 6; ++x) {
            const auto [sx, sy] = orientations[0].source(x, y, 12, 6);
            // Only luma is compared, two bytes a sample; the chroma is resampled on the way to
            // 4:4:4 and has no source bytes it must equal.
            EXPECT_EQ(std::memcmp(turned.data[0] + y * turned.linesize[0] + 2 * x,
                                  picture->data[0] + sy * picture->linesize[0] + 2 * sx, 2),
                      0)
                << x << "," << y;
        }
}

// A mirrored quarter turn with a translation passes, and so does the default transform; a turn by
// 45 degrees, a shear and a doubling in size do not.
TEST(PictureOrienter, KnowsAQuarterTurn) {
    EXPECT_TRUE(PictureOrienter::isQuarterTurn({0, -1, -1, 0, 5, 5}));
    EXPECT_TRUE(PictureOrienter::isQuarterTurn({}));
    EXPECT_FALSE(PictureOrienter::isQuarterTurn({0.7071, 0.7071, -0.7071, 0.7071, 0, 0}));
    EXPECT_FALSE(PictureOrienter::isQuarterTurn({1, 1, 0, 1, 0, 0}));
    EXPECT_FALSE(PictureOrienter::isQuarterTurn({2, 0, 0, 2, 0, 0}));
}

}  // namespace
}  // namespace tavrino::media::ffmpeg
