#pragma once

// Shared steps of the media-layer reading tests: open an asset through the real
// services, read a whole track through a reader, and ask the ffmpeg tools the same.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/json.h"
#include "media/asset.h"
#include "media/media_services.h"
#include "support/fixtures.h"

namespace tavrino::test {

inline media::AssetRef openMovie(const std::string& path) { return media::systemMediaServices().openAsset(path); }

inline media::Track firstTrack(media::Asset& asset, media::MediaType type) {
    const std::vector<media::Track> tracks = asset.loadTracks(type);
    if (tracks.empty()) throw std::runtime_error("no track of the asked kind");
    return tracks.front();
}

/// Everything a reader delivered for one track.
struct ReadTrack {
    std::vector<media::Time> pts;
    std::vector<media::Time> durations;
    /// Pictures: both planes of every picture without row padding, luma first.
    /// Audio: the data bytes of every sample.
    std::string bytes;
    std::vector<media::FormatDescription> descriptions;
    /// Per picture: width, height and the two strides.
    std::vector<std::vector<int64_t>> geometry;
    media::ReaderStatus status = media::ReaderStatus::unknown;
    std::optional<std::string> error;
};

inline void appendPicture(media::PixelBuffer& picture, ReadTrack& read) {
    const int64_t width = picture.width();
    const int64_t height = picture.height();
    const bool tenBit = picture.pixelFormat() == media::fourCharCode("x420") ||
                        picture.pixelFormat() == media::fourCharCode("xf20");
    const size_t sampleBytes = tenBit ? 2 : 1;
    const size_t rowBytes[2] = {size_t(width) * sampleBytes, size_t((width + 1) / 2 * 2) * sampleBytes};
    const size_t rows[2] = {size_t(height), size_t((height + 1) / 2)};
    picture.lockBaseAddress(media::lockReadOnly);
    for (size_t plane = 0; plane < 2; ++plane) {
        const uint8_t* base = picture.baseAddressOfPlane(plane);
        const size_t stride = picture.bytesPerRowOfPlane(plane);
        ASSERT_NE(base, nullptr);
        ASSERT_GE(stride, rowBytes[plane]);
        for (size_t row = 0; row < rows[plane]; ++row)
            read.bytes.append(reinterpret_cast<const char*>(base + row * stride), rowBytes[plane]);
    }
    EXPECT_EQ(picture.baseAddressOfPlane(2), nullptr);
    read.geometry.push_back({width, height, int64_t(picture.bytesPerRowOfPlane(0)),
                             int64_t(picture.bytesPerRowOfPlane(1))});
    picture.unlockBaseAddress(media::lockReadOnly);
}

/// Reads every sample of `reader` (already given its output) to the end.
inline ReadTrack readAll(media::AssetReader& reader) {
    ReadTrack read;
    EXPECT_TRUE(reader.startReading()) << reader.error().value_or("");
    while (media::SampleRef sample = reader.copyNextSampleBuffer()) {
        read.pts.push_back(sample->presentationTime());
        read.durations.push_back(sample->duration());
        if (sample->formatDescription()) read.descriptions.push_back(*sample->formatDescription());
        if (media::PixelBuffer* picture = sample->imageBuffer()) appendPicture(*picture, read);
        if (sample->hasDataBuffer()) {
            std::string data(sample->dataLength(), '\0');
            EXPECT_EQ(sample->copyDataBytes(0, data.size(), reinterpret_cast<uint8_t*>(data.data())), 0);
            read.bytes += data;
        }
    }
    read.status = reader.status();
    read.error = reader.error();
    return read;
}

inline ReadTrack readVideo(const std::string& path, uint32_t pixelFormat) {
    media::AssetRef asset = openMovie(path);
    auto reader = asset->makeReader();
    EXPECT_TRUE(reader->addVideoOutput(firstTrack(*asset, media::MediaType::video), {pixelFormat}));
    return readAll(*reader);
}

inline ReadTrack readAudio(const std::string& path, std::optional<int> channels = std::nullopt) {
    media::AssetRef asset = openMovie(path);
    auto reader = asset->makeReader();
    media::PcmOutputSettings settings;
    settings.numberOfChannels = channels;
    EXPECT_TRUE(reader->addAudioOutput(firstTrack(*asset, media::MediaType::audio), settings));
    return readAll(*reader);
}

/// ffprobe's JSON for `path` with the given -show_entries selection.
inline Json probeJson(const std::string& path, const std::string& entries, const std::string& streams = "") {
    std::vector<std::string> arguments{"-show_entries", entries, "-of", "json"};
    if (!streams.empty()) arguments.insert(arguments.end(), {"-select_streams", streams});
    arguments.push_back(path);
    return Json::parse(runTool("ffprobe", arguments));
}

/// ffprobe's value as a number (it writes numbers of -show_entries as strings or numbers).
inline int64_t integerOf(const Json& value) {
    return value.is_string() ? std::stoll(value.get<std::string>()) : value.get<int64_t>();
}

/// A time as an exact number of ticks of `timescale` (the time must convert exactly).
inline int64_t ticks(const media::Time& time, int32_t timescale) {
    EXPECT_TRUE(time.isNumeric());
    return time.convertScale(timescale).value;
}

}  // namespace tavrino::test
