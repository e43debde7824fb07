#include "commands/encode/color_properties.h"

#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "media/color_constants.h"

namespace tavrino {
namespace {

namespace color = media::color;

media::ColorProperties properties(std::string_view primaries, std::string_view transfer,
                                     std::string_view matrix) {
    return {std::string(primaries), std::string(transfer), std::string(matrix)};
}

TEST(ColorProperties, HdrIgnoresTheTags) {
    const auto hlg = properties(color::primariesITU_R_2020, color::transferITU_R_2100_HLG,
                                color::matrixITU_R_2020);
    const auto pq = properties(color::primariesITU_R_2020, color::transferSMPTE_ST_2084_PQ,
                               color::matrixITU_R_2020);
    EXPECT_EQ(colorProperties({"bt709", "bt709", "bt709"}, "HLG"), hlg);
    EXPECT_EQ(colorProperties({}, "PQ"), pq);
    EXPECT_EQ(colorProperties({"film", "gamma22", "fcc"}, "HLG"), hlg);
}

TEST(ColorProperties, SdrNeedsAConstantForAllThreeNames) {
    struct Case {
        ColorTags tags;
        std::string hdr;
        std::optional<media::ColorProperties> expected;
    };
    const Case cases[] = {
        {{"bt709", "bt709", "bt709"},
         "",
         properties(color::primariesITU_R_709_2, color::transferITU_R_709_2,
                    color::matrixITU_R_709_2)},
        {{"bt2020", "smpte2084", "bt2020nc"},
         "",
         properties(color::primariesITU_R_2020, color::transferSMPTE_ST_2084_PQ,
                    color::matrixITU_R_2020)},
        {{"smpte170m", "bt709", "smpte170m"},
         "",
         properties(color::primariesSMPTE_C, color::transferITU_R_709_2, color::matrixITU_R_601_4)},
        // The choice is exact: other spellings are SDR.
        {{"bt709", "bt709", "bt709"},
         "hlg",
         properties(color::primariesITU_R_709_2, color::transferITU_R_709_2,
                    color::matrixITU_R_709_2)},
        {{"bt709", "bt709", "bt470bg"}, "", std::nullopt},
        {{"film", "bt709", "bt709"}, "", std::nullopt},
        {{"bt709", "bt2020-12", "bt709"}, "", std::nullopt},
        {{"bt709", "bt709", ""}, "", std::nullopt},
        {{}, "", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(colorProperties(c.tags, c.hdr), c.expected)
            << c.tags.primaries << "/" << c.tags.transfer << "/" << c.tags.matrix << " " << c.hdr;
    }
}

/// Records attachments; the rest of the buffer is never touched here.
class RecordingBuffer final : public media::PixelBuffer {
  public:
    std::vector<std::pair<std::string, std::string>> set;

    uint32_t pixelFormat() const override { return 0; }
    int64_t width() const override { return 0; }
    int64_t height() const override { return 0; }
    void lockBaseAddress(uint32_t) override {}
    void unlockBaseAddress(uint32_t) override {}
    uint8_t* baseAddressOfPlane(size_t) override { return nullptr; }
    size_t bytesPerRowOfPlane(size_t) const override { return 0; }
    void setAttachment(std::string_view key, const std::string& value) override {
        set.emplace_back(std::string(key), value);
    }
    std::string attachment(std::string_view key) const override {
        for (const auto& [name, value] : set) {
            if (name == key) return value;
        }
        return "";
    }
};

TEST(ColorProperties, AttachColorSetsExactlyThreeAttachments) {
    RecordingBuffer untouched;
    attachColor(untouched, std::nullopt);
    EXPECT_TRUE(untouched.set.empty());

    RecordingBuffer tagged;
    attachColor(tagged, colorProperties({}, "PQ"));
    using Set = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(tagged.set, (Set{{std::string(media::attachment::colorPrimaries),
                                std::string(color::primariesITU_R_2020)},
                               {std::string(media::attachment::transferFunction),
                                std::string(color::transferSMPTE_ST_2084_PQ)},
                               {std::string(media::attachment::yCbCrMatrix),
                                std::string(color::matrixITU_R_2020)}}));
}

}  // namespace
}  // namespace tavrino
