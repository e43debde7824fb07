/*
 * Checks the format descriptions that an opened movie reports for its tracks: the four-character
 * subtype, the colour extensions and the codec configuration atoms. The tests open a fixture, or a
 * clip encoded on the spot, through firstDescription and then inspect the returned copy. Missing
 * extensions matter as much as present ones, so stringExtension turns them into a marker that can
 * be compared.
 */
#include <gtest/gtest.h>

#include "reading_helpers.h"
#include "support/temp_dir.h"

namespace tavrino::test {
namespace {

using media::ExtensionValue;
using media::FormatDescription;
using media::MediaType;
namespace extension = media::extension;

// Throws unless the track has exactly one description, so a test cannot quietly inspect the first
// of several. The result is a copy and stays valid after the asset is released on return.
FormatDescription firstDescription(const std::string& path, MediaType type) {
    media::AssetRef asset = openMovie(path);
    const std::vector<FormatDescription> descriptions = asset->loadFormatDescriptions(firstTrack(*asset, type));
    if (descriptions.size() != 1) throw std::runtime_error("expected one format description");
    return descriptions.front();
}

std::string stringExtension(const FormatDescription& description, std::string_view key) {
    const ExtensionValue value = description.extension(key);
    // The marker keeps a missing extension apart from one holding an empty string; a value of
    // another type also yields it.
    return std::holds_alternative<std::string>(value) ? std::get<std::string>(value) : "<none>";
}

TEST(AssetFormat, MediaSubtypeIsTheSampleEntryOrTheCodecsCode) {
    struct Case {
        std::string fixture;
        MediaType type;
        const char* code;
    };
    // Codes are four characters long, so "aac " needs its trailing space.
    const Case cases[] = {
        {"h264_aac.mp4", MediaType::video, "avc1"},   {"hevc10_hlg.mov", MediaType::video, "hvc1"},
        {"odd_size.mp4", MediaType::video, "mp4v"},   {"h264_aac.mp4", MediaType::audio, "aac "},
        {"six_channel.wav", MediaType::audio, "lpcm"},
    };
    for (const Case& c : cases) {
        char code[5];
        const uint32_t subtype = firstDescription(fixture(c.fixture), c.type).mediaSubType;
        // The first character sits in the highest byte: "avc1" is 0x61766331, so i = 0 shifts by
        // 24 and gives 0x61, "a", while i = 3 shifts by 0 and gives 0x31, "1".
        for (int i = 0; i < 4; ++i) code[i] = char(subtype >> (24 - 8 * i));
        // EXPECT_STREQ reads up to a terminator, which the four code bytes do not include.
        code[4] = 0;
        EXPECT_STREQ(code, c.code) << c.fixture;
    }
}

TEST(AssetFormat, ColourExtensionsCarryTheNames) {
    struct Case {
        std::string fixture;
        std::string_view primaries, transfer, matrix;
        bool fullRange;
    };
    const Case cases[] = {
        {"h264_aac.mp4", "bt709", "bt709", "bt709", false},
        {"hevc10_hlg.mov", "bt2020", "arib-std-b67", "bt2020nc", false},
        {"hevc10_pq.mov", "bt2020", "smpte2084", "bt2020nc", false},
        // Untagged streams carry no colour extensions at all.
        {"mono44k.mp4", "<none>", "<none>", "<none>", false},
        {"full_range.mp4", "<none>", "<none>", "<none>", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        const FormatDescription description = firstDescription(fixture(c.fixture), MediaType::video);
        EXPECT_EQ(stringExtension(description, extension::colorPrimaries), c.primaries);
        EXPECT_EQ(stringExtension(description, extension::transferFunction), c.transfer);
        EXPECT_EQ(stringExtension(description, extension::yCbCrMatrix), c.matrix);
        // The comparison covers the type held as well as the value, so an untagged stream must
        // still carry an explicit false; a missing extension would not equal it.
        EXPECT_EQ(description.extension(extension::fullRangeVideo), ExtensionValue(c.fullRange));
    }
}

TEST(AssetFormat, EveryNamedCodeTravelsByItsName) {
    TempDir dir;
    const std::string path = dir.file("film.mp4");
    // The three names differ from one another and from the fixtures' usual bt709 and bt2020, so a
    // default or a mix-up between aspects would show. The clip is 0.2 seconds at 25 frames per
    // second, five small frames, which keeps the encode short.
    runTool("ffmpeg", {"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=25:duration=0.2", "-c:v", "libx264",
                       "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-color_primaries", "film", "-color_trc",
                       "gamma28", "-colorspace", "fcc", "-y", path});
    const FormatDescription description = firstDescription(path, MediaType::video);
    EXPECT_EQ(stringExtension(description, extension::colorPrimaries), "film");
    EXPECT_EQ(stringExtension(description, extension::transferFunction), "gamma28");
    EXPECT_EQ(stringExtension(description, extension::yCbCrMatrix), "fcc");
}

TEST(AssetFormat, HevcCarriesItsDecoderConfigurationRecord) {
    const FormatDescription hevc = firstDescription(fixture("hevc10_hlg.mov"), MediaType::video);
    const ExtensionValue atoms = hevc.extension(extension::sampleDescriptionExtensionAtoms);
    ASSERT_TRUE(std::holds_alternative<media::AtomDictionary>(atoms));
    // This reference points into atoms, so the variant has to stay a named local for as long as
    // the dictionary and record are used.
    const media::AtomDictionary& dictionary = std::get<media::AtomDictionary>(atoms);
    ASSERT_EQ(dictionary.count("hvcC"), 1u);
    const media::Bytes& record = dictionary.at("hvcC");
    // The fixed part of an hvcC record takes 23 bytes; asserting that first keeps the indexing
    // below within bounds.
    ASSERT_GE(record.size(), 23u);
    EXPECT_EQ(record[0], 1);
    // The low three bits hold the luma depth minus 8, so 10 bits are stored as 2; the mask removes
    // the reserved bits above them.
    EXPECT_EQ(record[17] & 7, 2) << "luma depth of a 10-bit stream";

    const FormatDescription mpeg4 = firstDescription(fixture("odd_size.mp4"), MediaType::video);
    // A codec without such a record must leave the extension unset, not supply an empty
    // dictionary.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(mpeg4.extension(extension::sampleDescriptionExtensionAtoms)));
}

}  // namespace
}  // namespace tavrino::test
