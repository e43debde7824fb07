/*
 * Checks the arithmetic behind --size and --upright without decoding a picture. A size text is
 * parsed into a request, the request and the stored shape give the output sides and pixel shape,
 * and a quarter turn swaps both. The expected values follow one rule: the picture keeps its
 * display shape, so whatever the output sides change is made up for in the pixel aspect. Refusals
 * are HelperErrors, compared by their exact text where a message is expected.
 */
#include "commands/decode/picture_geometry.h"

#include <gtest/gtest.h>

#include <string>

#include "base/helper_error.h"
#include "commands/inspect/asset_inspection.h"

namespace tavrino {
namespace {

// Gives the message of the refusal, or an empty string when the text is accepted, so an accepted
// text fails the comparison with the expected message.
std::string refusal(const std::string& text) {
    try {
        parseSizeRequest(text);
    } catch (const HelperError& error) {
        return error.what();
    }
    return "";
}

TEST(PictureGeometry, ReadsTheThreeSizeForms) {
    struct Case {
        std::string text;
        int64_t width, height;
    };
    // A side of 0 in the request means that it was left out and is to be derived. Both limits, 1
    // and 16384, are themselves allowed, and leading zeros do not change the number.
    for (const Case& c : {Case{"1280x720", 1280, 720}, Case{"1280x", 1280, 0}, Case{"x720", 0, 720},
                          Case{"1x16384", 1, 16384}, Case{"007x9", 7, 9}}) {
        const SizeRequest request = parseSizeRequest(c.text);
        EXPECT_EQ(request.width, c.width) << c.text;
        EXPECT_EQ(request.height, c.height) << c.text;
    }
}

TEST(PictureGeometry, RefusesSizesThatAreNoSize) {
    const std::string syntax = "--size expects <W>x<H>, <W>x or x<H>";
    const std::string range = "--size sides must be 1 to 16384 pixels";
    struct Case {
        std::string text, message;
    };
    // A typed zero is a range error, so it can't be taken for the 0 that marks a side left out.
    // The long run of nines doesn't fit in 64 bits and still has to be reported as out of range,
    // not as bad syntax.
    for (const Case& c : {Case{"", syntax}, Case{"x", syntax}, Case{"1280", syntax}, Case{"1280*720", syntax},
                          Case{"-2x4", syntax}, Case{"+2x4", syntax}, Case{" 2x4", syntax}, Case{"2x4x", syntax},
                          Case{"1280X720", syntax}, Case{"1.5x2", syntax}, Case{"0x720", range}, Case{"640x0", range},
                          Case{"16385x", range}, Case{"x99999999999999999999999", range}}) {
        EXPECT_EQ(refusal(c.text), c.message) << '"' << c.text << '"';
    }
}

// The result is dereferenced at once, so `name` must be a format that frameFormatNamed knows.
const media::FrameFormat& format(const char* name) { return *media::frameFormatNamed(name); }

TEST(PictureGeometry, DerivesTheOtherSideFromTheDisplayAspect) {
    struct Case {
        PictureShape picture;
        SizeRequest request;
        const char* format;
        int64_t width, height;
    };
    const PictureShape hd{1920, 1080, std::nullopt};
    const PictureShape anamorphic{720, 480, media::PixelAspectRatio{32, 27}};  // 16:9 shown
    // The display aspect is the stored width times the pixel shape over the height: 720*32 :
    // 480*27 = 16:9, so a height of 360 gives a width of 640. Only a derived side is fitted to the
    // chroma step. For a width of 1 in nv12 the height would be 0.56, which is raised to 2, the
    // smallest even side.
    const Case cases[] = {
        {hd, {1280, 0}, "rgb24", 1280, 720},
        {hd, {0, 720}, "rgb24", 1280, 720},
        {hd, {101, 0}, "rgb24", 101, 57},         // 56.8 rounds up
        {hd, {101, 0}, "nv12", 101, 56},          // 4:2:0 needs an even height: 56.8 -> 56
        {hd, {0, 101}, "yuv422p", 180, 101},      // 179.6 -> 180, even for 4:2:2
        {hd, {0, 101}, "yuv444p", 180, 101},      // 179.6 -> 180
        {hd, {0, 99}, "yuv444p", 176, 99},        // 176.0
        {hd, {0, 99}, "yuv420p", 176, 99},        // a given odd side stays as given
        {hd, {1, 0}, "nv12", 1, 2},               // never below one step
        {anamorphic, {0, 360}, "rgb24", 640, 360},  // the display shape, not the stored one
    };
    for (const Case& c : cases) {
        const PictureShape shape = scaledShape(c.picture, c.request, format(c.format), "");
        EXPECT_EQ(shape.width, c.width) << c.request.width << "x" << c.request.height << " " << c.format;
        EXPECT_EQ(shape.height, c.height) << c.request.width << "x" << c.request.height << " " << c.format;
    }
}

TEST(PictureGeometry, PixelAspectKeepsTheDisplayShape) {
    const PictureShape hd{1920, 1080, std::nullopt};
    // Squeezed to 4:3 storage, each pixel is 4:3 wide.
    const PictureShape squeezed = scaledShape(hd, SizeRequest{1440, 1080}, format("rgb24"), "");
    // ASSERT stops the test here, because the next line dereferences the optional.
    ASSERT_TRUE(squeezed.pixelAspect);
    EXPECT_EQ(*squeezed.pixelAspect, (media::PixelAspectRatio{4, 3}));
    // Anamorphic storage scaled to its display shape has square pixels again.
    const PictureShape anamorphic{720, 480, media::PixelAspectRatio{32, 27}};
    // Square pixels are an empty optional, not 1:1.
    EXPECT_FALSE(scaledShape(anamorphic, SizeRequest{0, 360}, format("rgb24"), "").pixelAspect);
    // A derived side that had to be rounded leaves pixels a little off square, said exactly.
    const PictureShape rounded = scaledShape(hd, SizeRequest{101, 0}, format("rgb24"), "");
    ASSERT_TRUE(rounded.pixelAspect);
    // 109440:109080, reduced by 360.
    EXPECT_EQ(*rounded.pixelAspect, (media::PixelAspectRatio{304, 303}));  // 1920*57 : 1080*101
    // Without --size the picture keeps its own shape.
    EXPECT_EQ(scaledShape(anamorphic, std::nullopt, format("nv12"), "").pixelAspect, anamorphic.pixelAspect);
}

TEST(PictureGeometry, RefusesADerivedSideTooLarge) {
    // A width of 100 makes the height 100 * 4096 / 16 = 25600. The given side is within range, so
    // the limit has to be checked again on the derived one. The last argument of scaledShape is
    // the size as typed, quoted in the message.
    const PictureShape tall{16, 4096, std::nullopt};
    try {
        scaledShape(tall, SizeRequest{100, 0}, format("rgb24"), "100x");
        FAIL() << "no refusal";
    } catch (const HelperError& error) {
        EXPECT_EQ(std::string(error.what()), "--size 100x makes the height more than 16384; sides must be 1 to 16384 pixels");
    }
}

TEST(PictureGeometry, TurningSwapsSidesAndPixelShape) {
    const PictureShape turned = turnedShape({720, 480, media::PixelAspectRatio{32, 27}});
    EXPECT_EQ(turned.width, 480);
    EXPECT_EQ(turned.height, 720);
    // The pixel shape is inverted along with the sides: 32:27 becomes 27:32.
    EXPECT_EQ(turned.pixelAspect, (media::PixelAspectRatio{27, 32}));
}

// The upright matrix is the one the inspection reads back as the same turn and mirror.
TEST(PictureGeometry, UprightTransformIsTheTrackOrientation) {
    for (const bool mirrored : {false, true}) {
        for (const int64_t degrees : {0, 90, 180, 270}) {
            const media::AffineTransform t = uprightTransform(degrees, mirrored);
            const Rotation read = rotationDegrees(t);
            EXPECT_EQ(read.degrees, degrees) << degrees << (mirrored ? " mirrored" : "");
            EXPECT_EQ(read.mirrored, mirrored) << degrees;
            // The comparison is exact, so a matrix computed with sine and cosine could fail by a
            // tiny remainder where a 0 belongs.
            for (const double entry : {t.a, t.b, t.c, t.d}) EXPECT_TRUE(entry == 0 || entry == 1 || entry == -1);
        }
    }
    // Only quarter turns have such a matrix; another angle throws.
    EXPECT_THROW(uprightTransform(45, false), HelperError);
}

}  // namespace
}  // namespace tavrino
