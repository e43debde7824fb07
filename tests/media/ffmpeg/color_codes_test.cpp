// The colour table holds bare code points so that nothing above the FFmpeg layer needs
// libav; here they are held against FFmpeg's own enumerations and names.

#include <gtest/gtest.h>

#include <string>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "media/color_table.h"

namespace tavrino {
namespace {

using media::ColorAspect;

// FFmpeg keeps separate numberings for the three aspects, so the same integer must go to the
// function for its own aspect. The result is null for a code FFmpeg does not know; callers assert
// against that before using the text.
const char* ffmpegName(ColorAspect aspect, int code) {
    switch (aspect) {
        case ColorAspect::primaries:
            return av_color_primaries_name(AVColorPrimaries(code));
        case ColorAspect::transfer:
            return av_color_transfer_name(AVColorTransferCharacteristic(code));
        case ColorAspect::matrix:
            return av_color_space_name(AVColorSpace(code));
    }
    // Reached only by a value outside the three enumerators. Leaving out a default case lets the
    // compiler warn when an aspect is added but not handled.
    return nullptr;
}

// The opposite direction of ffmpegName. FFmpeg answers an unknown name with a negative error,
// which cannot equal a code point from the table.
int ffmpegCode(ColorAspect aspect, const std::string& name) {
    switch (aspect) {
        case ColorAspect::primaries:
            return av_color_primaries_from_name(name.c_str());
        case ColorAspect::transfer:
            return av_color_transfer_from_name(name.c_str());
        case ColorAspect::matrix:
            return av_color_space_from_name(name.c_str());
    }
    return -1;
}

// The three names FFmpeg spells otherwise: it calls matrix 0 by its component order and
// the two gamma curves by the systems that use them.
std::string ffmpegSpelling(ColorAspect aspect, const std::string& name) {
    // The aspect is tested along with the name, so the respelling applies to that one table. For
    // example, matrix "rgb" is looked up as "gbr", while "bt709" passes through unchanged for all
    // three aspects.
    if (aspect == ColorAspect::matrix && name == "rgb") return "gbr";
    if (aspect == ColorAspect::transfer && name == "gamma22") return "bt470m";
    if (aspect == ColorAspect::transfer && name == "gamma28") return "bt470bg";
    return name;
}

TEST(ColorCodes, EveryNameIsFfmpegsNameOfTheSameCode) {
    int named = 0;
    for (ColorAspect aspect :
         {ColorAspect::primaries, ColorAspect::transfer, ColorAspect::matrix}) {
        for (const media::ColorCode& row : media::colorTable(aspect)) {
            // The row without a name stands for the unspecified code, which FFmpeg calls
            // "unknown". It is checked apart and skipped, so it does not add to named.
            if (row.none()) {
                EXPECT_EQ(std::string(ffmpegName(aspect, row.code)), "unknown");  // unspecified
                continue;
            }
            const std::string name(row.name);
            ++named;
            const std::string expected = ffmpegSpelling(aspect, name);
            // Has to come before the comparison below, which would otherwise build on a null
            // pointer.
            ASSERT_NE(ffmpegName(aspect, row.code), nullptr) << name;
            EXPECT_EQ(ffmpegName(aspect, row.code), expected);
            // Checking name to code as well as code to name catches a row whose name FFmpeg gives
            // to a different number.
            EXPECT_EQ(ffmpegCode(aspect, expected), row.code) << name;
        }
    }
    // The total over all three tables. Without it the loops would also pass on an empty or
    // shortened table, so it has to change when a named row is added or removed.
    EXPECT_EQ(named, 32);
}

TEST(ColorCodes, CodesFfmpegNamesButTheProgramDoesNotAreNone) {
    struct Case {
        ColorAspect aspect;
        int code;
    };
    // These use FFmpeg's own constants, not bare numbers, so they follow the library's headers.
    const Case cases[] = {
        {ColorAspect::primaries, AVCOL_PRI_EBU3213},
        {ColorAspect::transfer, AVCOL_TRC_LOG},
        {ColorAspect::transfer, AVCOL_TRC_LOG_SQRT},
        {ColorAspect::transfer, AVCOL_TRC_BT1361_ECG},
        {ColorAspect::matrix, AVCOL_SPC_SMPTE2085},
        {ColorAspect::matrix, AVCOL_SPC_CHROMA_DERIVED_NCL},
        {ColorAspect::matrix, AVCOL_SPC_CHROMA_DERIVED_CL},
        {ColorAspect::matrix, AVCOL_SPC_ICTCP},
    };
    for (const Case& c : cases) {
        // Confirms that FFmpeg does name the code, so the row shows a deliberate difference
        // between the two, not a number unknown to both. It also keeps the message below from
        // printing a null pointer.
        ASSERT_NE(ffmpegName(c.aspect, c.code), nullptr);
        // Such a code must come back as a row without a name, the same answer as for unspecified,
        // not as FFmpeg's own spelling.
        EXPECT_TRUE(media::colorByCode(c.aspect, c.code).none()) << ffmpegName(c.aspect, c.code);
    }
}

}  // namespace
}  // namespace tavrino
