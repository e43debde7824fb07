#include "media/ffmpeg/track_timing.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "media/ffmpeg/errors.h"
#include "media/platform_error.h"

namespace tavrino::media::ffmpeg {
namespace {

bool isPositive(AVRational rate) { return rate.num > 0 && rate.den > 0; }

// The average frame rate, else the real base frame rate, else 0.
float declaredRate(const AVStream& stream) {
    if (isPositive(stream.avg_frame_rate)) return float(av_q2d(stream.avg_frame_rate));
    if (isPositive(stream.r_frame_rate)) return float(av_q2d(stream.r_frame_rate));
    return 0;
}

// A rate of one picture per tick of the time base (or more) is the container's clock,
// which FFmpeg reports when the packet times alone could not tell the rate.
bool isTickRate(const AVStream& stream, float rate) {
    if (!isPositive(stream.time_base)) return false;
    return rate >= float(av_q2d(av_inv_q(stream.time_base))) * 0.999f;
}

TrackTiming declaredTiming(const AVFormatContext& context, const AVStream& stream) {
    const int64_t start = stream.start_time == AV_NOPTS_VALUE ? 0 : stream.start_time;
    // A duration guessed from the file size and the bit rate is no track duration.
    const bool guessed = context.duration_estimation_method == AVFMT_DURATION_FROM_BITRATE;
    const bool known =
        stream.duration != AV_NOPTS_VALUE && stream.duration > 0 && !guessed && !hasUnknownDuration(context, stream);
    const int64_t duration = known ? stream.duration : AV_NOPTS_VALUE;
    return {{streamTime(start, stream.time_base), streamTime(duration, stream.time_base)}, declaredRate(stream)};
}

// Damaged files can carry any times; sums stop at the largest value instead of wrapping.
int64_t saturatedSum(int64_t a, int64_t b) {
    int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

struct PacketSpan {
    int64_t count = 0;
    int64_t first = std::numeric_limits<int64_t>::max();
    int64_t last = std::numeric_limits<int64_t>::min();
    int64_t lastDuration = 0;
    int64_t end = std::numeric_limits<int64_t>::min();
    int64_t totalDuration = 0;
};

// One pass over the packets of stream `index`: how many there are, the first and last
// presentation times and where the last one ends. The demuxer reads the other tracks'
// packets past without handing them out; no packet is decoded.
PacketSpan scanPackets(const MovieFile& movie, int index) {
    PacketSpan span;
    InputContext demuxer = movie.reopen();
    for (unsigned i = 0; i < demuxer->nb_streams; ++i)
        if (int(i) != index) demuxer->streams[i]->discard = AVDISCARD_ALL;
    lendProbedRate(movie, *demuxer, index);
    Packet packet = allocatePacket();
    if (!packet) return span;
    while (av_read_frame(demuxer.get(), packet.get()) >= 0) {
        if (packet->stream_index == index) {
            ++span.count;
            const int64_t duration = std::max<int64_t>(packet->duration, 0);
            span.totalDuration = saturatedSum(span.totalDuration, duration);
            const int64_t time = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            if (time != AV_NOPTS_VALUE) {
                span.first = std::min(span.first, time);
                if (time >= span.last) {
                    span.last = time;
                    span.lastDuration = duration;
                }
                span.end = std::max(span.end, saturatedSum(time, duration));
            }
        }
        av_packet_unref(packet.get());
    }
    return span;
}

// Whether the index holds more than one sample, all at the same time (an MP4 whose
// sample table gives every sample a duration of 0).
bool indexTimesNeverAdvance(AVStream& stream) {
    const int count = avformat_index_get_entries_count(&stream);
    if (count < 2) return false;
    const AVIndexEntry* first = avformat_index_get_entry(&stream, 0);
    const AVIndexEntry* last = avformat_index_get_entry(&stream, count - 1);
    return first && last && first->timestamp == last->timestamp;
}

}  // namespace

void lendProbedRate(const MovieFile& movie, AVFormatContext& demuxer, int index) {
    if (index < 0 || unsigned(index) >= demuxer.nb_streams || unsigned(index) >= movie.context->nb_streams) return;
    AVStream& own = *demuxer.streams[index];
    if (!isPositive(own.r_frame_rate)) own.r_frame_rate = movie.context->streams[index]->r_frame_rate;
}

bool hasUnknownDuration(const AVFormatContext& context, const AVStream& stream) {
    return isQuickTimeFamily(*context.iformat) && (stream.duration == int64_t(UINT32_MAX) || stream.duration == -1);
}

TrackTiming trackTiming(const MovieFile& movie, int index) {
    AVStream& stream = *movie.context->streams[index];
    TrackTiming declared = declaredTiming(*movie.context, stream);
    const bool quickTime = isQuickTimeFamily(*movie.context->iformat);
    const bool durationKnown = declared.timeRange.duration.isNumeric();
    const bool video = stream.codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
    // Samples all timed alike are shown one after another across the track's length, as
    // a player shows them: the rate is their count over it.
    if (video && durationKnown && indexTimesNeverAdvance(stream))
        declared.nominalFrameRate =
            float(double(avformat_index_get_entries_count(&stream)) / declared.timeRange.duration.seconds());
    const bool rateKnown = !video || (declared.nominalFrameRate > 0 && !isTickRate(stream, declared.nominalFrameRate));
    // MP4 and QuickTime sample tables are exact; their rate is what it has always been.
    // Without a sample in its tables FFmpeg reports a track's clock as its rate; whether
    // fragments hold samples (a timescale of one tick per frame is common there) only
    // the packets tell.
    const bool noTableSamples = quickTime && video && stream.nb_frames == 0 && isTickRate(stream, declared.nominalFrameRate);
    if (durationKnown && (quickTime || rateKnown) && !noTableSamples) return declared;

    PacketSpan span;
    try {
        span = scanPackets(movie, index);
    } catch (const PlatformError&) {
        return declared;
    }
    if (span.count == 0) {
        if (noTableSamples) declared.nominalFrameRate = 0;
        return declared;
    }
    // Raw streams time no packet, but last each one a frame of the probed rate; packets
    // whose times never advance are shown one after another in the same way.
    const bool untimed = span.first > span.last || (span.count > 1 && span.first == span.last);
    if (untimed && span.totalDuration == 0 && video && isPositive(stream.r_frame_rate) && isPositive(stream.time_base))
        span.totalDuration = av_rescale_q(span.count, av_inv_q(stream.r_frame_rate), stream.time_base);
    if (untimed && span.totalDuration > 0) {
        if (span.first > span.last) span.first = 0;
        span.last = span.first;
        span.lastDuration = span.totalDuration;
        span.end = saturatedSum(span.first, span.totalDuration);
    }
    if (span.first > span.last) return declared;
    int64_t end = span.end;
    int64_t length = 0;
    if (__builtin_sub_overflow(span.last, span.first, &length)) return declared;
    // A last packet without a duration lasts as long as the average one before it.
    if (span.lastDuration == 0 && span.count > 1)
        end = std::max(end, saturatedSum(span.last, length / (span.count - 1)));
    if (end <= span.first || __builtin_sub_overflow(end, span.first, &length)) return declared;

    TrackTiming scanned;
    scanned.timeRange = {streamTime(span.first, stream.time_base), streamTime(length, stream.time_base)};
    if (video && scanned.timeRange.duration.isNumeric())
        scanned.nominalFrameRate = float(double(span.count) / scanned.timeRange.duration.seconds());
    else
        scanned.nominalFrameRate = declared.nominalFrameRate;
    return scanned;
}

}  // namespace tavrino::media::ffmpeg
