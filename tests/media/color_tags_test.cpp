#include "media/color_tags.h"

#include <gtest/gtest.h>

namespace tavrino {
namespace {

TEST(ColorTags, HdrIsDecidedByTheTransferAlone) {
    struct Case {
        ColorTags tags;
        std::string hdr;
    };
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
    ColorTags tags{"bt2020", "smpte2084", "bt2020nc", true};
    EXPECT_EQ(jsonData(tags.json()),
              "{\"matrix\":\"bt2020nc\",\"primaries\":\"bt2020\",\"transfer\":\"smpte2084\"}");
}

}  // namespace
}  // namespace tavrino
