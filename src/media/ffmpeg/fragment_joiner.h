#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/ffmpeg/handles.h"

namespace tavrino::media::ffmpeg {

/// What a stream's packets were given to the fragments with that the fragments do not
/// give back: each track starts at zero there, its last packet has no length, and no
/// packet is marked as one that nothing else depends on.
struct FragmentedStream {
    /// The decoding time of its first packet, in the stream's time base.
    int64_t firstTime = AV_NOPTS_VALUE;
    int64_t lastDuration = 0;
    /// For each packet in turn, whether it is disposable.
    std::vector<bool> disposable;
    /// For each cue of a subtitle track in turn, how long it is shown: the fragments give
    /// the distance to the container's next sample instead.
    std::vector<int64_t> cueDurations;

    /// Notes a packet, the stream's next one, its times in the stream's time base.
    void add(int64_t dts, int64_t pts, int64_t duration, int flags, bool cue = false) {
        if (firstTime == AV_NOPTS_VALUE) firstTime = dts != AV_NOPTS_VALUE ? dts : pts;
        lastDuration = duration;
        disposable.push_back((flags & AV_PKT_FLAG_DISPOSABLE) != 0);
        if (cue) cueDurations.push_back(duration);
    }
    void add(const AVPacket& packet) { add(packet.dts, packet.pts, packet.duration, packet.flags); }
};

/// Turns a fragmented MPEG-4 or QuickTime movie into an ordinary one: one index for the
/// whole movie and no fragments, the way players, editors and web servers expect it.
///
/// The new movie is laid out by `layout`, the context the fragments were written with
/// (its container, streams, tags, chapters and stream side data are copied, so nothing
/// depends on how well the fragments' own header carries them), and takes the packets
/// read back from the fragments, in the same order and at the same times. Both files
/// are opened through the file protocol only.
class FragmentJoiner {
public:
    /// `options` are the container options the ordinary movie's header gets; `streams`
    /// tells, for each stream of `layout`, what its packets were written with.
    FragmentJoiner(const AVFormatContext& layout, const AVDictionary* options, const std::vector<FragmentedStream>& streams);

    /// Writes the movie held in fragments at `fragmentedPath` to `path`, a new file made
    /// here (an existing one is an error: EEXIST). Returns 0 or a negative FFmpeg error;
    /// on error the new file is removed.
    int join(const std::string& fragmentedPath, const std::string& path) const;

private:
    int copyLayout(const AVFormatContext& input, AVFormatContext& output) const;
    int copyPackets(AVFormatContext& input, AVFormatContext& output) const;

    const AVFormatContext& layout_;
    const AVDictionary* options_;
    const std::vector<FragmentedStream>& streams_;
};

}  // namespace tavrino::media::ffmpeg
