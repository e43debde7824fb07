/*
 * Checks inspect() on a real but meaningless file, with a fake asset supplying the properties and
 * tracks. The path inspected is fixed: file readability, then the asset's properties, then the
 * first video track and the first audio track, and the fake's list of loads shows how far a run
 * got. A file that cannot be read throws a HelperError and a failed load passes its PlatformError
 * on, while an asset that calls itself unreadable still gives a report. Each case must set up the
 * asset before it calls run().
 */
#include "commands/inspect/asset_inspection.h"

#include <gtest/gtest.h>

#include "base/helper_error.h"
#include "media/platform_error.h"
#include "support/fake_reading.h"
#include "support/temp_dir.h"

namespace tavrino {
namespace {

using media::fourCharCode;
using media::MediaType;
using test::audioDescription;
using test::audioTrack;
using test::videoDescription;
using test::videoTrack;

// Packs the letters with the first in the highest byte, so "hvc1" gives 0x68766331. The cast keeps
// a negative char from setting all the bits above its own. Four letters fill the result; with
// more, the first ones would be shifted out.
uint32_t codeOf(const std::string& text) {
    uint32_t code = 0;
    for (char letter : text) code = code << 8 | uint8_t(letter);
    return code;
}

// Inspection starts with a readability test on the real file system, so every case
// needs an existing file; what it "contains" is up to the fake asset.
class AssetInspection : public ::testing::Test {
protected:
    // Members are initialised before this body runs, so the path is already set when the file is
    // written.
    AssetInspection() { test::writeFile(path, "anything"); }

    AssetInfo run() { return inspect(path, services); }
    test::FakeAsset& asset() { return *services.asset; }

