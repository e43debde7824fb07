/*
 * Checks how track and asset values turn into JSON: key names, number types, explicit nulls and
 * derived values such as the HDR name, the frame estimate and the ten-bit decision. Several tests
 * start from one fully filled video sample and change only the fields under test. No media file is
 * read; the structs are filled by hand and their rendering is compared with expected JSON.
 */
#include <gtest/gtest.h>

#include "base/json.h"
#include "commands/inspect/asset_inspection.h"
#include "commands/inspect/probe.h"

namespace tavrino {
namespace {

VideoTrackInfo sampleVideo() {
    VideoTrackInfo video;
    video.codec = "hvc1";
    video.width = 3840;
    video.height = 2160;
    video.color = {"bt2020", "arib-std-b67", "bt2020nc", true};
    video.bitDepth = 10;
    video.rotation = 90;
    video.mirrored = false;
    // Six values go in, but the rendered transform carries only the first four, so the 2160 offset
    // does not appear in the JSON.
    video.transform = {0, 1, -1, 0, 2160, 0};
    video.nominalFrameRate = 25;
    video.timescale = 600;
    video.duration = 2;
    video.decodable = true;
    return video;
}

TEST(VideoTrackRendering, HasTheFifteenKeys) {
    const Json json = sampleVideo().json();
    const Json expected = Json::parse(R"({
        "codec": "hvc1", "width": 3840, "height": 2160, "bit_depth": 10,
        "color": {"primaries": "bt2020", "transfer": "arib-std-b67", "matrix": "bt2020nc"},
        "full_range": true, "hdr": "HLG", "rotation": 90, "mirrored": false,
        "nominal_fps": 25.0, "transform": [0.0, 1.0, -1.0, 0.0], "timescale": 600,
        "duration": 2.0, "decodable": true, "frames": 50})");
    // Equality treats 25 and 25.0 as the same number, so this comparison alone would miss a
    // changed number type; the checks below catch that.
    EXPECT_EQ(json, expected);
    // Integers stay integers and measures stay numbers, whatever their value.
    EXPECT_TRUE(json["width"].is_number_integer());
    EXPECT_TRUE(json["frames"].is_number_integer());
    EXPECT_TRUE(json["nominal_fps"].is_number_float());
    EXPECT_TRUE(json["duration"].is_number_float());
    EXPECT_TRUE(json["transform"][0].is_number_float());
}

TEST(VideoTrackRendering, NoColourGivesEmptyNames) {
    VideoTrackInfo video = sampleVideo();
    video.color = {};
    const Json json = video.json();
    EXPECT_EQ(json["color"], Json::parse(R"({"primaries": "", "transfer": "", "matrix": ""})"));
    EXPECT_EQ(json["full_range"], false);
    EXPECT_EQ(json["hdr"], "");
    video.color.transfer = "smpte2084";
    EXPECT_EQ(video.json()["hdr"], "PQ");
}

TEST(VideoTrackRendering, FramesEstimateRoundsHalvesAwayFromZero) {
    struct Case {
        double rate, duration;
        int64_t frames;
    };
    // Products are rounded to the nearest whole frame: 29.97 x 10.01 is just under 300 and gives
    // 300, where truncation would give 299. 2.5 x 1 gives 3 and 25 x 0.02 = 0.5 gives 1, where
    // rounding halves to even would give 2 and 0. A negative rate gives 0, not -50.
    const Case cases[] = {
        {double(29.97f), 10.01, 300}, {2.5, 1, 3}, {25, 0.02, 1}, {0, 100, 0},
        {-25, 2, 0},                  {25, 0, 0},  {24, 0.0625, 2}, {30, 0.05, 2},
    };
    for (const Case& c : cases) {
        VideoTrackInfo video = sampleVideo();
        video.nominalFrameRate = c.rate;
        video.duration = c.duration;
        EXPECT_EQ(video.json()["frames"], c.frames) << c.rate << " x " << c.duration;
    }
}

TEST(VideoTrackRendering, TenBitFromDepthOrHdrTransfer) {
    struct Case {
        int64_t depth;
        std::string transfer;
        bool tenBit;
    };
    // Depths 9, 10 and 12 are enough by themselves, even with bt709. At 8 bits the PQ and HLG
    // transfers still count as ten-bit, but bt2020-10 does not, despite its name.
    const Case cases[] = {
        {8, "", false},  {8, "bt709", false}, {8, "smpte2084", true}, {8, "arib-std-b67", true},
        {10, "", true},  {9, "", true},       {12, "bt709", true},    {8, "bt2020-10", false},
    };
    for (const Case& c : cases) {
        VideoTrackInfo video;
        video.bitDepth = c.depth;
        video.color.transfer = c.transfer;
        EXPECT_EQ(video.tenBit(), c.tenBit) << c.depth << " " << c.transfer;
    }
}

TEST(AudioTrackRendering, HasTheFourKeys) {
    AudioTrackInfo audio;
    audio.codec = "aac";
    audio.sampleRate = 44100;
    audio.channels = 2;
    audio.decodable = true;
    const Json json = audio.json();
    EXPECT_EQ(json, Json::parse(R"({"codec": "aac", "sample_rate": 44100.0, "channels": 2, "decodable": true})"));
    EXPECT_TRUE(json["sample_rate"].is_number_float());
    EXPECT_TRUE(json["channels"].is_number_integer());
}

TEST(ProbeReport, AbsentTracksAreExplicitNulls) {
    AssetInfo info;
    const Json report = probeReport(info);
    EXPECT_EQ(jsonData(report),
              R"({"audio":null,"audio_tracks":0,"duration":0,"readable":false,"subtitle_tracks":0,"video":null})");

    info.readable = true;
    info.duration = 2.5;
    info.subtitleTracks = 2;
    info.audioTracks = 3;
    info.video = sampleVideo();
    const Json withVideo = probeReport(info);
    EXPECT_EQ(withVideo["video"], sampleVideo().json());
    EXPECT_TRUE(withVideo["audio"].is_null());
    EXPECT_EQ(withVideo["subtitle_tracks"], 2);
    EXPECT_EQ(withVideo["audio_tracks"], 3);
    // Filling in the video replaces the null under the same key, so the report still has six keys.
    EXPECT_EQ(withVideo.size(), 6u);
}

}  // namespace
}  // namespace tavrino
