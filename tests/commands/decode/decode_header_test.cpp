/*
 * Pins the JSON that addPictureMetadata writes into a decode header as exact text, key order and
 * number spelling included: default metadata must leave the object at {}, while a pixel aspect, a
 * mastering display and a light level must each appear under a key of their own.
 */
#include "commands/decode/decode_header.h"

#include <gtest/gtest.h>

namespace tavrino {
namespace {

TEST(DecodeHeader, PictureMetadataAddsOnlyWhatTheTrackKnows) {
    Json header = Json::object();
    addPictureMetadata(header, media::PictureMetadata{});
    EXPECT_EQ(jsonData(header), "{}");

    media::PictureMetadata metadata;
    metadata.pixelAspectRatio = media::PixelAspectRatio{16, 11};
    metadata.hdr.masteringDisplay = media::MasteringDisplayColorVolume{
        {{{0.68, 0.32}, {0.265, 0.69}, {0.15, 0.06}}}, {0.3127, 0.329}, 0.005, 1000};
    metadata.hdr.contentLightLevel = media::ContentLightLevel{1000, 400};
    addPictureMetadata(header, metadata);
    EXPECT_EQ(
        jsonData(header),
        R"({"content_light":{"max_cll":1000,"max_fall":400},)"
        R"("mastering_display":{"luminance":[0.005,1000],"primaries":[[0.68,0.32],[0.265,0.69],[0.15,0.06]],)"
        R"("white_point":[0.3127,0.329]},"pixel_aspect":[16,11]})");
}

}  // namespace
}  // namespace tavrino
