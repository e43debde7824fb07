#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "media/carried_over.h"
#include "media/ffmpeg/audio_transcoder.h"
#include "media/ffmpeg/handles.h"
#include "media/ffmpeg/movie_file.h"
#include "media/ffmpeg/output_timeline.h"
#include "media/ffmpeg/packet_sink.h"
#include "media/ffmpeg/subtitle_converter.h"
#include "media/movie_writer.h"
#include "media/time.h"

namespace tavrino::media::ffmpeg {

/// Everything of a source movie but its video pictures, carried into a movie being
/// written: every audio track, copied packet for packet where the container holds its
/// codec and encoded again as AAC with its channels kept where it does not; the subtitle tracks in
/// the container's text format; the movie's tags; the video track's tags; the chapters. The source
/// is opened as decode opens movies (the same demuxers, the file protocol only). Its packets keep
/// their own times, moved by the session's start, so they sit on the frames' timeline as `decode`
/// gave it. What lies before the session's start is dropped, packet by packet (but for one packet
/// of each track that a decoder needs to start, which is not shown); when the frames stop
/// short of the source's video end, what lies after their end is dropped too, so a
/// range of frames gets the sound, subtitles and chapters of that range.
///
/// A part (SourceRequest::part) is cut so that parts joined by stream copy give the
/// source's sound back packet for packet, at its own times: a copied sound packet
/// belongs to the part in which it ends. So a part begins with the packet that straddles
/// its start (its lead before the start kept from being heard, as without a part) but
/// keeps no packet before that one, and leaves the packet that straddles its end to the
/// next part: its sound stops short of its end by less than a packet, the next part's
/// lead fills that gap, and no part's sound outlasts its pictures (a joiner that starts
/// each part where the one before ends then keeps every time). The first part keeps what
/// lies before its start as a whole movie would, and the last the sound after its end.
class SourceMaterial {
  public:
    /// Opens and sorts the source's streams; raises PlatformError when it cannot be read.
    SourceMaterial(const SourceRequest& request, FileType container);

    /// Adds the carried streams, the movie's tags and `video`'s tags to `output`, before
    /// its header is written. Raises PlatformError.
    void addStreams(AVFormatContext& output, AVStream* video);
    /// Flags the container's muxer needs for the carried tags ("+use_metadata_tags"), or "".
    const char* muxerFlags() const;
    /// The session starts at `start` on the source's timeline. Where every carried track
    /// is sound, reading starts shortly before it rather than at the source's start.
    void setStart(Time start);
    /// Writes the source's packets shown before `until` (a time on the source's
    /// timeline). Raises PlatformError.
    void writeUntil(Time until, const PacketWriter& write);
    /// Writes what is left of the span that ends at `end`, then adds the chapters that
    /// fall within it. Raises PlatformError.
    void finish(Time end, AVFormatContext& output, const PacketWriter& write);

    const CarriedOver& carried() const { return carried_; }

  private:
    struct Mapping {
        int source = -1;
        int output = -1;
        /// The stream's last packet before the start, held back until the first one
        /// within the span: a decoder needs it to start (AAC's priming), and the
        /// container's edit list keeps it from being shown.
        Packet preroll;
        bool started = false;
        /// In a part, the track's last packet, held back until the next one or the end
        /// of the span: the one still sounding at the span's end is the next part's.
        Packet last;
        bool holding = false;
        /// Set for a track whose codec the container cannot hold: it goes in as AAC.
        std::unique_ptr<AudioTranscoder> transcoder;
        /// Set for AAC in ADTS form going into an MP4 or QuickTime movie, which holds
        /// bare frames and the codec's set-up record in the index.
        BitstreamFilter filter;
        /// Set for a text subtitle track of another format than the container's.
        std::unique_ptr<SubtitleConverter> converter;
        /// The track's place in the account's audio list, or -1 for a subtitle track.
        int audio = -1;
        /// How the account names the track ("ac3 audio track 2").
        std::string name;
        int64_t written = 0;
        /// The decoding time of the last packet written, in the source track's ticks.
        int64_t lastDts = AV_NOPTS_VALUE;
        /// Why the movie last refused one of the track's packets, which were dropped.
        std::string refused;
    };

    /// Reads the next packet of a carried stream into `pending_`; false at the end.
    bool readPending();
    /// Writes the pending packet unless it falls outside the span.
    void writePending(const PacketWriter& write, std::optional<Time> end, bool soundPastEnd);
    /// Whether frames ending at `end` reach the end of the source's video.
    bool reachesVideoEnd(Time end) const;
    /// How far frame edges may lie from the video's own: half a frame (20 ms unknown).
    double halfAFrame() const;
    /// Whether frames starting at `start` start with the source's video.
    bool startsWithVideo(Time start) const;
    /// Whether `mapping`'s packets are cut as a part's: copied sound in a part.
    bool cutsAsPart(const Mapping& mapping) const;
    /// Writes one of `mapping`'s packets to the movie, counting it; a packet the movie
    /// refuses is dropped and its reason kept (false).
    bool emit(Mapping& mapping, AVPacket& packet, AVRational timeBase, const PacketWriter& write);
    Mapping* mappingOf(int source);
    /// Writes the AAC packets of `mapping`'s transcoder to its output stream.
    static PacketSink encodedWriter(Mapping& mapping, const PacketWriter& write);
    /// Moves the tracks that got no packet within the span from the account's carried
    /// tracks to what was left out: the container leaves an empty track out.
    void accountForEmptyTracks();

    MovieFile movie_;
    /// The probed context itself, read from its start: a demuxer opened again without
    /// probing may not know streams that only probing finds (FLV's, say).
    AVFormatContext* demuxer_ = nullptr;
    std::vector<Mapping> mappings_;
    Packet pending_;
    Packet converted_;
    bool havePending_ = false;
    bool ended_ = false;
    Time start_ = Time::zero();
    Time videoStart_;
    Time videoEnd_;
    bool part_ = false;
    double frameSeconds_ = 0;
    CarriedOver carried_;
};

}  // namespace tavrino::media::ffmpeg
