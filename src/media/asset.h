#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "media/format_description.h"
#include "media/geometry.h"
#include "media/picture_metadata.h"
#include "media/sample.h"
#include "media/time.h"

namespace tavrino::media {

enum class MediaType { video, audio, subtitle, closedCaption, other };

/// A track of an asset, named by its index in the container. A plain handle: it stays
/// meaningful only together with the asset it came from.
struct Track {
    int index = -1;
    MediaType mediaType = MediaType::other;
};

struct TimeRange {
    Time start;
    Time duration;
};

/// `isReadable`, `duration` and `tracks`, loaded together.
struct AssetProperties {
    bool isReadable = false;
    Time duration;
    std::vector<Track> tracks;
};

/// The seven video-track properties inspection asks for, loaded together.
struct VideoTrackProperties {
    std::vector<FormatDescription> formatDescriptions;
    Size naturalSize;
    AffineTransform preferredTransform;
    float nominalFrameRate = 0;
    int32_t naturalTimeScale = 0;
    TimeRange timeRange;
    bool isDecodable = false;
    /// Not decodable because no picture could be read (no samples, a file cut before the
    /// first one, pictures too damaged to tell their layout), though a decoder exists.
    bool hasNoReadablePictures = false;
};

/// The two audio-track properties inspection asks for, loaded together, and the length
/// the file states for the track.
struct AudioTrackProperties {
    std::vector<FormatDescription> formatDescriptions;
    bool isDecodable = false;
    /// What the container's header says the track lasts, without reading its packets;
    /// invalid when it says nothing (a WAV whose data holds no samples).
    Time declaredDuration;
};

enum class ReaderStatus { unknown = 0, reading = 1, completed = 2, failed = 3, cancelled = 4 };

/// Output settings of a video track output: the pixel format of delivered pictures
/// (one of the codes in pixel_formats.h), the turn and mirror applied to every decoded
/// picture first (`orientation`, a display matrix whose a, b, c, d are each -1, 0 or 1;
/// identity leaves pictures as stored), and the size pictures are scaled to after that
/// (`width` and `height`, 0 for the turned picture's own size).
struct VideoOutputSettings {
    VideoOutputSettings() = default;
    VideoOutputSettings(uint32_t format) : pixelFormat(format) {}

    uint32_t pixelFormat = 0;
    int width = 0;
    int height = 0;
    AffineTransform orientation;
};

/// Output settings of an audio track output: linear PCM in the described form, at the
/// track's own rate; `numberOfChannels` asks for a mix to that many channels.
struct PcmOutputSettings {
    uint32_t formatID = fourCharCode("lpcm");
    int bitDepth = 16;
    bool isFloat = false;
    bool isBigEndian = false;
    bool isNonInterleaved = false;
    std::optional<int> numberOfChannels;
    /// The rate to deliver at; without one, the rate of the track's first frame.
    std::optional<int> sampleRate;
};

/// Pulls decoded samples of one track output from an asset. Blocking: decoding
/// happens inside `copyNextSampleBuffer`.
class AssetReader {
public:
    virtual ~AssetReader() = default;

    /// Adds the one output of this reader; false when the reader cannot take it
    /// (a second output, unsupported settings, a track of another kind).
    virtual bool addVideoOutput(const Track& track, const VideoOutputSettings& settings) = 0;
    virtual bool addAudioOutput(const Track& track, const PcmOutputSettings& settings) = 0;
    /// Asks the reader, before `startReading`, to begin near `start` instead of at the
    /// beginning of the track: at the last keyframe shown at or before it, so that every
    /// picture from `start` on comes out as a whole-track read gives it. Samples before
    /// `start` still come out and are the caller's to drop. False when the reader cannot
    /// do that; it then reads from the beginning.
    virtual bool setStartTime(Time start) {
        (void)start;
        return false;
    }
    /// Asks the reader, before `startReading`, to end the track (completed) at the first
    /// picture shown at or after `end` once it has delivered one, without converting
    /// that picture or decoding further. The first picture always comes out, so that a
    /// caller can see where a seek landed. False when the reader cannot; the caller then
    /// drops what comes after `end` itself.
    virtual bool setEndTime(Time end) {
        (void)end;
        return false;
    }
    /// Starts decoding; false (with `error`) when it cannot.
    virtual bool startReading() = 0;
    /// The next sample in presentation order; null at the end of the track, after a
    /// failure and after `cancelReading`.
    virtual SampleRef copyNextSampleBuffer() = 0;
    /// Stops decoding; the status becomes cancelled.
    virtual void cancelReading() = 0;
    /// Asks a `copyNextSampleBuffer` running on another thread to return null soon,
    /// within a packet, instead of reading on to its next sample; the only call that may
    /// come from another thread. The owner cancels or drops the reader afterwards.
    virtual void abandon() {}
    virtual ReaderStatus status() const = 0;
    /// Description of the failure, when there is one.
    virtual std::optional<std::string> error() const = 0;
};

/// Pictures of one video track at moments asked for one after another, from one open
/// file and one decoder. The picture shown at a moment is the last one, in presentation
/// order, whose time is at or before it: the picture stays on screen until the next one
/// starts, whatever its stored duration says. A moment before every picture gets the
/// first one. Moments may come in any order; a later moment is reached by decoding on
/// from where the reader is, unless the track's index shows a key frame in between
/// (then, or for an earlier moment, the reader seeks). Only the pictures handed out are
/// converted to the output settings; the others are decoded only as far as later ones
/// need them.
class MomentReader {
public:
    virtual ~MomentReader() = default;

