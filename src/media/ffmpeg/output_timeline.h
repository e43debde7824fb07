#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "media/containers.h"
#include "media/ffmpeg/handles.h"
#include "media/time.h"

namespace tavrino::media::ffmpeg {

/// Hands one packet on: its times in `timeBase`, for output stream `stream`. Returns 0 or
/// a negative FFmpeg error code; takes the packet's reference.
using PacketWriter = std::function<int(AVPacket& packet, AVRational timeBase, int stream)>;

/// An empty mov_text cue: what MP4 and QuickTime put in the gaps between cues, before the
/// first and after the last. Their writer makes its own; one from elsewhere (a source's
/// own gaps) is no cue of the movie's.
inline bool isEmptyTextCue(const AVCodecParameters& parameters, const AVPacket& packet) {
    return parameters.codec_id == AV_CODEC_ID_MOV_TEXT && packet.size == 2 && packet.data[0] == 0 &&
           packet.data[1] == 0;
}

/// The one place a packet's time in the movie is settled. Every packet of every track,
/// encoded here or copied from a source, passes it once, its times already counted from
/// the movie's start (the first frame's time); it leaves on the movie's own timeline:
/// - cut to the frames' span: a subtitle cue that began before the first frame starts
///   with it, and one still shown when the frames end is cut there (it waits until the
///   frames have passed its end, or until the span's end is known); empty mov_text cues
///   are left to the container, which makes its own;
/// - with the codecs' delays the container keeps apart (Opus's priming in Matroska,
///   stored as the track's codec delay, so every block is stored that much later).
/// The container's tick (Matroska's millisecond) is the video track's to check, where a
/// frame can still be refused before it is encoded.
///
/// A source's packets come already moved by the first frame's time, because the source
/// moves them before its sound transcoder sees them: the transcoder places its first
/// frame from that time in the encoder's ticks, and the start taken off afterwards,
/// rounded to those ticks on its own, would put the sound a tick away (1/44100 s, for
/// a 44.1 kHz track made ALAC from a 29.97 fps Matroska source cut at 1.3 s).
class OutputTimeline {
public:
    explicit OutputTimeline(const Container& container) : container_(container) {}

    /// Learns the movie's streams, once every track is added and before any packet.
    void describe(const AVFormatContext& output);
    /// Passes `packet` on to `write`, or holds it, or drops it when it lies wholly
    /// outside the span. Returns what `write` returns, or 0.
    int pass(AVPacket& packet, AVRational timeBase, int stream, const PacketWriter& write);
    /// The frames now reach `time` (from the movie's start): held cues that end by then go.
    int reach(Time time, const PacketWriter& write);
    /// The frames' span ends at `end` (from the movie's start): every held cue goes, cut
    /// to it. Returns the first error `write` gave.
    int finish(Time end, const PacketWriter& write);

private:
    struct Held {
        Packet packet;
        AVRational timeBase;
        int stream;
    };
    struct Stream {
        AVMediaType kind = AVMEDIA_TYPE_UNKNOWN;
        const AVCodecParameters* parameters = nullptr;
        // Added to every packet's times, in seconds as a fraction of `delayRate`.
        int64_t delay = 0;
        AVRational delayUnit{0, 1};
    };

    int release(Time until, bool cut, const PacketWriter& write);

    const Container& container_;
    std::vector<Stream> streams_;
    // Cues still shown at the latest frame, in the order they came.
    std::deque<Held> held_;
    Time reached_ = Time::zero();
};

}  // namespace tavrino::media::ffmpeg
