#include "media/ffmpeg/output_timeline.h"

#include "media/ffmpeg/movie_file.h"

namespace tavrino::media::ffmpeg {
namespace {

// Opus counts its priming in samples of its 48 kHz clock, whatever the track's rate.
constexpr int opusClockRate = 48000;

bool addTo(int64_t& ticks, int64_t amount) {
    return ticks == AV_NOPTS_VALUE || !__builtin_add_overflow(ticks, amount, &ticks);
}

}  // namespace

void OutputTimeline::describe(const AVFormatContext& output) {
    streams_.assign(output.nb_streams, Stream{});
    for (unsigned index = 0; index < output.nb_streams; ++index) {
        const AVCodecParameters& parameters = *output.streams[index]->codecpar;
        Stream& stream = streams_[index];
        stream.kind = parameters.codec_type;
        stream.parameters = &parameters;
        // Left at its negative times, the priming would make Matroska's writer move every
        // track later by it, the pictures included; stored as the track's codec delay, a
        // reader takes it off again, and the first sample heard plays at its own time.
        if (container_.writing == WritingWay::clusters && parameters.codec_id == AV_CODEC_ID_OPUS &&
            parameters.initial_padding > 0) {
            stream.delay = parameters.initial_padding;
            stream.delayUnit = AVRational{1, opusClockRate};
        }
    }
}

int OutputTimeline::pass(AVPacket& packet, AVRational timeBase, int stream, const PacketWriter& write) {
    if (stream < 0 || static_cast<size_t>(stream) >= streams_.size()) return write(packet, timeBase, stream);
    const Stream& facts = streams_[stream];
    if (facts.delay > 0) {
        const int64_t delay = av_rescale_q(facts.delay, facts.delayUnit, timeBase);
        if (!addTo(packet.pts, delay) || !addTo(packet.dts, delay)) {
            av_packet_unref(&packet);
            return AVERROR(ERANGE);
        }
    }
    if (facts.kind != AVMEDIA_TYPE_SUBTITLE) return write(packet, timeBase, stream);
    if (isEmptyTextCue(*facts.parameters, packet)) {
        av_packet_unref(&packet);
        return 0;
    }
    if (packet.duration <= 0) return write(packet, timeBase, stream);

    const int64_t shown = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
    if (shown == AV_NOPTS_VALUE) return write(packet, timeBase, stream);
    int64_t ends = 0;
    if (__builtin_add_overflow(shown, packet.duration, &ends)) ends = INT64_MAX;
    // A cue that began before the first frame is shown from it on; one that ended before
    // is not shown at all.
    if (ends <= 0) {
        av_packet_unref(&packet);
        return 0;
    }
    if (shown < 0) {
        packet.duration = ends;
        packet.pts = 0;
        packet.dts = 0;
    }
    // Held in order behind any cue already held, so the track's times keep advancing.
    if (held_.empty() && ends <= streamTicks(reached_, timeBase)) return write(packet, timeBase, stream);
    Packet held = allocatePacket();
    if (!held) {
        av_packet_unref(&packet);
        return AVERROR(ENOMEM);
    }
    av_packet_move_ref(held.get(), &packet);
    held_.push_back({std::move(held), timeBase, stream});
    return 0;
}

int OutputTimeline::reach(Time time, const PacketWriter& write) {
    if (!time.isNumeric() || compare(time, reached_) <= 0) return 0;
    reached_ = time;
    return release(time, false, write);
}

int OutputTimeline::finish(Time end, const PacketWriter& write) {
    if (!end.isNumeric()) end = reached_;
    return release(end, true, write);
}

// Sends the held cues that end by `until`; with `cut`, every one, cut to `until` (one
// that starts there or later is not shown within the span and is dropped).
int OutputTimeline::release(Time until, bool cut, const PacketWriter& write) {
    int result = 0;
    while (!held_.empty()) {
        Held& front = held_.front();
        AVPacket& packet = *front.packet;
        const int64_t limit = streamTicks(until, front.timeBase);
        const int64_t shown = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
        int64_t ends = 0;
        if (__builtin_add_overflow(shown, packet.duration, &ends)) ends = INT64_MAX;
        if (!cut && ends > limit) break;
        bool send = true;
        if (cut && ends > limit) {
            send = shown < limit;
            packet.duration = limit - shown;
        }
        if (send) {
            const int status = write(packet, front.timeBase, front.stream);
            if (status < 0 && result == 0) result = status;
        }
        held_.pop_front();
    }
    return result;
}

}  // namespace tavrino::media::ffmpeg
