#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "media/asset.h"
#include "media/ffmpeg/handles.h"
#include "media/ffmpeg/movie_file.h"

namespace tavrino::media::ffmpeg {

/// Turns the decoded frames of one track into delivered samples in the form a reader
/// output asked for (video_track_output.h, audio_track_output.h).
class TrackOutput {
public:
    virtual ~TrackOutput() = default;

    /// The sample for `frame` (timestamps in `timeBase`), or null when the frame yields
    /// nothing to deliver. May take the frame's data references. Raises PlatformError
    /// when the frame cannot be converted.
    virtual SampleRef convert(AVFrame& frame, AVRational timeBase) = 0;
    /// What is still held back once the decoder has delivered its last frame, or null.
    virtual SampleRef finish() = 0;
    /// Checks, before the first frame, that the frames the opened `decoder` announces
    /// can be converted; raises PlatformError when they cannot.
    virtual void prepare(const AVCodecContext& decoder) { (void)decoder; }
};

/// Opens a decoder for a stream with these parameters and packet time base. `threaded`
/// asks for frame and slice threads on every core (for reading); inspection opens a
/// single-threaded decoder only to learn that one can be opened. Raises PlatformError
/// with FFmpeg's text when no decoder opens.
CodecContext openDecoder(const AVCodecParameters& parameters, AVRational packetTimeBase, bool threaded);

/// Whether a decoder for the stream opens and its output converts to the delivered
/// forms: NV12/P010 pictures for video, 16-bit PCM for audio.
bool isDecodable(const AVStream& stream);

/// True when a decoder for the video stream opens but neither the container nor probing
/// found the layout of its pictures: the track gave no picture to decode.
bool hasNoReadablePictures(const AVStream& stream);

/// The durations of the packets most recently handed to a decoder, by presentation time.
/// Decoders lose a packet's duration on the way to its picture (frame threads take it
/// from whichever packet they were given last), while the picture keeps the packet's
/// presentation time; this finds the duration again. Holds more packets than any decoder
/// keeps in flight, in fixed memory.
class PacketDurations {
public:
    /// Remembers a packet's duration; packets without a time or a duration are not kept.
    void remember(int64_t pts, int64_t duration);
    /// The duration of the packet presented at `pts`, or `fallback` when none was kept.
    int64_t find(int64_t pts, int64_t fallback) const;

private:
    struct Entry {
        int64_t pts = 0;
        int64_t duration = 0;
    };
    static constexpr size_t capacity = 64;
    std::array<Entry, capacity> entries_{};
    size_t next_ = 0;
    size_t size_ = 0;
};

/// Reads one track of a movie: demuxes its packets, decodes them with frame threads on
/// every core and hands out the decoded samples in presentation order.
///
/// Status: reading after `startReading`; completed once the decoder has delivered its
/// last frame, or with an end time the last one shown before it; cancelled after `cancelReading`; failed when the file cannot be demuxed
/// further (a truncated file) — after the frames decoded up to that point — or when the
/// decoder runs out of memory. Packets the decoder rejects (damaged data, also when the
/// complaint arrives late, with the flush) are concealed or skipped as FFmpeg's own tools
/// do; only a track that yields no frame at all because of them fails, with the first
/// complaint. The error is FFmpeg's text. The decoder and demuxer are released as soon as
/// reading has ended, so a cancelled reader decodes nothing more.
class MovieReader final : public AssetReader {
public:
    /// Opens the file again for this reader; raises PlatformError when it cannot.
    explicit MovieReader(std::shared_ptr<const MovieFile> movie);

    bool addVideoOutput(const Track& track, const VideoOutputSettings& settings) override;
    bool addAudioOutput(const Track& track, const PcmOutputSettings& settings) override;
    bool setStartTime(Time start) override;
    /// Pictures only: an audio track reads on to its end.
    bool setEndTime(Time end) override;
    bool startReading() override;
    SampleRef copyNextSampleBuffer() override;
    void cancelReading() override;
    void abandon() override { abandoned_ = true; }
    ReaderStatus status() const override { return status_; }
    std::optional<std::string> error() const override { return error_; }

private:
    const AVStream* streamOf(const Track& track) const;
    void prepareDemuxer();
    void seekNear(Time start);
    bool isPastTheEnd(const AVFrame& frame) const;
    SampleRef nextSample();
    bool feedDecoder();
    void noteRejectedPacket(int code);
    SampleRef endOfTrack();
    void fail(std::string description);
    void release();

    std::shared_ptr<const MovieFile> movie_;
    InputContext demuxer_;
    int streamIndex_ = -1;
    std::unique_ptr<TrackOutput> output_;
    CodecContext decoder_;
    AVRational timeBase_{0, 1};
    Packet packet_;
    bool packetPending_ = false;
    Frame frame_;
    PacketDurations durations_;
    bool draining_ = false;
    bool outputFinished_ = false;
    std::optional<std::string> demuxError_;
    std::optional<std::string> firstDecodeError_;
    int64_t delivered_ = 0;
    std::optional<Time> startTime_;
    std::optional<Time> endTime_;
    ReaderStatus status_ = ReaderStatus::unknown;
    std::optional<std::string> error_;
    // Set from another thread; looked at between packets and between pictures.
    std::atomic<bool> abandoned_ = false;
};

}  // namespace tavrino::media::ffmpeg
