/*
 * Checks the tables that tie platform colour constants and numeric code points to the program's
 * colour names, and the functions that read them. The first test fixes the table sizes and the
 * link between the two kinds of table, which the later ones build on. From there values go in both
 * directions: colorTags turns a description's extensions into names, lookup does so for a single
 * value, and reverse leads from a name back to its constant. Input that cannot be resolved is
 * expected to give an empty name or nullopt, not an exception.
 */
#include "media/color_tables.h"

#include <set>

#include <gtest/gtest.h>

#include "media/color_constants.h"

namespace tavrino {
namespace {

namespace color = media::color;
namespace key = media::extension;

// Takes the map by value and moves it in, so a test can pass a braced list of extensions; an empty
// list gives a description with no extensions set.
media::FormatDescription describe(
    std::map<std::string, media::ExtensionValue, std::less<>> extensions) {
    media::FormatDescription description;
    description.extensions = std::move(extensions);
    return description;
}

TEST(ColorTables, SizesAndDistinctNames) {
    // The sizes are exact, so adding or removing a row means changing the count here as well.
    // There are more code points than constants for each aspect, for example 10 against 6 for the
    // primaries.
    EXPECT_EQ(primariesNames().size(), 6u);
    EXPECT_EQ(transferNames().size(), 8u);
    EXPECT_EQ(matrixNames().size(), 4u);
    EXPECT_EQ(primariesCodes().size(), 10u);
    EXPECT_EQ(transferCodes().size(), 13u);
    EXPECT_EQ(matrixCodes().size(), 9u);
    // Every platform constant's name is distinct and also has a code point.
    struct Pair {
        const ColorNamesTable& names;
        const ColorCodesTable& codes;
    };
    for (const Pair& pair :
         {Pair{primariesNames(), primariesCodes()}, Pair{transferNames(), transferCodes()},
          Pair{matrixNames(), matrixCodes()}}) {
        // A set drops repeats, so the size comparison below fails as soon as two constants share a
        // name. The coded set may be smaller than its table, since several codes may carry one
        // name.
        std::set<std::string> names, coded;
        for (const auto& entry : pair.names) names.insert(entry.second);
        for (const auto& entry : pair.codes) coded.insert(entry.second);
        EXPECT_EQ(names.size(), pair.names.size());
        for (const std::string& name : names) EXPECT_TRUE(coded.count(name)) << name;
    }
}

TEST(ColorTables, TagsFromAFormatDescription) {
    ColorTags none = colorTags(describe({}));
    EXPECT_EQ(none, ColorTags{});
    EXPECT_EQ(jsonData(none.json()), "{\"matrix\":\"\",\"primaries\":\"\",\"transfer\":\"\"}");
    EXPECT_EQ(none.hdr(), "");

    ColorTags hlg = colorTags(
        describe({{std::string(key::colorPrimaries), std::string(color::primariesITU_R_709_2)},
                  {std::string(key::transferFunction), std::string(color::transferITU_R_2100_HLG)},
                  {std::string(key::yCbCrMatrix), std::string(color::matrixITU_R_2020)},
                  {std::string(key::fullRangeVideo), true}}));
    EXPECT_EQ(hlg, (ColorTags{"bt709", "arib-std-b67", "bt2020nc", true}));
    EXPECT_EQ(hlg.hdr(), "HLG");

    ColorTags pq = colorTags(describe(
        {{std::string(key::transferFunction), std::string(color::transferSMPTE_ST_2084_PQ)},
         {std::string(key::fullRangeVideo), false}}));
    EXPECT_EQ(pq, (ColorTags{"", "smpte2084", "", false}));
    EXPECT_EQ(pq.hdr(), "PQ");

    // The flag is given as the text "true", not as a boolean, and must leave fullRange at false
    // without disturbing the transfer name.
    ColorTags bt2020 = colorTags(
        describe({{std::string(key::transferFunction), std::string(color::transferITU_R_2020)},
                  {std::string(key::fullRangeVideo), std::string("true")}}));
    EXPECT_EQ(bt2020.transfer, "bt2020-10");
    EXPECT_EQ(bt2020.hdr(), "");
    EXPECT_FALSE(bt2020.fullRange);  // only a boolean counts
}

TEST(ColorTables, LookupOfExtensionValues) {
    struct Case {
        media::ExtensionValue value;
        std::string primaries;
    };
    // Besides the constants, text ending in "#" and a number is read as a code point: "CICP#9"
    // gives 9 and so "bt2020", whatever stands before the "#". A plus sign and leading zeros are
    // accepted, so "+9" and "009" are also 9. A space on either side, a trailing letter, a missing
    // number or one too large for an integer gives an empty name, as does a value that is not a
    // string, even the number 9.0.
    const Case cases[] = {
        {std::monostate{}, ""},
        {std::string(color::primariesSMPTE_C), "smpte170m"},
        {std::string(color::primariesP3_D65), "smpte432"},
        {std::string("CICP#9"), "bt2020"},
        {std::string("anything#9"), "bt2020"},
        {std::string("CICP#+9"), "bt2020"},
        {std::string("CICP#009"), "bt2020"},
        {std::string("CICP#2"), ""},
        {std::string("CICP#"), ""},
        {std::string("9"), ""},
        {std::string("CICP#9 "), ""},
        {std::string("CICP#9a"), ""},
        {std::string("CICP# 9"), ""},
        {std::string("CICP#99999999999999999999"), ""},
        {std::string("itu_r_709_2"), ""},
        {9.0, ""},
        {true, ""},
        {media::Bytes{9}, ""},
        {media::AtomDictionary{{"colr", {}}}, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lookup(primariesNames(), primariesCodes(), c.value), c.primaries)
            << c.value.index();
    }
    // Only the text after the last "#" counts.
    EXPECT_EQ(lookup(transferNames(), transferCodes(), std::string("x#1#16")), "smpte2084");
    // Zero is a real matrix code, so it must not be taken for a missing value.
    EXPECT_EQ(lookup(matrixNames(), matrixCodes(), std::string("CICP#0")), "rgb");
    EXPECT_EQ(lookup(matrixNames(), matrixCodes(), std::string("CICP#11")), "");
}

TEST(ColorTables, ReverseFindsTheOneConstant) {
    EXPECT_EQ(reverse(matrixNames(), "smpte170m"), std::string(color::matrixITU_R_601_4));
    EXPECT_EQ(reverse(transferNames(), "bt2020-10"), std::string(color::transferITU_R_2020));
    // A name that no constant maps to gives nullopt, and the match is exact: neither the empty
    // name nor a different letter case finds anything.
    EXPECT_EQ(reverse(transferNames(), "gamma22"), std::nullopt);
    EXPECT_EQ(reverse(primariesNames(), ""), std::nullopt);
    EXPECT_EQ(reverse(primariesNames(), "BT709"), std::nullopt);
    // Every entry comes back through its own name.
    for (const ColorNamesTable* table : {&primariesNames(), &transferNames(), &matrixNames()}) {
        // This round trip depends on the names being distinct: with a shared name, reverse could
        // return just one of the two constants.
        for (const auto& [constant, name] : *table) EXPECT_EQ(reverse(*table, name), constant);
    }
}

}  // namespace
}  // namespace tavrino
