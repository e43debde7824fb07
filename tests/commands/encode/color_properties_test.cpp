#include "commands/encode/color_properties.h"

#include <map>
#include <vector>

#include <gtest/gtest.h>

namespace tavrino {
namespace {

TEST(ColorProperties, HdrIgnoresTheTags) {
    const media::ColorProperties hlg{"bt2020", "arib-std-b67", "bt2020nc"};
    const media::ColorProperties pq{"bt2020", "smpte2084", "bt2020nc"};
    EXPECT_EQ(colorProperties({"bt709", "bt709", "bt709"}, "HLG"), hlg);
    EXPECT_EQ(colorProperties({}, "PQ"), pq);
    EXPECT_EQ(colorProperties({"film", "gamma22", "fcc"}, "HLG"), hlg);
}

TEST(ColorProperties, SdrKeepsEachTagThatIsATableName) {
    struct Case {
        ColorTags tags;
        std::string hdr;
        std::optional<media::ColorProperties> expected;
    };
    const Case cases[] = {
        {{"bt709", "bt709", "bt709"}, "", media::ColorProperties{"bt709", "bt709", "bt709"}},
        {{"bt2020", "smpte2084", "bt2020nc"},
         "",
         media::ColorProperties{"bt2020", "smpte2084", "bt2020nc"}},
        // SD sources, and names that only a code point stands for.
        {{"bt470bg", "smpte170m", "bt470bg"},
         "",
         media::ColorProperties{"bt470bg", "smpte170m", "bt470bg"}},
        {{"smpte170m", "smpte170m", "smpte170m"},
         "",
         media::ColorProperties{"smpte170m", "smpte170m", "smpte170m"}},
        {{"film", "gamma22", "fcc"}, "", media::ColorProperties{"film", "gamma22", "fcc"}},
        {{"bt2020", "bt2020-12", "bt2020c"},
         "",
         media::ColorProperties{"bt2020", "bt2020-12", "bt2020c"}},
        // The choice is exact: other spellings are SDR.
        {{"bt709", "bt709", "bt709"}, "hlg", media::ColorProperties{"bt709", "bt709", "bt709"}},
        // Each name the aspect has is kept, the others are left unspecified: FFmpeg's
        // spelling, another aspect's name and no name at all alike.
        {{"bt709", "bt709", "gbr"}, "", media::ColorProperties{"bt709", "bt709", ""}},
        {{"bt709", "bt470m", "bt709"}, "", media::ColorProperties{"bt709", "", "bt709"}},
        {{"bt2020nc", "bt709", "bt709"}, "", media::ColorProperties{"", "bt709", "bt709"}},
        {{"", "", "bt2020nc"}, "", media::ColorProperties{"", "", "bt2020nc"}},
        {{"bt2020", "", ""}, "", media::ColorProperties{"bt2020", "", ""}},
        // Nothing nameable: no colour description at all.
        {{"gbr", "bt470m", "bt2020"}, "", std::nullopt},
        {{}, "", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(colorProperties(c.tags, c.hdr), c.expected)
            << c.tags.primaries << "/" << c.tags.transfer << "/" << c.tags.matrix << " " << c.hdr;
    }
}

}  // namespace
}  // namespace tavrino