    // Must stay ahead of path, whose initialiser asks it for a file name.
    test::TempDir dir;
    std::string path = dir.file("movie.mov");
    test::FakeMediaServices services;
};

TEST_F(AssetInspection, MissingFileFailsBeforeAnythingIsOpened) {
    const std::string missing = dir.file("nothing here.mov");
    try {
        inspect(missing, services);
        FAIL() << "no error";
    } catch (const HelperError& error) {
        EXPECT_EQ(error.description(), "cannot read " + missing);
    }
    // The file test comes first, so the media services never see a path that cannot be read.
    EXPECT_TRUE(services.openedPaths.empty());
}

TEST_F(AssetInspection, UnreadableFileFailsBeforeAnythingIsOpened) {
    // Permission bits do not stop root, so the file would be readable and no error would come.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    test::writeFile(dir.file("locked.mov"), "x");
    std::filesystem::permissions(dir.file("locked.mov"), std::filesystem::perms::none);
    EXPECT_THROW(inspect(dir.file("locked.mov"), services), HelperError);
    EXPECT_TRUE(services.openedPaths.empty());
}

TEST_F(AssetInspection, NotReadableAssetIsAReportNotAnError) {
    asset().properties.isReadable = false;
    // A duration and two tracks are set so that the zeros and empty fields below prove they were
    // ignored, not merely absent.
    asset().properties.duration = media::Time::make(5, 1);
    asset().addVideoTrack(videoTrack(videoDescription(fourCharCode("avc1"), 320, 240)));
    asset().addTrack(MediaType::subtitle);

    const AssetInfo info = run();
    EXPECT_EQ(info.asset, services.asset);
    EXPECT_FALSE(info.readable);
    EXPECT_EQ(info.duration, 0);
    EXPECT_FALSE(info.video);
    EXPECT_FALSE(info.audio);
    EXPECT_EQ(info.subtitleTracks, 0);
    // The asset's own properties are the only load: once it says it is not readable, no track is
    // asked for anything.
    EXPECT_EQ(asset().loads, std::vector<std::string>{"asset"});
}

TEST_F(AssetInspection, LoadFailuresPassThroughUnchanged) {
    asset().propertiesFailure = "the file is damaged";
    try {
        run();
        FAIL() << "no error";
    } catch (const media::PlatformError& error) {
        EXPECT_EQ(error.description(), "the file is damaged");
    }

    // With this failure gone the run gets as far as the video track, whose own failure is set
    // next.
    asset().propertiesFailure.reset();
    const media::Track video = asset().addVideoTrack(videoTrack(videoDescription(fourCharCode("avc1"), 8, 8)));
    asset().trackFailures[video.index] = "video properties failed";
    // The inner catch checks the text and throws again, so the outer macro can still check the
    // type. The text alone would not show that the error arrived unwrapped.
    EXPECT_THROW(
        {
            try {
                run();
            } catch (const media::PlatformError& error) {
                EXPECT_EQ(error.description(), "video properties failed");
                throw;
            }
        },
        media::PlatformError);

    // Video is loaded before audio, so a video failure left in place would hide the one expected
    // from the audio track.
    asset().trackFailures.clear();
    const media::Track audio = asset().addAudioTrack(audioTrack(audioDescription(fourCharCode("aac "), 48000, 2)));
    asset().trackFailures[audio.index] = "audio properties failed";
    EXPECT_THROW(run(), media::PlatformError);
}

TEST_F(AssetInspection, DescribesFirstVideoAndAudioTracks) {
    media::FormatDescription description = videoDescription(fourCharCode("avc1"), 1920, 1080);
    description.extensions.emplace(std::string(media::extension::colorPrimaries),
                                   std::string("bt709"));
    description.extensions.emplace(std::string(media::extension::fullRangeVideo), true);
    media::VideoTrackProperties video = videoTrack(description);
    // A quarter turn: the point (x, y) goes to (1080 - y, x), and the shift by the picture's
    // height brings the result back to positive coordinates. The determinant 0 * 0 - 1 * (-1) is
    // 1, and being positive it means a turn without a mirror.
    video.preferredTransform = {0, 1, -1, 0, 1080, 0};
    video.nominalFrameRate = 29.97f;
    video.naturalTimeScale = 30000;
    video.timeRange = {media::Time::zero(), media::Time::make(300300, 30000)};
    video.isDecodable = false;
    // Takes index 0, so the first video track is 1 and the first audio track 2. The indexes in the
    // report count all tracks, not those of one kind.
    asset().addTrack(MediaType::other);
    asset().addVideoTrack(video);
    asset().addAudioTrack(audioTrack(audioDescription(fourCharCode("aac "), 44100, 6)));
    asset().addVideoTrack(videoTrack(videoDescription(fourCharCode("hvc1"), 640, 480)));
    asset().addAudioTrack(audioTrack(audioDescription(fourCharCode("lpcm"), 8000, 1)));
    asset().properties.duration = media::Time::make(1001, 100);

    const AssetInfo info = run();
    ASSERT_TRUE(info.readable);
    EXPECT_DOUBLE_EQ(info.duration, 10.01);
    ASSERT_TRUE(info.video);
    EXPECT_EQ(info.video->track.index, 1);
    EXPECT_EQ(info.video->codec, "avc1");
    EXPECT_EQ(info.video->width, 1920);
    EXPECT_EQ(info.video->height, 1080);
    EXPECT_EQ(info.video->bitDepth, 8);
    EXPECT_EQ(info.video->color.primaries, "bt709");
    EXPECT_TRUE(info.video->color.fullRange);
    EXPECT_EQ(info.video->rotation, 90);
    EXPECT_FALSE(info.video->mirrored);
    EXPECT_EQ(info.video->transform.tx, 1080);
    // The rate is stored as a float, and 29.97f widened to double is not the double 29.97, so the
    // expected value takes the same route.
    EXPECT_EQ(info.video->nominalFrameRate, double(29.97f));
    EXPECT_EQ(info.video->timescale, 30000);
    EXPECT_DOUBLE_EQ(info.video->duration, 10.01);
    EXPECT_FALSE(info.video->decodable);
    ASSERT_TRUE(info.audio);
    EXPECT_EQ(info.audio->track.index, 2);
    // The code is "aac " with a trailing space that fills it to four letters; the report drops the
    // padding.
    EXPECT_EQ(info.audio->codec, "aac");
    EXPECT_EQ(info.audio->sampleRate, 44100);
    EXPECT_EQ(info.audio->channels, 6);
    EXPECT_TRUE(info.audio->decodable);
    EXPECT_EQ(info.subtitleTracks, 0);

    // One load for the asset and one per first track, none for the later tracks.
    EXPECT_EQ(asset().loads, (std::vector<std::string>{"asset", "video 1", "audio 2"}));
}

TEST_F(AssetInspection, FirstVideoTrackWithoutDescriptionsMeansNoVideo) {
    media::VideoTrackProperties empty = videoTrack(videoDescription(fourCharCode("avc1"), 320, 240));
    // A track without descriptions has no codec to report. The good track after it is not tried
    // instead, because only the first of each kind counts.
    empty.formatDescriptions.clear();
    asset().addVideoTrack(empty);
    asset().addVideoTrack(videoTrack(videoDescription(fourCharCode("avc1"), 320, 240)));
    media::AudioTrackProperties noAudioDescriptions;
    asset().addAudioTrack(noAudioDescriptions);
    asset().addTrack(MediaType::subtitle);

    const AssetInfo info = run();
    EXPECT_FALSE(info.video);
    EXPECT_FALSE(info.audio);
    EXPECT_EQ(info.subtitleTracks, 1);
}

TEST_F(AssetInspection, AudioWithoutStreamDescriptionHasNoRateOrChannels) {
    // Only the codec is known here. The track is still reported, with 0 standing for an unknown
    // rate and channel count.
    media::FormatDescription description;
    description.mediaSubType = fourCharCode("alac");
    asset().addAudioTrack(audioTrack(description));

    const AssetInfo info = run();
    ASSERT_TRUE(info.audio);
    EXPECT_EQ(info.audio->codec, "alac");
    EXPECT_EQ(info.audio->sampleRate, 0);
    EXPECT_EQ(info.audio->channels, 0);
    EXPECT_FALSE(info.video);
}

// Subtitles and closed captions share one count, and the track of another kind between them adds
// nothing.
TEST_F(AssetInspection, CountsSubtitlesAndClosedCaptions) {
    asset().addTrack(MediaType::subtitle);
    asset().addTrack(MediaType::other);
    asset().addTrack(MediaType::closedCaption);
    EXPECT_EQ(run().subtitleTracks, 2);
}

TEST_F(AssetInspection, AssetWithoutTracksKeepsItsDuration) {
    asset().properties.duration = media::Time::make(3, 2);
    const AssetInfo info = run();
    EXPECT_TRUE(info.readable);
    EXPECT_EQ(info.duration, 1.5);
    EXPECT_FALSE(info.video);
    EXPECT_FALSE(info.audio);
}

// An invalid time has no seconds to convert, so the report carries 0. The track itself stays in
// the report.
TEST_F(AssetInspection, TimesThatAreNotNumericCountAsZero) {
    asset().properties.duration = media::Time::invalid();
    media::VideoTrackProperties video = videoTrack(videoDescription(fourCharCode("avc1"), 320, 240));
    video.timeRange.duration = media::Time::invalid();
    asset().addVideoTrack(video);
    const AssetInfo info = run();
    EXPECT_EQ(info.duration, 0);
    ASSERT_TRUE(info.video);
    EXPECT_EQ(info.video->duration, 0);
}

// A side of zero or less counts as missing. The fraction is cut off, not rounded: 99.99 gives 99
// and 0.5 gives 0.
TEST_F(AssetInspection, MissingDimensionsFallBackToTruncatedNaturalSize) {
    struct Case {
        int32_t width, height;
        double naturalWidth, naturalHeight;
        int64_t expectedWidth, expectedHeight;
    };
    const Case cases[] = {
        {0, 0, 640.7, 360.2, 640, 360},
        {0, 480, 640.7, 360.2, 640, 480},  // each side falls back on its own
        {-5, 0, 99.99, 0.5, 99, 0},
        {320, 240, 640.7, 360.2, 320, 240},
    };
    for (const Case& c : cases) {
        // Tracks add up in an asset and only the first video track is described, so a shared fake
        // would repeat the first case's answer.
        test::FakeMediaServices fresh;
        media::VideoTrackProperties video = videoTrack(videoDescription(fourCharCode("avc1"), c.width, c.height));
        video.naturalSize = {c.naturalWidth, c.naturalHeight};
        fresh.asset->addVideoTrack(video);
        const AssetInfo info = inspect(path, fresh);
        ASSERT_TRUE(info.video);
        EXPECT_EQ(info.video->width, c.expectedWidth) << c.width << " / " << c.naturalWidth;
        EXPECT_EQ(info.video->height, c.expectedHeight) << c.height << " / " << c.naturalHeight;
    }
}

// The depth comes from the hvcC record for HEVC, or from the stated depth for hev1 without one.
// The other codecs use the stated depth, and where none is stated the ProRes codes and icod give
// 10 and the rest 8.
TEST_F(AssetInspection, BitDepthByCodec) {
    media::Bytes tenBitRecord(23, 0);
    // In an hvcC record the low three bits of this byte hold the luma depth minus 8. Here they are
    // 010, so the depth is 2 + 8 = 10.
    tenBitRecord[17] = 0xFA;
    struct Case {
        const char* code;
        // Zero means that the description states no depth.
        int32_t codedDepth;
        bool hvcC;
        int64_t expected;
    };
    const Case cases[] = {
        {"hvc1", 10, true, 10},
        {"hev1", 0, true, 10},
        {"hvc1", 10, false, 8},  // HEVC trusts only its configuration record
        {"hev1", 10, false, 10},  // ... except where the stream carries its parameter sets
        {"hev1", 0, false, 8},
        {"apcn", 0, false, 10},
        {"ap4h", 12, false, 12},  // ProRes 4444 decodes to 12 bits
        {"ap4h", 0, false, 10},
        {"apch", 10, false, 10},
        {"icod", 0, false, 10},
        {"avc1", 0, false, 8},
        {"avc1", 8, false, 8},
        {"avc1", 10, false, 10},  // a 10-bit H.264 says so
        {"vp09", 10, false, 10},
        {"av01", 12, false, 12},
    };
    for (const Case& c : cases) {
        test::FakeMediaServices fresh;
        media::FormatDescription description = videoDescription(codeOf(c.code), 64, 64);
        description.bitsPerComponent = c.codedDepth;
        // Without the record the description has no such atom at all, which is what separates the
        // two hvc1 cases: the same stated depth of 10 is reported as 10 with it and as 8 without.
        if (c.hvcC)
            description.extensions.emplace(std::string(media::extension::sampleDescriptionExtensionAtoms),
                                           media::AtomDictionary{{"hvcC", tenBitRecord}});
        fresh.asset->addVideoTrack(videoTrack(description));
        const AssetInfo info = inspect(path, fresh);
        ASSERT_TRUE(info.video);
        EXPECT_EQ(info.video->bitDepth, c.expected) << c.code << " coded " << c.codedDepth;
    }
}

}  // namespace
}  // namespace tavrino
