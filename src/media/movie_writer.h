#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "media/carried_over.h"
#include "media/format_description.h"
#include "media/geometry.h"
#include "media/picture_metadata.h"
#include "media/pixel_buffer.h"
#include "media/platform_error.h"
#include "media/sample.h"
#include "media/time.h"

namespace tavrino::media {

enum class FileType { quickTimeMovie, mpeg4, matroska, webm };
/// The codecs of the codec table (media/video_codecs.h), one row each.
enum class VideoCodecType { h264, hevc, av1, vp9, prores, ffv1 };

/// Profile-level value asking for HEVC Main 10 at an automatic level.
inline constexpr std::string_view profileLevelHEVCMain10Auto = "HEVC_Main10_AutoLevel";

/// The quality an encode asks for when it is given none.
inline constexpr double defaultQuality = 0.7;

/// `quality` limited to at most 1, then to at least 0; NaN counts as 1.
inline double clampQuality(double quality) { return std::isnan(quality) ? 1.0 : std::clamp(quality, 0.0, 1.0); }

/// Compression properties of a video track. Quality (0...1) and average bit rate are
/// alternatives; the writer uses whichever is present.
struct VideoCompressionProperties {
    std::optional<double> quality;
    std::optional<int64_t> averageBitRate;
    std::optional<double> expectedSourceFrameRate;
    std::optional<std::string> profileLevel;
    /// Mastering-display and light-level records for the bitstream's SEI (and the
    /// container, where it stores them); an encoder that cannot carry them leaves them out.
    HdrMetadata hdrMetadata;
    /// The most pictures, in seconds at the expected frame rate, the encoder may take in
    /// before it gives out the first; unset, as many as its settings make it hold.
    std::optional<double> longestHold;
};

/// Colour signalling of a video track: names of the colour table (color_table.h) for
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
    /// Pixels that are not square, signalled in the bitstream and the container.
    std::optional<PixelAspectRatio> pixelAspectRatio;
};

/// AAC settings of an audio track.
struct AudioSettings {
    uint32_t formatID = fourCharCode("aac ");
    double sampleRate = 0;
    int64_t numberOfChannels = 0;
    int64_t encoderBitRate = 0;
};

/// The pixel buffers a video track is given: their format code and size.
struct PixelBufferAttributes {
    uint32_t pixelFormat = 0;
    int64_t width = 0;
    int64_t height = 0;
};

/// Hands out pixel buffers of the video track's attributes, reusing released ones.
class PixelBufferPool {
public:
    virtual ~PixelBufferPool() = default;
    /// A buffer, or null when none can be had (all in use, or no memory).
    virtual PixelBufferRef makeBuffer() = 0;
};

/// Writes one movie file, synchronously, on the caller's thread. Configure the tracks,
/// `startWriting` (creates the file), `startSession` at the first frame's time, append
/// video and audio in any mix (the container interleaves them), end each track, then
/// `finish` at the movie's end.
///
/// The first failure sticks: every later append and `finish` raise it again, and the
/// pool is gone, so whichever caller comes next learns of it. Once the session has
/// started, `finish` still drains the encoders and writes the index after a failure,
/// as far as the file lets it, so the frames and samples accepted before the failure
/// make a playable movie; it raises the first failure all the same.
class MovieWriter {
public:
    virtual ~MovieWriter() = default;

    /// Puts the index before the media data, for playback that starts while loading.
    virtual void setOptimizeForNetworkUse(bool optimize) = 0;
    /// Writes the movie in fragments of at most `interval` while it grows, each on the
    /// file as soon as it is complete, so that a writer stopped without warning (killed,
    /// or out of disk space) leaves a movie that plays up to its last fragment. `finish`
    /// then writes the ordinary movie to `finishingPath`, a name that must be free, and
    /// moves it over the file in one step; when it cannot, the fragmented movie stays.
    /// Before `startWriting`; a writer without fragments ignores it.
    virtual void setFragmentedWriting(Time interval, const std::string& finishingPath) {
        (void)interval;
        (void)finishingPath;
    }
    virtual bool canEncode(const VideoSettings& settings) = 0;
    virtual bool canEncode(const AudioSettings& settings) = 0;
    /// Adds the video track, fed with pixel buffers of `source` and shown through
    /// `transform`; false when the writer cannot take it.
    virtual bool addVideoTrack(const VideoSettings& settings, const PixelBufferAttributes& source,
                               const AffineTransform& transform) = 0;
    /// Adds the audio track, fed with 16-bit PCM samples; false when the writer cannot
    /// take it.
    virtual bool addAudioTrack(const AudioSettings& settings) = 0;
    /// Carries everything of the movie at `request.path` but its pictures into this
    /// one (its audio unless `request.audio` is false, subtitles, chapters, tags), on
    /// the timeline of the frames that came from it; before `startWriting`. Raises
    /// PlatformError when the source cannot be read; a writer that cannot carry a
    /// source over always raises.
    virtual void addSource(const SourceRequest& request) {
        (void)request;
        throw PlatformError("this writer cannot carry a source over");
    }
    /// What the source gave the movie; complete once `finish` has run.
    virtual CarriedOver carriedOver() const { return {}; }
    /// After a failure, whether the file holds what was accepted before it (a full disk
    /// cuts a movie short), or a movie the writer itself refused to go on with, which
    /// must replace nothing.
    virtual bool keepsWhatItWrote() const { return true; }
    /// Creates the file; raises PlatformError with the system's reason.
    virtual void startWriting() = 0;
    /// Starts the movie's timeline at `start` and opens the encoders. A failure sticks and
    /// is raised by the next append or by `finish`.
    virtual void startSession(Time start) = 0;
    /// Buffers for the video track while the writer is writing; null before and after a
    /// failure.
    virtual PixelBufferPool* pixelBufferPool() = 0;
    /// Encodes a picture at `time`; raises PlatformError (a time not later than the
    /// previous frame's, an encoder or file error).
    virtual void appendVideo(PixelBuffer& buffer, Time time) = 0;
    /// Encodes a run of PCM as an asset reader delivers it; raises PlatformError.
    virtual void appendAudio(Sample& sample) = 0;
    /// The track takes nothing more: its encoder is drained. A failure sticks.
    virtual void endVideo() = 0;
    virtual void endAudio() = 0;
    /// Ends the timeline at `end`, writes the index and closes the file; raises
    /// PlatformError (the first failure, when there was one before).
    virtual void finish(Time end) = 0;
};

}  // namespace tavrino::media