    /// The picture shown at `moment` with its own time and duration, exactly as a
    /// whole-track read gives it. With `keyFrame`, the last key frame shown at or before
    /// `moment` (the first one for a moment before it), decoded alone. Null when the
    /// track yields no picture; raises PlatformError when the file cannot be read or
    /// decoded.
    virtual SampleRef pictureAt(Time moment, bool keyFrame) = 0;
    /// The picture shown at `moment`, as `pictureAt` gives it, for a reader that will not
    /// decode on from there: its next moment, if any, starts with a seek. The reader may
    /// then stop as soon as no packet still to come can be shown by `moment`, rather than
    /// decode the picture after it to prove that nothing comes between.
    virtual SampleRef lastPictureAt(Time moment) { return pictureAt(moment, false); }
    /// When the last picture stops being shown: its time plus its duration (one tick
    /// when it has none), from the packets of the track's last key frame on, read
    /// without decoding. A track's stated length can end before that (a last picture
    /// whose duration the sample table leaves out). None when the file cannot tell.
    virtual std::optional<Time> pictureEnd() { return std::nullopt; }
    /// Whether a reader that has just given the picture at `from` reaches the one at the
    /// later moment `to` by decoding on, with no seek to a key frame in between. Moments
    /// that are reached so belong to one pass; separate passes can go to separate readers.
    virtual bool decodesOnTo(Time from, Time to) {
        (void)from;
        (void)to;
        return true;
    }
};

/// How a moment reader's decoder uses the cores: with threads of its own, for a reader
/// alone, or on the calling thread only, for readers that run side by side, one a core.
enum class DecoderThreads { own, none };

/// A movie file opened for inspection and reading. The loads block until they have
/// their answer.
class Asset {
public:
    virtual ~Asset() = default;

    virtual AssetProperties loadProperties() = 0;
    virtual std::vector<Track> loadTracks(MediaType type) = 0;
    virtual VideoTrackProperties loadVideoTrackProperties(const Track& track) = 0;
    virtual AudioTrackProperties loadAudioTrackProperties(const Track& track) = 0;
    virtual std::vector<FormatDescription> loadFormatDescriptions(const Track& track) = 0;
    /// The pixel shape and HDR records of a video track, from the container and, where
    /// it has none, from the first picture of an HLG or PQ track. Never fails: what
    /// cannot be learnt is left out.
    virtual PictureMetadata loadPictureMetadata(const Track& track) {
        (void)track;
        return {};
    }
    /// A new reader on this asset; raises PlatformError when one cannot be made.
    virtual std::unique_ptr<AssetReader> makeReader() = 0;
    /// A reader of the pictures of `track` at chosen moments, delivered as `settings` ask;
    /// null when this asset cannot make one or the settings are not supported. Raises
    /// PlatformError when the file cannot be opened again or no decoder opens.
    virtual std::unique_ptr<MomentReader> makeMomentReader(const Track& track, const VideoOutputSettings& settings,
                                                           DecoderThreads threads) {
        (void)track;
        (void)settings;
        (void)threads;
        return nullptr;
    }
};

using AssetRef = std::shared_ptr<Asset>;

}  // namespace tavrino::media
