#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "media/format_description.h"
#include "media/geometry.h"
#include "media/pixel_buffer.h"
#include "media/sample.h"
#include "media/serial_queue.h"
#include "media/time.h"

namespace tavrino::media {

enum class FileType { quickTimeMovie, mpeg4 };
enum class VideoCodecType { h264, hevc };
enum class WriterStatus { unknown = 0, writing = 1, completed = 2, failed = 3, cancelled = 4 };

/// Profile-level value asking for HEVC Main 10 at an automatic level.
inline constexpr std::string_view profileLevelHEVCMain10Auto = "HEVC_Main10_AutoLevel";

/// Compression properties of a video output. Quality (0...1) and average bit rate
/// are alternatives; the writer uses whichever is present.
struct VideoCompressionProperties {
    std::optional<double> quality;
    std::optional<int64_t> averageBitRate;
    std::optional<double> expectedSourceFrameRate;
    std::optional<std::string> profileLevel;
};

/// Colour signalling of a video output: names of the colour table (color_table.h) for
/// primaries, transfer function and YCbCr matrix.
struct ColorProperties {
    std::string primaries;
    std::string transferFunction;
    std::string yCbCrMatrix;

    bool operator==(const ColorProperties&) const = default;
};

struct VideoSettings {
    VideoCodecType codec = VideoCodecType::h264;
    int64_t width = 0;
    int64_t height = 0;
    VideoCompressionProperties compression;
    std::optional<ColorProperties> color;
};

/// AAC output settings of an audio input.
struct AudioSettings {
    uint32_t formatID = fourCharCode("aac ");
    double sampleRate = 0;
    int64_t numberOfChannels = 0;
    int64_t encoderBitRate = 0;
    /// The channel-layout record: tag, bitmap, description count, one description.
    std::array<uint8_t, 32> channelLayout{};
};

/// Attributes of the pixel buffers an adaptor's pool hands out.
struct PixelBufferAttributes {
    uint32_t pixelFormat = 0;
    int64_t width = 0;
    int64_t height = 0;
};

/// One track being written. Data is appended from the queue handed to
/// `requestMediaDataWhenReady`, while `isReadyForMoreMediaData` holds.
class WriterInput {
public:
    virtual ~WriterInput() = default;

    virtual void setExpectsMediaDataInRealTime(bool realTime) = 0;
    virtual void setTransform(const AffineTransform& transform) = 0;
    virtual bool isReadyForMoreMediaData() const = 0;
    /// Runs `block` on `queue` whenever the input can take data, until it is marked
    /// finished. The queue must outlive the writing.
    virtual void requestMediaDataWhenReady(SerialQueue& queue, std::function<void()> block) = 0;
    /// Appends an audio sample (PCM as an asset reader delivers it); false on failure,
    /// with the writer's `error` set.
    virtual bool appendSampleBuffer(Sample& sample) = 0;
    virtual void markAsFinished() = 0;
};

/// Hands out pixel buffers of the adaptor's attributes, reusing released ones.
class PixelBufferPool {
public:
    virtual ~PixelBufferPool() = default;
    /// 0 with a buffer in `buffer`, or a non-zero status.
    virtual int32_t createPixelBuffer(PixelBufferRef& buffer) = 0;
};

/// Appends pixel buffers to a video input at given presentation times.
class PixelBufferAdaptor {
public:
    virtual ~PixelBufferAdaptor() = default;
    /// The pool, or null before writing starts and after a failure.
    virtual PixelBufferPool* pixelBufferPool() = 0;
    /// False on failure (a time not later than the previous frame's, an encoder error),
    /// with the writer's `error` set.
    virtual bool appendPixelBuffer(const PixelBufferRef& buffer, Time presentationTime) = 0;
};

/// Writes one movie file. Configure (inputs, settings), `startWriting`, start the
/// session, feed the inputs, end the session, `finishWriting`.
class AssetWriter {
public:
    virtual ~AssetWriter() = default;

    virtual void setShouldOptimizeForNetworkUse(bool optimize) = 0;
    virtual bool canApplyOutputSettings(const VideoSettings& settings) = 0;
    virtual bool canApplyOutputSettings(const AudioSettings& settings) = 0;
    virtual std::shared_ptr<WriterInput> makeVideoInput(const VideoSettings& settings) = 0;
    virtual std::shared_ptr<WriterInput> makeAudioInput(const AudioSettings& settings) = 0;
    virtual std::shared_ptr<PixelBufferAdaptor> makePixelBufferAdaptor(
        const std::shared_ptr<WriterInput>& input, const PixelBufferAttributes& attributes) = 0;
    virtual bool canAddInput(const WriterInput& input) = 0;
    virtual void addInput(const std::shared_ptr<WriterInput>& input) = 0;
    /// Creates the file and starts the encoders; false (with `error`) when it cannot.
    virtual bool startWriting() = 0;
    virtual void startSession(Time sourceTime) = 0;
    virtual void endSession(Time sourceTime) = 0;
    /// Flushes and closes the file, then calls `completion` (on any thread).
    virtual void finishWriting(std::function<void()> completion) = 0;
    virtual WriterStatus status() const = 0;
    virtual std::optional<std::string> error() const = 0;
};

}  // namespace tavrino::media
