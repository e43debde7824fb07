// The pixel shape and HDR10 records of a video track, read from real files and
// compared with what ffprobe reports; and their spelling for the encoders.

#include "media/ffmpeg/picture_metadata.h"

#include <gtest/gtest.h>

#include <string>

#include "reading_helpers.h"

namespace tavrino::test {
namespace {

// The asset is held in a local until the records are loaded. firstTrack throws when the file has
// no video track, so a wrong fixture ends the test instead of giving empty metadata.
media::PictureMetadata metadataOf(const std::string& name) {
    const media::AssetRef asset = openMovie(fixture(name));
    return asset->loadPictureMetadata(firstTrack(*asset, media::MediaType::video));
}

// ffprobe writes the fixed-point fields as "num/den".
double ratio(const Json& text) {
    // A single division of two doubles: "34000/50000" gives 0.68. The text has to be a string with
    // a slash, since both halves are found from its position.
    const std::string value = text.get<std::string>();
    const size_t slash = value.find('/');
    return std::stod(value.substr(0, slash)) / std::stod(value.substr(slash + 1));
}

Json firstFrameSideData(const std::string& path, const std::string& type) {
    // The interval has no start and ends after one packet, so ffprobe decodes just the beginning
    // of the first video stream instead of the whole file.
    const Json probed =
        Json::parse(runTool("ffprobe", {"-show_frames", "-read_intervals", "%+#1",
                                        "-select_streams", "v:0", "-of", "json", path}));
    for (const Json& side : probed["frames"][0]["side_data_list"])
        if (side["side_data_type"] == type) return side;
    // A missing record is raised by name, so that no comparison runs against empty JSON.
    throw std::runtime_error("no " + type + " in " + path);
}

TEST(PictureMetadata, PixelShapeIsFfprobesInLowestTerms) {
    const Json probed = probeJson(fixture("anamorphic.mp4"), "stream=sample_aspect_ratio", "v:0");
    // Settles what the fixture holds before the reader is judged by it; 16 and 11 share no factor,
    // so the ratio is already in lowest terms.
    ASSERT_EQ(probed["streams"][0]["sample_aspect_ratio"], "16:11");
    EXPECT_EQ(metadataOf("anamorphic.mp4").pixelAspectRatio, (media::PixelAspectRatio{16, 11}));
    // Square pixels, said or unsaid, are not reported.
    for (const std::string name : {"video_only.mp4", "hevc10_pq.mov", "odd_size.mp4"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(metadataOf(name).pixelAspectRatio);
    }
}

TEST(PictureMetadata, Hdr10RecordsFromTheFirstPictureEqualFfprobes) {
    const std::string path = fixture("hevc10_hdr10.mov");
    const media::HdrMetadata hdr = metadataOf("hevc10_hdr10.mov").hdr;

    const Json display = firstFrameSideData(path, "Mastering display metadata");
    ASSERT_TRUE(hdr.masteringDisplay);
    const media::MasteringDisplayColorVolume& read = *hdr.masteringDisplay;
    const char* colours[] = {"red", "green", "blue"};
    for (size_t i = 0; i < 3; ++i) {
        // Exact equality, with no tolerance: the reader has to arrive at the very double that
        // dividing ffprobe's numerator by its denominator gives.
        EXPECT_EQ(read.primaries[i].x, ratio(display[std::string(colours[i]) + "_x"]))
            << colours[i];
        EXPECT_EQ(read.primaries[i].y, ratio(display[std::string(colours[i]) + "_y"]))
            << colours[i];
    }
    EXPECT_EQ(read.whitePoint.x, ratio(display["white_point_x"]));
    EXPECT_EQ(read.whitePoint.y, ratio(display["white_point_y"]));
    EXPECT_EQ(read.minLuminance, ratio(display["min_luminance"]));
    EXPECT_EQ(read.maxLuminance, ratio(display["max_luminance"]));

    const Json light = firstFrameSideData(path, "Content light level metadata");
    ASSERT_TRUE(hdr.contentLightLevel);
    EXPECT_EQ(hdr.contentLightLevel->maxContentLightLevel, light["max_content"]);
    EXPECT_EQ(hdr.contentLightLevel->maxFrameAverageLightLevel, light["max_average"]);
}

TEST(PictureMetadata, TracksWithoutRecordsHaveNone) {
    for (const std::string name : {"hevc10_pq.mov", "hevc10_hlg.mov", "video_only.mp4"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(metadataOf(name).hdr, media::HdrMetadata{});
    }
}

TEST(PictureMetadata, EncoderParametersInEachEncodersSyntax) {
    media::HdrMetadata hdr;
    // Primaries go in as red, green, blue and luminance as minimum, maximum, but they are written
    // as G, B, R and maximum, minimum. Chromaticities count in steps of 0.00002 and luminance in
    // steps of 0.0001: 0.265 becomes 13250, 1000 becomes 10000000 and 0.005 becomes 50.
    hdr.masteringDisplay = media::MasteringDisplayColorVolume{
        {{{0.68, 0.32}, {0.265, 0.69}, {0.15, 0.06}}}, {0.3127, 0.329}, 0.005, 1000};
    hdr.contentLightLevel = media::ContentLightLevel{1000, 400};
    const std::string display =
        "G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,50)";
    EXPECT_EQ(media::ffmpeg::encoderHdrParameters(hdr, false),
              "master-display=" + display + ":max-cll=1000,400");
    EXPECT_EQ(media::ffmpeg::encoderHdrParameters(hdr, true),
              "mastering-display=" + display + ":cll=1000,400");

    media::HdrMetadata lightOnly;
    // Zero levels are still written, because the record's presence decides and not its values.
    // Without a display there is no leading colon, and without either record the string is empty.
    lightOnly.contentLightLevel = media::ContentLightLevel{0, 0};
    EXPECT_EQ(media::ffmpeg::encoderHdrParameters(lightOnly, false), "max-cll=0,0");
    EXPECT_EQ(media::ffmpeg::encoderHdrParameters({}, false), "");
}

}  // namespace
}  // namespace tavrino::test
