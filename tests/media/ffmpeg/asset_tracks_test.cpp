/*
 * Checks the tracks of an opened movie and their properties. Expected values come either from
 * tables about the fixtures or from running ffprobe on the same file, so the reader is compared
 * with an independent view of it. The tests load the asset's properties or pick a track with
 * firstTrack, then ask the asset for that track's details; a reference to a track that does not
 * exist has to fail.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "reading_helpers.h"

namespace tavrino::test {
namespace {

using media::MediaType;

TEST(AssetTracks, OneTrackPerStreamWithItsKind) {
    struct Case {
        std::string fixture;
        std::vector<MediaType> kinds;
    };
    const Case cases[] = {
        {"h264_aac.mp4", {MediaType::video, MediaType::audio}},
        {"audio_only.m4a", {MediaType::audio}},
        {"subtitle.mp4", {MediaType::video, MediaType::subtitle}},
        {"two_video.mp4", {MediaType::video, MediaType::video}},
        {"captions.mov", {MediaType::video, MediaType::closedCaption}},
        // Cover art is a picture, not a video track.
        {"cover_art.m4a", {MediaType::audio, MediaType::other}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        media::AssetRef asset = openMovie(fixture(c.fixture));
        const media::AssetProperties properties = asset->loadProperties();
        ASSERT_TRUE(properties.isReadable);
        // Asserted, not just expected, because the loop below indexes tracks by the length of
        // kinds.
        ASSERT_EQ(properties.tracks.size(), c.kinds.size());
        for (size_t i = 0; i < c.kinds.size(); ++i) {
            // A track's index is its position in the list, starting at zero across all kinds, so
            // the audio track of a movie with video first has index 1.
            EXPECT_EQ(properties.tracks[i].index, int(i));
            EXPECT_EQ(properties.tracks[i].mediaType, c.kinds[i]) << "track " << i;
        }
        const auto videoCount = std::count(c.kinds.begin(), c.kinds.end(), MediaType::video);
        // Loading by kind must agree with the full list; for the audio file with cover art the
        // count is zero, so the picture may not turn up as video.
        EXPECT_EQ(asset->loadTracks(MediaType::video).size(), size_t(videoCount));
    }
}

TEST(AssetTracks, VideoPropertiesAgreeWithFfprobe) {
    // The files differ in codec, container, frame timing and picture size, and one has two video
    // streams, for which both sides look at the first.
    for (const char* name : {"h264_aac.mp4", "hevc10_hlg.mov", "vfr.mp4", "odd_size.mp4", "two_video.mp4"}) {
        SCOPED_TRACE(name);
        const std::string path = fixture(name);
        const Json probe = probeJson(path,
                                     "stream=width,height,time_base,avg_frame_rate,r_frame_rate,start_pts,duration_ts:"
                                     "format=duration",
                                     "v:0");
        const Json& stream = probe["streams"][0];
        media::AssetRef asset = openMovie(path);
        const media::AssetProperties assetProperties = asset->loadProperties();
        ASSERT_TRUE(assetProperties.isReadable);
        // ffprobe prints seconds with six decimals, so the tolerance covers its rounding.
        EXPECT_NEAR(assetProperties.duration.seconds(), std::stod(probe["format"]["duration"].get<std::string>()), 1e-6);

        const media::VideoTrackProperties video =
            asset->loadVideoTrackProperties(firstTrack(*asset, MediaType::video));
        ASSERT_EQ(video.formatDescriptions.size(), 1u);
        EXPECT_EQ(video.formatDescriptions[0].width, stream["width"].get<int>());
        EXPECT_EQ(video.formatDescriptions[0].height, stream["height"].get<int>());
        EXPECT_EQ(video.naturalSize.width, stream["width"].get<double>());
        EXPECT_EQ(video.naturalSize.height, stream["height"].get<double>());

        const std::string timeBase = stream["time_base"];
        // Takes the denominator of the time base: "1/12800" gives 12800. This matches a timescale
        // only while the numerator is 1.
        const int32_t timescale = std::stoi(timeBase.substr(timeBase.find('/') + 1));
        EXPECT_EQ(video.naturalTimeScale, timescale);
        // Start and duration are compared as whole ticks in the stream's own timescale, so no
        // rounding through seconds can hide an error of one tick.
        EXPECT_EQ(ticks(video.timeRange.start, timescale), integerOf(stream["start_pts"]));
        EXPECT_EQ(ticks(video.timeRange.duration, timescale), integerOf(stream["duration_ts"]));

        const std::string rate = stream["avg_frame_rate"];
        // The rate arrives as a fraction: "30000/1001" is split at the slash and divided to about
        // 29.97. It is worked out in double and narrowed to float below, because nominalFrameRate
        // is compared exactly and a double would differ in its last digits.
        const double expectedRate = std::stod(rate.substr(0, rate.find('/'))) / std::stod(rate.substr(rate.find('/') + 1));
        EXPECT_EQ(video.nominalFrameRate, float(expectedRate));
        EXPECT_TRUE(video.isDecodable);
    }
}

TEST(AssetTracks, PreferredTransformIsTheDisplayMatrix) {
    media::AssetRef rotated = openMovie(fixture("rotated90.mp4"));
    const media::AffineTransform transform =
        rotated->loadVideoTrackProperties(firstTrack(*rotated, MediaType::video)).preferredTransform;
    // The comparisons are exact, so a quarter turn must give whole numbers; a residue such as
    // 6e-17 from computing a cosine would fail.
    EXPECT_EQ(transform.a, 0);
    EXPECT_EQ(transform.b, 1);
    EXPECT_EQ(transform.c, -1);
    EXPECT_EQ(transform.d, 0);
    EXPECT_EQ(transform.tx, 0);
    EXPECT_EQ(transform.ty, 0);
    // The tools see the same matrix as a rotation of -90 degrees.
    const Json probe = probeJson(fixture("rotated90.mp4"), "stream_side_data=rotation", "v:0");
    // Reads the first side data entry, so the fixture's rotation has to be listed first.
    EXPECT_EQ(integerOf(probe["streams"][0]["side_data_list"][0]["rotation"]), -90);

    media::AssetRef plain = openMovie(fixture("video_only.mp4"));
    // A movie without rotation must report the identity, so callers can apply the transform
    // without checking for its presence.
    EXPECT_TRUE(plain->loadVideoTrackProperties(firstTrack(*plain, MediaType::video)).preferredTransform.isIdentity());
}

TEST(AssetTracks, AudioTracksAreDecodableWithTheirStreamDescription) {
    struct Case {
        std::string fixture;
        double rate;
        uint32_t channels;
    };
    // The rows vary rate and channel count separately, 44100 with one channel and 48000 with two
    // or six, so a fixed default could not pass. Six channels appear both in an MP4 and in a WAV
    // file.
    for (const Case& c : {Case{"h264_aac.mp4", 48000, 2}, Case{"mono44k.mp4", 44100, 1},
                          Case{"surround51.mp4", 48000, 6}, Case{"six_channel.wav", 48000, 6}}) {
        SCOPED_TRACE(c.fixture);
        media::AssetRef asset = openMovie(fixture(c.fixture));
        const media::AudioTrackProperties audio =
            asset->loadAudioTrackProperties(firstTrack(*asset, MediaType::audio));
        ASSERT_EQ(audio.formatDescriptions.size(), 1u);
        // audio is optional, and the lines below dereference it, so the test has to stop here if
        // it is empty.
        ASSERT_TRUE(audio.formatDescriptions[0].audio.has_value());
        EXPECT_EQ(audio.formatDescriptions[0].audio->sampleRate, c.rate);
        EXPECT_EQ(audio.formatDescriptions[0].audio->channelsPerFrame, c.channels);
        EXPECT_TRUE(audio.isDecodable);
    }
}

TEST(AssetTracks, LoadsOfAMissingTrackFail) {
    media::AssetRef asset = openMovie(fixture("video_only.mp4"));
    // The fixture has a single track, so 7 lies past the end and -1 before the start. The media
    // type is a valid one, which leaves the index as the reason to fail.
    EXPECT_THROW(asset->loadVideoTrackProperties({7, MediaType::video}), std::runtime_error);
    EXPECT_THROW(asset->loadFormatDescriptions({-1, MediaType::video}), std::runtime_error);
}

}  // namespace
}  // namespace tavrino::test
