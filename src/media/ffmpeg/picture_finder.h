#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "media/asset.h"
#include "media/ffmpeg/handles.h"
#include "media/ffmpeg/movie_file.h"
#include "media/ffmpeg/movie_reader.h"
#include "media/ffmpeg/video_track_output.h"

namespace tavrino::media::ffmpeg {

/// The MomentReader of a movie file: its own demuxer on the file and one decoder, with
/// frame and slice threads on every core unless asked to keep to the caller's thread,
/// kept for every moment.
///
/// Decoding forward holds two decoded pictures: the one shown at the moment and the one
/// after it, which proves that nothing comes between. Pictures that cannot be the one
/// asked for are not even decoded where the codec allows it: a picture no other picture
/// refers to, with a picture shown after it and still at or before the moment already
/// sent to the decoder, is skipped.
///
/// For the last moment it is asked for before a seek, the reader reads on without
/// decoding until no packet still to come can be shown by the moment: more packets shown
/// after it than any codec may hold back for reordering (a decoded picture buffer holds
/// at most 16). It then decodes only up to the last packet shown by the moment, and
/// drains the decoder instead of decoding the picture after.
///
/// Where the track's index reaches a moment it says whether a key frame comes between the
/// reader and the moment, and the reader seeks only then; where it does not (MPEG-TS, a
/// Matroska file before its cues have been read) the reader seeks once the moment is more
/// than two seconds ahead.
class PictureFinder final : public MomentReader {
public:
    /// Opens the file again for this reader and a decoder for stream `streamIndex`;
    /// raises PlatformError when either fails.
    PictureFinder(std::shared_ptr<const MovieFile> movie, int streamIndex, const VideoOutputSettings& settings,
                  DecoderThreads threads);

    SampleRef pictureAt(Time moment, bool keyFrame) override;
    SampleRef lastPictureAt(Time moment) override;
    std::optional<Time> pictureEnd() override;
    bool decodesOnTo(Time from, Time to) override;

private:
    int64_t ticksAt(Time moment) const;
    bool keyFrameBetween(int64_t from, int64_t to) const;
    bool indexReaches(int64_t time) const;
    int64_t farAhead() const;
    SampleRef frameAt(int64_t target);
    SampleRef keyFrameAt(int64_t target);
    SampleRef deliver();
    bool worthSeeking(int64_t target) const;
    void seekTo(int64_t target);
    bool findKeyFrameUpTo(int64_t target);
    void startOver();
    void prepareDemuxer();
    void goTo(int64_t target);
    bool readAheadPast(int64_t target);
    void advance(int64_t target);
    Frame receive();
    void feed();
    bool readPacket();
    bool demux(AVPacket& packet);
    bool skippable(const AVPacket& packet) const;
    void rememberSent(int64_t pts);

    std::shared_ptr<const MovieFile> movie_;
    InputContext demuxer_;
    int streamIndex_;
    AVRational timeBase_{0, 1};
    std::unique_ptr<VideoTrackOutput> output_;
    CodecContext decoder_;
    Packet packet_;
    bool packetPending_ = false;
    PacketDurations durations_;
    // The decoding time of the last packet read, to tell whether a key frame is behind.
    int64_t readTime_ = INT64_MIN;
    bool draining_ = false;
    // Packets read but not sent yet, and whether the decoder is to be drained once they
    // are sent (no packet after them can be shown by the moment).
    std::deque<Packet> readAhead_;
    bool stopsShort_ = false;
    bool ended_ = false;
    std::optional<std::string> demuxError_;
    // Set by a seek; false before the first and after a key frame decoded alone.
    bool started_ = false;
    // The last seek went back to the beginning of the file.
    bool atStart_ = false;
    // The moment being looked for, in ticks; pictures after it are never skipped.
    int64_t target_ = INT64_MIN;
    // The picture shown at the last moment and the one decoded after it.
    Frame held_;
    int64_t heldTime_ = 0;
    bool heldIsFirst_ = false;
    Frame ahead_;
    int64_t aheadTime_ = 0;
    // The key frame decoded alone last, by its presentation time.
    std::optional<int64_t> keyTime_;
    // Presentation times of the packets last sent without being skippable.
    static constexpr size_t sentCapacity = 16;
    std::array<int64_t, sentCapacity> sent_{};
    size_t sentNext_ = 0;
    size_t sentSize_ = 0;
};

}  // namespace tavrino::media::ffmpeg
