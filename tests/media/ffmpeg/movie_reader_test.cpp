/*
 * Reads whole tracks through the asset reader and compares pictures, samples and times with what
 * ffprobe and the ffmpeg tool give for the same file. A reader takes its outputs first, then an
 * optional end time, then the start, and is drained until no sample comes; its status and error
 * tell how it ended. The reading helpers do this in one call, while the tests for refusals,
 * cancelling and end times drive the reader step by step. The last test swaps the file under an
 * open asset.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>

#include "media/pixel_formats.h"
#include "reading_helpers.h"
#include "support/temp_dir.h"

namespace tavrino::test {
namespace {

using media::MediaType;
namespace pixel_format = media::pixel_format;

// Decodes the first video stream with the ffmpeg tool and returns all pictures end to end, without
// row padding. The passthrough mode matters: otherwise ffmpeg may repeat or drop pictures to even
// out the rate, and the bytes would no longer line up with the reader's.
std::string rawPictures(const std::string& path, const std::string& pixelFormat) {
    return runTool("ffmpeg", {"-i", path, "-map", "0:v:0", "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt",
                              pixelFormat, "-"});
}

// ffprobe lists decoded frames in the order they are shown, and the reader must deliver them
// likewise, so the two lists are compared index by index.
TEST(ReaderVideo, PicturesAndTimesMatchFfprobe) {
    for (const char* name : {"h264_aac.mp4", "vfr.mp4", "hevc10_hlg.mov", "odd_size.mp4"}) {
        SCOPED_TRACE(name);
        const std::string path = fixture(name);
        const Json probe = probeJson(path, "stream=time_base:frame=best_effort_timestamp,pkt_duration", "v:0");
        const std::string timeBase = probe["streams"][0]["time_base"];
        const int32_t timescale = std::stoi(timeBase.substr(timeBase.find('/') + 1));
        const Json& frames = probe["frames"];

        const ReadTrack read = readVideo(path, pixel_format::nv12VideoRange);
        EXPECT_EQ(read.status, media::ReaderStatus::completed);
        ASSERT_EQ(read.pts.size(), frames.size());
        for (size_t i = 0; i < frames.size(); ++i) {
            // The reader keeps the stream's own timescale. That makes the tick comparisons below
            // exact, with no rounding between two scales.
            EXPECT_EQ(read.pts[i].timescale, timescale);
            EXPECT_EQ(ticks(read.pts[i], timescale), integerOf(frames[i]["best_effort_timestamp"])) << "frame " << i;
            EXPECT_EQ(ticks(read.durations[i], timescale), integerOf(frames[i]["pkt_duration"])) << "frame " << i;
        }
    }
}

TEST(ReaderVideo, VariableFrameTimesAreKept) {
    const ReadTrack read = readVideo(fixture("vfr.mp4"), pixel_format::nv12VideoRange);
    ASSERT_EQ(read.pts.size(), 20u);
    std::set<int64_t> steps;
    // Collects the distinct gaps between neighbours. Evenly spaced times such as 0, 512, 1024
    // leave the single gap 512 in the set, so more than one entry proves that the uneven times
    // survived.
    for (size_t i = 1; i < read.pts.size(); ++i) steps.insert(read.pts[i].value - read.pts[i - 1].value);
    EXPECT_GT(steps.size(), 1u) << "the pictures came out evenly spaced";
    EXPECT_EQ(read.pts[0].value, 0);
}

TEST(ReaderVideo, Nv12PlanesEqualFfmpegsConversion) {
    for (const char* name : {"h264_aac.mp4", "odd_size.mp4"}) {
        SCOPED_TRACE(name);
        const ReadTrack read = readVideo(fixture(name), pixel_format::nv12VideoRange);
        const std::string expected = rawPictures(fixture(name), "nv12");
        ASSERT_EQ(read.bytes.size(), expected.size());
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings on failure, and
        // these hold every picture of the movie. The size check before it gives the useful
        // numbers.
        EXPECT_TRUE(read.bytes == expected);
        ASSERT_FALSE(read.descriptions.empty());
        EXPECT_EQ(read.descriptions[0].mediaSubType, pixel_format::nv12VideoRange);
    }
    // Rows of the odd-sized pictures are padded; the padding shows in the stride.
    const ReadTrack odd = readVideo(fixture("odd_size.mp4"), pixel_format::nv12VideoRange);
    ASSERT_FALSE(odd.geometry.empty());
    // The entries are width, height and bytes per row. An NV12 picture 321 wide needs 161 chroma
    // pairs, 322 bytes, in each chroma row, so a row of just 321 bytes would be too short.
    EXPECT_EQ(odd.geometry[0][0], 321);
    EXPECT_EQ(odd.geometry[0][1], 241);
    EXPECT_GT(odd.geometry[0][2], 321);
}

// P010 keeps ten bits at the top of each 16-bit word: the sample 512 is stored as 512 * 64 =
// 32768. Samples left in the low bits would fail the byte comparison.
TEST(ReaderVideo, P010PlanesEqualFfmpegsConversion) {
    for (const char* name : {"hevc10_hlg.mov", "h264_10bit.mp4"}) {
        SCOPED_TRACE(name);
        const ReadTrack read = readVideo(fixture(name), pixel_format::p010VideoRange);
        const std::string expected = rawPictures(fixture(name), "p010le");
        ASSERT_EQ(read.bytes.size(), expected.size());
        EXPECT_TRUE(read.bytes == expected);
    }
}

TEST(ReaderVideo, FullRangeSamplesPassUnchanged) {
    const std::string path = fixture("full_range.mp4");
    // The decoder's own planes, U and V interleaved as NV12 has them.
    const std::string planar = rawPictures(path, "yuvj420p");
    // For 320 by 240 the luma plane has 76800 bytes and each chroma plane 19200, which makes
    // 115200 bytes for a picture.
    const size_t lumaSize = 320 * 240;
    const size_t chromaSize = 160 * 120;
    const size_t pictureSize = lumaSize + 2 * chromaSize;
    std::string expected;
    // Luma is copied as it is, then U and V are taken in turn: U starts 76800 bytes into the
    // picture and V at 96000. The condition lets in whole pictures only.
    for (size_t offset = 0; offset + pictureSize <= planar.size(); offset += pictureSize) {
        expected.append(planar, offset, lumaSize);
        for (size_t i = 0; i < chromaSize; ++i) {
            expected += planar[offset + lumaSize + i];
            expected += planar[offset + lumaSize + chromaSize + i];
        }
    }
    // Range is a label: both codes deliver the stream's own values.
    for (uint32_t code : {pixel_format::nv12FullRange, pixel_format::nv12VideoRange}) {
        // The bytes must be the same for both codes. What differs is the description, whose range
        // extension follows the code that was asked for and not the stream.
        const ReadTrack read = readVideo(path, code);
        EXPECT_TRUE(read.bytes == expected);
        ASSERT_FALSE(read.descriptions.empty());
        EXPECT_EQ(read.descriptions[0].extension(media::extension::fullRangeVideo),
                  media::ExtensionValue(code == pixel_format::nv12FullRange));
    }
}

// Refusals are plain false results and leave the reader usable: after four of them the same reader
// still accepts a proper output and starts.
TEST(ReaderVideo, RefusesOutputsItCannotDeliver) {
    media::AssetRef asset = openMovie(fixture("h264_aac.mp4"));
    const media::Track video = firstTrack(*asset, MediaType::video);
    const media::Track audio = firstTrack(*asset, MediaType::audio);
    {
        auto reader = asset->makeReader();
        // A packed 4:2:2 layout, which no row of the frame-format table holds.
        EXPECT_FALSE(reader->addVideoOutput(video, {media::fourCharCode("2vuy")}));
        // Here and in the next line the settings are fine and the track is of the wrong kind;
        // after that the kind is right and the track number does not exist.
        EXPECT_FALSE(reader->addVideoOutput(audio, {pixel_format::nv12VideoRange}));
        EXPECT_FALSE(reader->addAudioOutput(video, {}));
        EXPECT_FALSE(reader->addVideoOutput({9, MediaType::video}, {pixel_format::nv12VideoRange}));
        // An 8-bit stream may be asked for in a 10-bit format, so depth alone is no ground for
        // refusal.
        EXPECT_TRUE(reader->addVideoOutput(video, {pixel_format::p010FullRange}));
        EXPECT_FALSE(reader->addVideoOutput(video, {pixel_format::nv12VideoRange})) << "a second output";
        EXPECT_TRUE(reader->startReading());
        // A reader starts once; the second call is refused.
        EXPECT_FALSE(reader->startReading());
    }
    auto empty = asset->makeReader();
    // Starting without an output does more than return false: the reader moves to failed and
    // carries an error.
    EXPECT_FALSE(empty->startReading());
    EXPECT_EQ(empty->status(), media::ReaderStatus::failed);
    EXPECT_TRUE(empty->error().has_value());
}

// After cancelling, the reader hands out null and not pictures it may already have decoded.
// Samples taken earlier must own or share their memory, as they are looked at only after the
// reader has been destroyed.
TEST(ReaderVideo, CancelStopsReadingAndKeepsDeliveredPictures) {
    const ReadTrack whole = readVideo(fixture("h264_aac.mp4"), pixel_format::nv12VideoRange);
    media::AssetRef asset = openMovie(fixture("h264_aac.mp4"));
    auto reader = asset->makeReader();
    ASSERT_TRUE(reader->addVideoOutput(firstTrack(*asset, MediaType::video), {pixel_format::nv12VideoRange}));
    ASSERT_TRUE(reader->startReading());
    std::vector<media::SampleRef> kept;
    for (int i = 0; i < 3; ++i) kept.push_back(reader->copyNextSampleBuffer());
    reader->cancelReading();
    EXPECT_EQ(reader->status(), media::ReaderStatus::cancelled);
    EXPECT_EQ(reader->copyNextSampleBuffer(), nullptr);
    reader.reset();
    // The pictures handed out before stay whole after the reader is gone.
    ReadTrack read;
    for (auto& sample : kept) {
        ASSERT_NE(sample, nullptr);
        appendPicture(*sample->imageBuffer(), read);
    }
    // The whole track was read separately beforehand, and the three kept pictures must equal the
    // start of its bytes.
    EXPECT_TRUE(read.bytes == whole.bytes.substr(0, read.bytes.size()));
}

// With B-frames the pictures are decoded out of order; the track still ends at the first
// one shown at or after the end, with every picture before it and none after.
TEST(ReaderVideo, AnEndTimeEndsTheTrackAtTheFirstPictureShownAtOrAfterIt) {
    const std::string path = fixture("long_gop.mp4");
    const ReadTrack whole = readVideo(path, pixel_format::nv12VideoRange);
    // Guards the indices 25 and 12 used below.
    ASSERT_GT(whole.pts.size(), 30u);
    const int32_t timescale = whole.pts[0].timescale;
    // Each call opens its own asset and reader, because a reader goes through its track once. The
    // end time is set after the output is added and before reading starts.
    const auto readUntil = [&](media::Time end) {
        media::AssetRef asset = openMovie(path);
        auto reader = asset->makeReader();
        EXPECT_TRUE(reader->addVideoOutput(firstTrack(*asset, MediaType::video), {pixel_format::nv12VideoRange}));
        EXPECT_TRUE(reader->setEndTime(end));
        return readAll(*reader);
    };

    // On a picture's own time (the 25th) and between two pictures.
    for (const media::Time end : {whole.pts[25], media::Time::make(whole.pts[12].value + 1, timescale)}) {
        const ReadTrack part = readUntil(end);
        EXPECT_EQ(part.status, media::ReaderStatus::completed);
        std::vector<media::Time> expected;
        for (const media::Time& pts : whole.pts)
            if (media::compare(pts, end) < 0) expected.push_back(pts);
        ASSERT_EQ(part.pts.size(), expected.size()) << ticks(end, timescale);
        for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(media::compare(part.pts[i], expected[i]), 0);
        // Matching bytes show that these are the right pictures in the right order, which equal
        // times alone would not.
        EXPECT_TRUE(part.bytes == whole.bytes.substr(0, part.bytes.size()));
    }
    // An end before the first picture still lets the first one out, so that whoever
    // asked can see where reading began; the track ends after it.
    const ReadTrack early = readUntil(media::Time::make(-timescale, timescale));
    EXPECT_EQ(early.status, media::ReaderStatus::completed);
    EXPECT_EQ(early.pts.size(), 1u);

    // Audio reads on to its end.
    media::AssetRef asset = openMovie(path);
    auto sound = asset->makeReader();
    ASSERT_TRUE(sound->addAudioOutput(firstTrack(*asset, MediaType::audio), {}));
    // With only an audio output the end time is refused and not silently ignored.
    EXPECT_FALSE(sound->setEndTime(media::Time::make(1, 1)));
}

// The file opens as readable, so the damage appears only while reading. Pictures decoded before
// the cut are delivered first, and the track must then end as failed, since completed would pass
// off a part as the whole.
TEST(ReaderVideo, ATruncatedFileDeliversWhatItHoldsThenFails) {
    const ReadTrack read = readVideo(fixture("truncated.mp4"), pixel_format::nv12VideoRange);
    EXPECT_GT(read.pts.size(), 0u);
    EXPECT_LT(read.pts.size(), 50u);
    EXPECT_EQ(read.status, media::ReaderStatus::failed);
    ASSERT_TRUE(read.error.has_value());
    // Ties the failure to the missing data; a reader that failed for some other reason would not
    // pass.
    EXPECT_NE(read.error->find("partial file"), std::string::npos) << *read.error;
}

// Copies the bytes and does not cast the pointer, since a char buffer promises no alignment or
// type for int16_t. An odd last byte is dropped: 5 bytes give 2 samples.
std::vector<int16_t> samplesOf(const std::string& bytes) {
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// Without a channel count the source's own layout is kept, so the 5.1 file yields six channels.
// With 2 it is mixed down, and the tool is given "-ac 2" to do the same.
TEST(ReaderAudio, PcmMatchesFfmpegsWithinOneStep) {
    struct Case {
        std::string fixture;
        std::optional<int> channels;
        std::vector<std::string> mix;  // what the ffmpeg tool is told to match
        double rate;
        uint32_t deliveredChannels;
    };
    const Case cases[] = {
        {"h264_aac.mp4", std::nullopt, {}, 48000, 2},
        {"mono44k.mp4", std::nullopt, {}, 44100, 1},
        {"surround51.mp4", 2, {"-ac", "2"}, 48000, 2},
        {"surround51.mp4", std::nullopt, {}, 48000, 6},
        {"six_channel.wav", 2, {"-ac", "2"}, 48000, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture + " channels " + std::to_string(c.deliveredChannels));
        const std::string path = fixture(c.fixture);
        const ReadTrack read = readAudio(path, c.channels);
        EXPECT_EQ(read.status, media::ReaderStatus::completed);

        std::vector<std::string> arguments{"-i", path, "-map", "0:a:0"};
        arguments.insert(arguments.end(), c.mix.begin(), c.mix.end());
        arguments.insert(arguments.end(), {"-f", "s16le", "-"});
        const std::vector<int16_t> expected = samplesOf(runTool("ffmpeg", arguments));
        const std::vector<int16_t> actual = samplesOf(read.bytes);
        ASSERT_EQ(actual.size(), expected.size());
        size_t differing = 0;
        // The operands are promoted to int, so even 32767 - (-32768) does not overflow.
        // Differences are counted and reported once, not as one failure for each sample.
        for (size_t i = 0; i < actual.size(); ++i)
            if (std::abs(actual[i] - expected[i]) > 1) ++differing;
        EXPECT_EQ(differing, 0u);

        ASSERT_FALSE(read.descriptions.empty());
        for (const media::FormatDescription& description : read.descriptions) {
            ASSERT_TRUE(description.audio.has_value());
            EXPECT_EQ(description.audio->sampleRate, c.rate);
            EXPECT_EQ(description.audio->channelsPerFrame, c.deliveredChannels);
        }
    }
}

// One tick is one sample frame. A buffer that starts at 0 and lasts 1024 ticks must be followed by
// one at 1024, with no gap or overlap anywhere in the track.
TEST(ReaderAudio, SampleTimesCountSampleFrames) {
    const std::string path = fixture("mono44k.mp4");
    const ReadTrack read = readAudio(path);
    ASSERT_GT(read.pts.size(), 1u);
    const Json probe = probeJson(path, "frame=best_effort_timestamp_time", "a:0");
    EXPECT_NEAR(read.pts[0].seconds(), std::stod(probe["frames"][0]["best_effort_timestamp_time"].get<std::string>()),
                1e-6);
    int64_t frames = 0;
    for (size_t i = 0; i < read.pts.size(); ++i) {
        EXPECT_EQ(read.pts[i].timescale, 44100);
        EXPECT_EQ(read.durations[i].timescale, 44100);
        if (i > 0) {
            EXPECT_EQ(read.pts[i].value, read.pts[i - 1].value + read.durations[i - 1].value);
        }
        frames += read.durations[i].value;
    }
    // One channel of 16 bits takes two bytes per frame, so the summed durations must account for
    // every byte delivered.
    EXPECT_EQ(size_t(frames) * 2, read.bytes.size());
}

TEST(ReaderAudio, RefusesAnythingButInterleavedSixteenBitIntegers) {
    media::AssetRef asset = openMovie(fixture("h264_aac.mp4"));
    const media::Track audio = firstTrack(*asset, MediaType::audio);
    // Each entry changes a single field of the default settings, and the defaults are accepted at
    // the end, so each refusal is owed to that one field. Zero channels are refused, whereas
    // leaving the count unset means the source's own.
    std::vector<media::PcmOutputSettings> refused(6);
    refused[0].isFloat = true;
    refused[1].isBigEndian = true;
    refused[2].isNonInterleaved = true;
    refused[3].bitDepth = 24;
    refused[4].formatID = media::fourCharCode("aac ");
    refused[5].numberOfChannels = 0;
    // Every setting gets a fresh reader, so no result depends on an output tried before it.
    for (const media::PcmOutputSettings& settings : refused)
        EXPECT_FALSE(asset->makeReader()->addAudioOutput(audio, settings));
    EXPECT_TRUE(asset->makeReader()->addAudioOutput(audio, {}));
}

// Cancelling is the caller's choice and not a failure: the status says cancelled and no error is
// set.
TEST(ReaderAudio, CancelEndsTheTrack) {
    media::AssetRef asset = openMovie(fixture("h264_aac.mp4"));
    auto reader = asset->makeReader();
    ASSERT_TRUE(reader->addAudioOutput(firstTrack(*asset, MediaType::audio), {}));
    ASSERT_TRUE(reader->startReading());
    ASSERT_NE(reader->copyNextSampleBuffer(), nullptr);
    reader->cancelReading();
    EXPECT_EQ(reader->status(), media::ReaderStatus::cancelled);
    EXPECT_EQ(reader->copyNextSampleBuffer(), nullptr);
    EXPECT_FALSE(reader->error().has_value());
}

// A movie is read from the file that was inspected, also when another has taken its name
// since: a reader never opens the file by name again.
TEST(MovieReaderSource, ReadsTheInspectedFileWhateverNowHasItsName) {
    test::TempDir dir;
    const std::string path = dir.file("movie.mp4");
    std::filesystem::copy_file(test::fixture("video_only.mp4"), path);
    const media::AssetRef asset = test::openMovie(path);
    ASSERT_TRUE(asset->loadProperties().isReadable);
    // The track is picked before the swap, so everything learned about it belongs to the first
    // file.
    const media::Track track = test::firstTrack(*asset, media::MediaType::video);

    // Swapped for another movie of another size, and the name's old file deleted.
    const std::string other = dir.file("other.mp4");
    std::filesystem::copy_file(test::fixture("odd_size.mp4"), other);
    // The rename replaces the name in one step. The first movie now has no name and lives on only
    // through what the asset holds open.
    std::filesystem::rename(other, path);
    const std::unique_ptr<media::AssetReader> reader = asset->makeReader();
    ASSERT_TRUE(reader->addVideoOutput(track, media::VideoOutputSettings{media::pixel_format::nv12VideoRange}));
    const test::ReadTrack read = test::readAll(*reader);
    EXPECT_EQ(read.status, media::ReaderStatus::completed) << read.error.value_or("");
    ASSERT_EQ(read.geometry.size(), 25u);
    // The width tells the files apart: 320 belongs to the inspected movie, while the one now under
    // the name is 321 wide.
    EXPECT_EQ(read.geometry.front()[0], 320);
    // The scan for a track's span reads the same file too.
    EXPECT_NEAR(asset->loadVideoTrackProperties(track).timeRange.duration.seconds(), 1.0, 1e-9);
}

}  // namespace
}  // namespace tavrino::test
