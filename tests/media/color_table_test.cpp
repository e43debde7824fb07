/*
 * Checks that color codes and names lead to the same table rows, separately for each aspect. A
 * table starts with a row that stands for none, and a lookup that matches nothing also yields a
 * none row, so callers get a reference in either case.
 */
#include "media/color_table.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace tavrino {
namespace {

using media::ColorAspect;
using media::colorByCode;
using media::colorByName;
using media::colorTable;

constexpr ColorAspect aspects[] = {ColorAspect::primaries, ColorAspect::transfer,
                                   ColorAspect::matrix};

TEST(ColorTable, EveryRowIsFoundFromEitherSide) {
    // Named rows per aspect, indexed by the enumerator's integer value, so the enum's order and
    // these counts must change together. The none row is added on top: transfer has 13 + 1 = 14.
    const size_t named[] = {10, 13, 9};
    for (ColorAspect aspect : aspects) {
        SCOPED_TRACE(int(aspect));
        const auto table = colorTable(aspect);
        ASSERT_EQ(table.size(), named[int(aspect)] + 1);
        EXPECT_TRUE(table.front().none());
        EXPECT_EQ(table.front().code, 2);  // unspecified
        std::set<int> codes;
        std::set<std::string_view> names;
        for (const media::ColorCode& row : table) {
            codes.insert(row.code);
            names.insert(row.name);
            // Comparing addresses also catches duplicates, since one code can lead to only one
            // row. The none row takes part too, found by code 2 and by its own name.
            EXPECT_EQ(&colorByCode(aspect, row.code), &row) << row.name;
            EXPECT_EQ(&colorByName(aspect, row.name), &row) << row.name;
        }
        EXPECT_EQ(codes.size(), table.size());
        EXPECT_EQ(names.size(), table.size());
    }
}

TEST(ColorTable, AnythingElseIsNone) {
    struct Case {
        ColorAspect aspect;
        int64_t code;
        std::string_view name;
    };
    // Reserved, unspecified and unnamed codes; FFmpeg's spellings where ours differ;
    // another aspect's names; other spellings.
    const Case cases[] = {
        {ColorAspect::primaries, 0, "BT709"},    {ColorAspect::primaries, 3, "bt2020nc"},
        {ColorAspect::primaries, 22, "ebu3213"}, {ColorAspect::primaries, -1, " bt709"},
        {ColorAspect::transfer, 3, "bt470bg"},   {ColorAspect::transfer, 9, "log100"},
        {ColorAspect::transfer, 10, "CICP#16"},  {ColorAspect::transfer, 12, "bt1361e"},
        {ColorAspect::matrix, 3, "gbr"},         {ColorAspect::matrix, 11, "smpte2085"},
        {ColorAspect::matrix, 14, "ictcp"},      {ColorAspect::matrix, int64_t(1) << 32, "bt2020"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(colorByCode(c.aspect, c.code).none()) << c.code;
        EXPECT_TRUE(colorByName(c.aspect, c.name).none()) << c.name;
    }
}

TEST(ColorTable, NamesOfTheCodesThatShareAMeaning) {
    // Where H.273 gives one meaning several codes, each keeps its own name.
    EXPECT_EQ(colorByCode(ColorAspect::transfer, 14).name, "bt2020-10");
    EXPECT_EQ(colorByCode(ColorAspect::transfer, 15).name, "bt2020-12");
    EXPECT_EQ(colorByCode(ColorAspect::transfer, 6).name, "smpte170m");
    EXPECT_EQ(colorByCode(ColorAspect::matrix, 5).name, "bt470bg");
    EXPECT_EQ(colorByCode(ColorAspect::matrix, 6).name, "smpte170m");
    // Zero is a real matrix code, though it is none for primaries, so it cannot serve as a mark
    // for unset.
    EXPECT_EQ(colorByCode(ColorAspect::matrix, 0).name, "rgb");
    EXPECT_EQ(colorByName(ColorAspect::primaries, "smpte170m").code, 6);
}

}  // namespace
}  // namespace tavrino
