#pragma once

// Shared steps of the media-layer writing tests: drive the real writer the way the
// encode command does (pooled pixel buffers, PCM samples, whichever track is behind
// first), and read back what the ffmpeg tools and the file's boxes say.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "media/ffmpeg/movie_writer.h"
#include "media/movie_writer.h"
#include "media/pixel_formats.h"
#include "media/platform_error.h"
#include "support/fixtures.h"
#include "support/temp_dir.h"

namespace tavrino::test {

/// Interleaved 16-bit PCM with its time, as an asset reader delivers audio.
class PcmSample final : public media::Sample {
public:
    PcmSample(std::vector<int16_t> samples, media::Time time, double rate, uint32_t channels)
        : samples_(std::move(samples)), time_(time) {
        format_.audio = media::AudioStreamDescription{rate, channels};
        duration_ = media::Time::make(static_cast<int64_t>(samples_.size() / channels), static_cast<int32_t>(rate));
    }

    media::Time presentationTime() const override { return time_; }
    media::Time duration() const override { return duration_; }
    media::PixelBuffer* imageBuffer() override { return nullptr; }
    const media::FormatDescription* formatDescription() const override { return &format_; }
    std::span<const uint8_t> bytes() const override {
        return {reinterpret_cast<const uint8_t*>(samples_.data()), samples_.size() * sizeof(int16_t)};
    }

private:
    std::vector<int16_t> samples_;
    media::Time time_;
    media::Time duration_;
    media::FormatDescription format_;
};

struct AudioSpec {
    int rate = 48000;
    uint32_t channels = 2;
    double seconds = 1.0;
    double startSeconds = 0.0;
    int64_t bitRate = 128000;
    int chunkFrames = 4096;
};

/// Frame times `first`, `first + step`, ... (`count` of them).
inline std::vector<int64_t> evenTimes(int count, int64_t step, int64_t first = 0) {
    std::vector<int64_t> times;
    for (int index = 0; index < count; ++index) times.push_back(first + index * step);
    return times;
}

struct MovieSpec {
    media::FileType type = media::FileType::mpeg4;
    media::VideoCodecType codec = media::VideoCodecType::h264;
    int width = 160;
    int height = 120;
    uint32_t pixelFormat = media::pixel_format::nv12VideoRange;
    int32_t timescale = 600;
    std::vector<int64_t> times = evenTimes(10, 24);
    /// Duration of the last frame, for the session's end.
    int64_t lastDuration = 24;
    media::VideoCompressionProperties compression{0.7, std::nullopt, 25.0, std::nullopt, {}, std::nullopt};
    std::optional<media::ColorProperties> color;
    std::optional<media::AffineTransform> transform;
    std::optional<AudioSpec> audio;
    bool indexFirst = true;
    /// Where the writer makes the ordinary movie from fragments (or clusters); empty
    /// for a movie written straight.
    std::string finishingPath;
};

inline media::VideoSettings videoSettings(const MovieSpec& spec) {
    return {spec.codec, spec.width, spec.height, spec.compression, spec.color, std::nullopt};
}

inline media::AudioSettings audioSettings(const AudioSpec& spec) {
    media::AudioSettings settings;
    settings.sampleRate = spec.rate;
    settings.numberOfChannels = spec.channels;
    settings.encoderBitRate = spec.bitRate;
    return settings;
}

/// A moving diagonal ramp, so that every frame differs and encoders have work.
inline void paint(media::PixelBuffer& buffer, int index) {
    buffer.lockBaseAddress(media::lockReadWrite);
    const bool tenBit = buffer.pixelFormat() == media::pixel_format::p010VideoRange ||
                        buffer.pixelFormat() == media::pixel_format::p010FullRange;
    const auto width = static_cast<size_t>(buffer.width());
    const auto height = static_cast<size_t>(buffer.height());
    for (size_t plane = 0; plane < 2; ++plane) {
        uint8_t* base = buffer.baseAddressOfPlane(plane);
        const size_t rows = plane == 0 ? height : (height + 1) / 2;
        for (size_t row = 0; row < rows; ++row) {
            uint8_t* line = base + row * buffer.bytesPerRowOfPlane(plane);
            for (size_t column = 0; column < width; ++column) {
                const auto level = static_cast<unsigned>(plane == 0 ? 16 + (column + row + static_cast<size_t>(index) * 4) % 200 : 128);
                if (tenBit) {
                    const auto value = static_cast<uint16_t>((level * 4) << 6);
                    std::memcpy(line + column * 2, &value, 2);
                } else {
                    line[column] = static_cast<uint8_t>(level);
                }
            }
        }
    }
    buffer.unlockBaseAddress(media::lockReadWrite);
}

struct MovieResult {
    bool started = false;
    size_t appended = 0;
    /// The writer's failure, from whichever call raised it first.
    std::optional<std::string> error;
    bool completed() const { return !error; }
};

/// Interleaved 16-bit PCM of a tone, `count` sample frames from `position`.
inline PcmSample tone(const AudioSpec& sound, int64_t position, int64_t count) {
    std::vector<int16_t> samples(static_cast<size_t>(count) * sound.channels);
    for (int64_t frame = 0; frame < count; ++frame)
        for (uint32_t channel = 0; channel < sound.channels; ++channel)
            samples[static_cast<size_t>(frame) * sound.channels + channel] = static_cast<int16_t>(
                8000 * std::sin(2 * M_PI * (440.0 + 220.0 * channel) * double(position + frame) / sound.rate));
    const int64_t first = std::llround(sound.startSeconds * sound.rate);
    return PcmSample(std::move(samples), media::Time::make(first + position, sound.rate), sound.rate, sound.channels);
}

/// Writes a movie as the encode command would: network-optimised, video (and audio)
/// appended whichever is behind, each track ended when its data runs out or is refused,
/// the session from the first frame to the later of the two ends.
inline MovieResult writeMovie(const std::string& path, const MovieSpec& spec) {
    using namespace media;
    MovieResult result;
    auto writer = ffmpeg::makeMovieWriter(path, spec.type);
    writer->setOptimizeForNetworkUse(spec.indexFirst);
    if (!spec.finishingPath.empty()) writer->setFragmentedWriting(Time::make(1, 4), spec.finishingPath);
    const VideoSettings settings = videoSettings(spec);
    EXPECT_TRUE(writer->canEncode(settings));
    EXPECT_TRUE(writer->addVideoTrack(settings, PixelBufferAttributes{spec.pixelFormat, spec.width, spec.height},
                                      spec.transform.value_or(AffineTransform())));
    if (spec.audio) {
        EXPECT_TRUE(writer->addAudioTrack(audioSettings(*spec.audio)));
    }
    try {
        writer->startWriting();
        result.started = true;
    } catch (const PlatformError& error) {
        result.error = error.description();
        return result;
    }
    writer->startSession(Time::make(spec.times.front(), spec.timescale));

    size_t next = 0;
    bool videoDone = false;
    bool audioDone = !spec.audio;
    int64_t position = 0;
    const int64_t total = spec.audio ? std::llround(spec.audio->seconds * spec.audio->rate) : 0;
    Time audioEnd = Time::zero();
    const auto videoTime = [&] { return Time::make(spec.times[std::min(next, spec.times.size() - 1)], spec.timescale); };
    while (!videoDone || !audioDone) {
        if (!videoDone && (audioDone || compare(videoTime(), audioEnd) <= 0)) {
            try {
                if (next == spec.times.size()) throw PlatformError("end");
                PixelBufferPool* pool = writer->pixelBufferPool();
                PixelBufferRef buffer = pool ? pool->makeBuffer() : nullptr;
                if (!buffer) throw PlatformError("no buffer");
                paint(*buffer, static_cast<int>(next));
                writer->appendVideo(*buffer, Time::make(spec.times[next], spec.timescale));
                ++next;
            } catch (const PlatformError& error) {
                if (!result.error && next < spec.times.size()) result.error = error.description();
                writer->endVideo();
                videoDone = true;
            }
        } else {
            try {
                if (position >= total) throw PlatformError("end");
                const int64_t count = std::min<int64_t>(spec.audio->chunkFrames, total - position);
                PcmSample sample = tone(*spec.audio, position, count);
                writer->appendAudio(sample);
                position += count;
                audioEnd = add(sample.presentationTime(), sample.duration());
            } catch (const PlatformError& error) {
                if (!result.error && position < total) result.error = error.description();
                writer->endAudio();
                audioDone = true;
            }
        }
    }
    result.appended = next;
    Time end = Time::make(spec.times.back() + spec.lastDuration, spec.timescale);
    if (compare(audioEnd, end) > 0) end = audioEnd;
    try {
        writer->finish(end);
    } catch (const PlatformError& error) {
        if (!result.error) result.error = error.description();
    }
    return result;
}

/// ffprobe's view of one stream ("v:0", "a:0") and of the format.
inline Json probeStream(const std::string& path, const std::string& stream) {
    const Json all = Json::parse(runTool("ffprobe", {"-select_streams", stream, "-show_streams", "-of", "json", path}));
    return all.at("streams").at(0);
}

inline Json probeFormat(const std::string& path) {
    return Json::parse(runTool("ffprobe", {"-show_format", "-of", "json", path})).at("format");
}

/// Packet presentation times of a stream, in its time base, in presentation order.
inline std::vector<int64_t> packetTimes(const std::string& path, const std::string& stream) {
    const Json packets = Json::parse(runTool(
        "ffprobe", {"-select_streams", stream, "-show_entries", "packet=pts", "-of", "json", path}))["packets"];
    std::vector<int64_t> times;
    for (const Json& packet : packets) times.push_back(packet.at("pts").get<int64_t>());
    std::sort(times.begin(), times.end());
    return times;
}

/// Names of the top-level boxes of an ISO/QuickTime file, in file order.
inline std::vector<std::string> topLevelBoxes(const std::string& path) {
    const std::string file = readFile(path);
    std::vector<std::string> boxes;
    size_t offset = 0;
    while (offset + 8 <= file.size()) {
        uint64_t size = 0;
        for (size_t index = 0; index < 4; ++index) size = size << 8 | static_cast<uint8_t>(file[offset + index]);
        boxes.push_back(file.substr(offset + 4, 4));
        if (size == 1 && offset + 16 <= file.size()) {
            size = 0;
            for (size_t index = 8; index < 16; ++index) size = size << 8 | static_cast<uint8_t>(file[offset + index]);
        } else if (size == 0) {
            break;
        }
        if (size < 8) break;
        offset += size;
    }
    return boxes;
}

/// The colour box of the first video sample description: its type ("nclx", "nclc") and
/// its three codes, or nothing when the file has none.
struct ColourBox {
    std::string type;
    int primaries = 0;
    int transfer = 0;
    int matrix = 0;
    std::optional<bool> fullRange;
};

inline std::optional<ColourBox> colourBox(const std::string& path) {
    const std::string file = readFile(path);
    const size_t found = file.find("colr");
    if (found == std::string::npos || found + 14 > file.size()) return std::nullopt;
    const auto byte = [&](size_t at) { return static_cast<uint8_t>(file[at]); };
    const auto code = [&](size_t at) { return byte(at) << 8 | byte(at + 1); };
    ColourBox box;
    box.type = file.substr(found + 4, 4);
    box.primaries = code(found + 8);
    box.transfer = code(found + 10);
    box.matrix = code(found + 12);
    if (box.type == "nclx" && found + 14 < file.size()) box.fullRange = (byte(found + 14) & 0x80) != 0;
    return box;
}

}  // namespace tavrino::test
