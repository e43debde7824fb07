/*
 * Checks how PixelLayout turns a format name and a range flag into a pixel format code, plane
 * geometry and payload size, and which names and picture sizes it refuses. Each test gets its
 * layout from forStream, then compares it with a table of cases worked out by hand. Odd sizes
 * appear throughout because subsampled planes must round up, and the sizes near 2^32 and INT64_MAX
 * test the limit and its arithmetic. The refusals must arrive as HelperError with the exact text.
 */
#include "stream/pixel_layout.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/helper_error.h"
#include "media/pixel_formats.h"

namespace tavrino {
namespace {

TEST(PixelLayout, NamesAndFormatCodes) {
    namespace format = media::pixel_format;
    struct Case {
        std::string name;
        bool fullRange;
        uint32_t fourCC;
        int64_t bytesPerSample;
    };
    for (const Case& c : {Case{"nv12", false, format::nv12VideoRange, 1},
                          Case{"nv12", true, format::nv12FullRange, 1},
                          Case{"p010le", false, format::p010VideoRange, 2},
                          Case{"p010le", true, format::p010FullRange, 2}}) {
        PixelLayout layout = PixelLayout::forStream(c.name, c.fullRange);
        EXPECT_EQ(layout.name, c.name);
        EXPECT_EQ(layout.fourCC, c.fourCC);
        EXPECT_EQ(layout.bytesPerSample, c.bytesPerSample);
    }
    // The loop compares the layout with the named constants, so it would still pass if a constant
    // changed. These literals pin two of the values themselves.
    EXPECT_EQ(format::nv12VideoRange, 875704438u);
    EXPECT_EQ(format::p010FullRange, 2019963440u);
}

// Names must match exactly: a different case, a trailing space, a missing "le" and the empty
// string are all refused.
TEST(PixelLayout, RefusesOtherNames) {
    for (std::string name : {"NV12", "p010", "", "nv12 ", "rgb", "yuv420p10", "gbrpf32"}) {
        try {
            PixelLayout::forStream(name, false);
            // Reached only when forStream accepts the name; without it a missing exception would
            // pass unnoticed.
            ADD_FAILURE() << name;
        } catch (const HelperError& error) {
            // The whole text is compared, including the list of names and its order, so a newly
            // supported format has to be added here too.
            EXPECT_EQ(error.description(),
                      "unsupported frame format " + name +
                          "; use nv12, p010le, rgb24, bgr24, rgba, bgra, rgb48le, gray, yuv420p, yuv422p, "
                          "yuv444p, yuv420p10le, yuv422p10le, yuv444p10le, gbrpf32le");
        }
    }
}

// Chroma holds one pair of samples per 2x2 block, rounded up in both directions. For p010le at 3x3
// luma is 6 bytes x 3 rows = 18, chroma is 2 pairs x 4 bytes x 2 rows = 16, and the payload is 34.
TEST(PixelLayout, PlanesAndPayloadSizes) {
    struct Case {
        std::string name;
        int64_t width, height;
        int64_t lumaRow, lumaRows, chromaRow, chromaRows, payload;
    };
    const Case cases[] = {
        {"nv12", 1920, 1080, 1920, 1080, 1920, 540, 3110400},
        {"p010le", 1920, 1080, 3840, 1080, 3840, 540, 6220800},
        {"nv12", 1279, 719, 1279, 719, 1280, 360, 1380401},
        {"nv12", 1, 1, 1, 1, 2, 1, 3},
        {"p010le", 1, 1, 2, 1, 4, 1, 6},
        {"p010le", 3, 3, 6, 3, 8, 2, 34},
    };
    for (const Case& c : cases) {
        PixelLayout layout = PixelLayout::forStream(c.name, false);
        auto planes = layout.planes(c.width, c.height);
        EXPECT_EQ(planes[0].rowBytes, c.lumaRow);
        EXPECT_EQ(planes[0].rows, c.lumaRows);
        EXPECT_EQ(planes[1].rowBytes, c.chromaRow);
        EXPECT_EQ(planes[1].rows, c.chromaRows);
        EXPECT_EQ(layout.payloadSize(c.width, c.height), c.payload) << c.name << " " << c.width;
        EXPECT_NO_THROW(layout.checkFrameSize(c.width, c.height));
    }
}

// Every plane of every layout, at an odd size where subsampled planes get a last,
// incomplete block of their own.
TEST(PixelLayout, PlanesOfEveryLayout) {
    struct Case {
        std::string name;
        std::vector<PlaneGeometry> planes;  // at 5x3
        bool rgb;
    };
    const Case cases[] = {
        {"nv12", {{5, 3}, {6, 2}}, false},
        {"p010le", {{10, 3}, {12, 2}}, false},
        {"rgb24", {{15, 3}}, true},
        {"bgr24", {{15, 3}}, true},
        {"rgba", {{20, 3}}, true},
        {"bgra", {{20, 3}}, true},
        {"rgb48le", {{30, 3}}, true},
        {"gray", {{5, 3}}, false},
        {"yuv420p", {{5, 3}, {3, 2}, {3, 2}}, false},
        {"yuv422p", {{5, 3}, {3, 3}, {3, 3}}, false},
        {"yuv444p", {{5, 3}, {5, 3}, {5, 3}}, false},
        {"yuv420p10le", {{10, 3}, {6, 2}, {6, 2}}, false},
        {"yuv422p10le", {{10, 3}, {6, 3}, {6, 3}}, false},
        {"yuv444p10le", {{10, 3}, {10, 3}, {10, 3}}, false},
        {"gbrpf32le", {{20, 3}, {20, 3}, {20, 3}}, true},
    };
    // Ties the table to the list of supported formats: adding a format fails here until it has a
    // row above.
    ASSERT_EQ(std::size(cases), media::frameFormats().size());
    for (const Case& c : cases) {
        const PixelLayout layout = PixelLayout::forStream(c.name, false);
        const PlaneGeometries planes = layout.planes(5, 3);
        // Must stop the test on a mismatch, because the loop below indexes both lists with the
        // same plane number.
        ASSERT_EQ(planes.size(), c.planes.size()) << c.name;
        int64_t payload = 0;
        for (size_t plane = 0; plane < planes.size(); ++plane) {
            EXPECT_EQ(planes[plane].rowBytes, c.planes[plane].rowBytes) << c.name << " plane " << plane;
            EXPECT_EQ(planes[plane].rows, c.planes[plane].rows) << c.name << " plane " << plane;
            // Summed from the expected table rather than from the layout, so payloadSize is
            // checked independently of planes(). For yuv420p this gives 15 + 6 + 6 = 27.
            payload += c.planes[plane].rowBytes * c.planes[plane].rows;
        }
        EXPECT_EQ(layout.payloadSize(5, 3), payload) << c.name;
        EXPECT_EQ(layout.isRgb(), c.rgb) << c.name;
        // RGB has one code for both ranges; YUV and gray two, and no code is shared.
        EXPECT_EQ(layout.fourCC == PixelLayout::forStream(c.name, true).fourCC, c.rgb) << c.name;
        // The code must lead back to the format it came from.
        EXPECT_EQ(media::frameFormatWithCode(layout.fourCC), layout.format) << c.name;
    }
}

TEST(PixelLayout, FrameSizeLimit) {
    PixelLayout nv12 = PixelLayout::forStream("nv12", false);
    PixelLayout p010 = PixelLayout::forStream("p010le", false);
    // 65536 x 43690 nv12 is 4294901760 bytes, the largest such picture under 2^32.
    EXPECT_NO_THROW(nv12.checkFrameSize(65536, 43690));
    EXPECT_EQ(nv12.payloadSize(65536, 43690), 4294901760);
    struct Case {
        const PixelLayout& layout;
        int64_t width, height;
        std::string message;
    };
    // One more row than the largest nv12 picture gives 65536 x (43691 + 21846) = 4295032832 bytes,
    // just over 2^32. The last three cases would overflow 64-bit arithmetic: INT64_MAX + 1 when
    // rounding chroma up, 2^62 x 2 bytes per sample, and 2^32 x 2^32, which wraps to 0 and would
    // look small.
    const Case cases[] = {
        {nv12, 65536, 43691, "frame size 65536x43691 is too large for the frame stream"},
        {p010, 65536, 21846, "frame size 65536x21846 is too large for the frame stream"},
        {nv12, INT64_MAX, 1, "frame size 9223372036854775807x1 is too large for the frame stream"},
        {p010, 4611686018427387904, 1,
         "frame size 4611686018427387904x1 is too large for the frame stream"},
        {nv12, 4294967296, 4294967296,
         "frame size 4294967296x4294967296 is too large for the frame stream"},
    };
    for (const Case& c : cases) {
        try {
            c.layout.checkFrameSize(c.width, c.height);
            ADD_FAILURE() << c.message;
        } catch (const HelperError& error) {
            EXPECT_EQ(error.description(), c.message);
        }
    }
}

}  // namespace
}  // namespace tavrino
