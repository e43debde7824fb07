/*
 * Checks ColorTags when the extensions already hold the program's own colour names. It covers how
 * the HDR kind follows from the tags, what the JSON form contains, and how colorTags fills the
 * fields from a format description. Values that are not a known name for their aspect are expected
 * to become empty strings, so a caller sees them just like missing ones.
 */
#include "media/color_tags.h"

#include <gtest/gtest.h>

namespace tavrino {
namespace {

namespace key = media::extension;

media::FormatDescription describe(
    std::map<std::string, media::ExtensionValue, std::less<>> extensions) {
    media::FormatDescription description;
    description.extensions = std::move(extensions);
    return description;
}

TEST(ColorTags, HdrIsDecidedByTheTransferAlone) {
    struct Case {
        ColorTags tags;
        std::string hdr;
    };
    // The PQ row leaves primaries and matrix empty and the HLG row pairs its transfer with bt709,
    // so neither field may be needed for the answer. Wide bt2020 primaries with the bt2020-10
    // transfer are not HDR, and the upper-case spelling shows that the comparison is
    // case-sensitive.
    const Case cases[] = {
        {{"bt709", "arib-std-b67", "bt709"}, "HLG"},
        {{"", "smpte2084", ""}, "PQ"},
        {{"bt2020", "bt2020-10", "bt2020nc"}, ""},
        {{"bt2020", "ARIB-STD-B67", "bt2020nc"}, ""},
        {{}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(c.tags.hdr(), c.hdr) << c.tags.transfer;
}

TEST(ColorTags, JsonHasTheThreeNamesOnly) {
    // fullRange is set to true so that its absence from the expected text proves it is left out,
    // not merely skipped for being false.
    ColorTags tags{"bt2020", "smpte2084", "bt2020nc", true};
    EXPECT_EQ(jsonData(tags.json()),
              "{\"matrix\":\"bt2020nc\",\"primaries\":\"bt2020\",\"transfer\":\"smpte2084\"}");
}

TEST(ColorTags, FromAFormatDescription) {
    ColorTags none = colorTags(describe({}));
    EXPECT_EQ(none, ColorTags{});
    EXPECT_EQ(jsonData(none.json()), "{\"matrix\":\"\",\"primaries\":\"\",\"transfer\":\"\"}");
    EXPECT_EQ(none.hdr(), "");

    ColorTags hlg =
        colorTags(describe({{std::string(key::colorPrimaries), std::string("bt709")},
                            {std::string(key::transferFunction), std::string("arib-std-b67")},
                            {std::string(key::yCbCrMatrix), std::string("bt2020nc")},
                            {std::string(key::fullRangeVideo), true}}));
    EXPECT_EQ(hlg, (ColorTags{"bt709", "arib-std-b67", "bt2020nc", true}));
    EXPECT_EQ(hlg.hdr(), "HLG");

    ColorTags pq =
        colorTags(describe({{std::string(key::transferFunction), std::string("smpte2084")},
                            {std::string(key::fullRangeVideo), false}}));
    // The absent primaries and matrix must stay empty; they are not filled in from the transfer.
    EXPECT_EQ(pq, (ColorTags{"", "smpte2084", "", false}));
    EXPECT_EQ(pq.hdr(), "PQ");

    ColorTags bt2020 =
        colorTags(describe({{std::string(key::transferFunction), std::string("bt2020-10")},
                            {std::string(key::fullRangeVideo), std::string("true")}}));
    EXPECT_EQ(bt2020.transfer, "bt2020-10");
    EXPECT_EQ(bt2020.hdr(), "");
    EXPECT_FALSE(bt2020.fullRange);  // only a boolean counts
}

TEST(ColorTags, OnlyANameOfTheAspectReadsAsAName) {
    struct Case {
        media::ExtensionValue value;
        std::string primaries;
    };
    // The name must belong to the aspect being read: "film" is valid for primaries, while
    // "bt2020nc" is dropped although the matrix field accepts it. "CICP#9" is not decoded into a
    // code point here, and values of the other variant types are ignored, not converted.
    const Case cases[] = {
        {std::monostate{}, ""},
        {std::string("smpte170m"), "smpte170m"},
        {std::string("smpte432"), "smpte432"},
        {std::string("film"), "film"},
        {std::string("bt2020nc"), ""},  // a matrix name
        {std::string("BT709"), ""},
        {std::string("CICP#9"), ""},
        {std::string(""), ""},
        {9.0, ""},
        {true, ""},
        {media::Bytes{9}, ""},
        {media::AtomDictionary{{"colr", {}}}, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(colorTags(describe({{std::string(key::colorPrimaries), c.value}})).primaries,
                  c.primaries)
            << c.value.index();
    }
}

}  // namespace
}  // namespace tavrino
