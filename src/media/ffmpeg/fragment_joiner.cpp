#include "media/ffmpeg/fragment_joiner.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "media/ffmpeg/errors.h"
#include "media/ffmpeg/output_timeline.h"

namespace tavrino::media::ffmpeg {
namespace {

constexpr const char* fileOnly = "file";

std::string fileUrl(const std::string& path) { return std::string(fileOnly) + ":" + path; }

// Made here, exclusively, so that nothing already standing at the name (a link planted
// in a shared folder) is written through.
int createExclusively(const std::string& path) {
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor < 0) return AVERROR(errno);
    ::close(descriptor);
    return 0;
}

int copyChapters(const AVFormatContext& from, AVFormatContext& to) {
    for (unsigned index = 0; index < from.nb_chapters; ++index) {
        const AVChapter& chapter = *from.chapters[index];
        // The context frees its chapters with their tags; a chapter belongs to it from
        // the moment it is in the list.
        auto** grown = static_cast<AVChapter**>(av_realloc_array(to.chapters, to.nb_chapters + 1, sizeof(*to.chapters)));
        if (!grown) return AVERROR(ENOMEM);
        to.chapters = grown;
        auto* copy = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
        if (!copy) return AVERROR(ENOMEM);
        to.chapters[to.nb_chapters++] = copy;
        copy->id = chapter.id;
        copy->time_base = chapter.time_base;
        copy->start = chapter.start;
        copy->end = chapter.end;
        if (av_dict_copy(&copy->metadata, chapter.metadata, 0) < 0) return AVERROR(ENOMEM);
    }
    return 0;
}

// The parameter sets as the container stores them: the encoders give H.264 and HEVC
// ones as a start-code stream, which the muxer turns into the sample description's form
// together with the packets; read back, packets and parameter sets are already in it.
int takeStoredParameterSets(AVCodecParameters& parameters, const AVCodecParameters& stored) {
    const bool startCodes = parameters.codec_id == AV_CODEC_ID_H264 || parameters.codec_id == AV_CODEC_ID_HEVC;
    if (!startCodes || stored.codec_id != parameters.codec_id || stored.extradata_size <= 0) return 0;
    av_freep(&parameters.extradata);
    parameters.extradata_size = 0;
    parameters.extradata = static_cast<uint8_t*>(av_mallocz(size_t(stored.extradata_size) + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!parameters.extradata) return AVERROR(ENOMEM);
    std::copy(stored.extradata, stored.extradata + stored.extradata_size, parameters.extradata);
    parameters.extradata_size = stored.extradata_size;
    return 0;
}

// An empty cue is the fragments' own (before a text track's first cue, in the gaps and
// at the end): the timeline writes none, and the ordinary movie's writer makes its own.
bool isEmptyCue(const AVStream& stream, const AVPacket& packet) { return isEmptyTextCue(*stream.codecpar, packet); }

int copyStream(const AVStream& from, AVFormatContext& to) {
    AVStream* stream = avformat_new_stream(&to, nullptr);
    if (!stream) return AVERROR(ENOMEM);
    if (const int status = avcodec_parameters_copy(stream->codecpar, from.codecpar); status < 0) return status;
    stream->time_base = from.time_base;
    stream->sample_aspect_ratio = from.sample_aspect_ratio;
    stream->avg_frame_rate = from.avg_frame_rate;
    stream->r_frame_rate = from.r_frame_rate;
    stream->disposition = from.disposition;
    if (av_dict_copy(&stream->metadata, from.metadata, 0) < 0) return AVERROR(ENOMEM);
    for (int index = 0; index < from.nb_side_data; ++index) {
        const AVPacketSideData& side = from.side_data[index];
        uint8_t* data = av_stream_new_side_data(stream, side.type, side.size);
        if (!data) return AVERROR(ENOMEM);
        std::copy(side.data, side.data + side.size, data);
    }
    return 0;
}

}  // namespace

FragmentJoiner::FragmentJoiner(const AVFormatContext& layout, const AVDictionary* options,
                               const std::vector<FragmentedStream>& streams)
    : layout_(layout), options_(options), streams_(streams) {}

int FragmentJoiner::join(const std::string& fragmentedPath, const std::string& path) const {
    Dictionary inputOptions;
    inputOptions.set("protocol_whitelist", fileOnly);
    // The packets come back at the times they were written with; the edit lists are the
    // new index's to make again.
    inputOptions.set("ignore_editlist", "1");
    AVFormatContext* opened = nullptr;
    const std::string inputUrl = fileUrl(fragmentedPath);
    if (const int status = avformat_open_input(&opened, inputUrl.c_str(), av_find_input_format("mov"), inputOptions.slot());
        status < 0)
        return status;
    const InputContext input(opened);

    AVFormatContext* allocated = nullptr;
    if (const int status = avformat_alloc_output_context2(&allocated, layout_.oformat, nullptr, nullptr); status < 0)
        return status;
    const OutputContext output(allocated);
    const std::string outputUrl = fileUrl(path);
    output->protocol_whitelist = av_strdup(fileOnly);
    output->url = av_strdup(outputUrl.c_str());
    if (!output->protocol_whitelist || !output->url) return AVERROR(ENOMEM);
    if (const int status = copyLayout(*input, *output); status < 0) return status;

    if (const int status = createExclusively(path); status < 0) return status;
    Dictionary openOptions;
    openOptions.set("protocol_whitelist", fileOnly);
    int status = avio_open2(&output->pb, outputUrl.c_str(), AVIO_FLAG_WRITE, nullptr, openOptions.slot());
    if (status >= 0) {
        AVDictionary* headerOptions = nullptr;
        status = av_dict_copy(&headerOptions, options_, 0);
        if (status >= 0) status = avformat_write_header(output.get(), &headerOptions);
        av_dict_free(&headerOptions);
    }
    if (status >= 0) status = copyPackets(*input, *output);
    if (status >= 0) status = av_write_trailer(output.get());
    const int closed = avio_closep(&output->pb);
    if (status >= 0) status = closed;
    if (status < 0) static_cast<void>(std::remove(path.c_str()));
    return status;
}

int FragmentJoiner::copyLayout(const AVFormatContext& input, AVFormatContext& output) const {
    output.flags = layout_.flags;
    if (av_dict_copy(&output.metadata, layout_.metadata, 0) < 0) return AVERROR(ENOMEM);
    for (unsigned index = 0; index < layout_.nb_streams; ++index) {
        if (const int status = copyStream(*layout_.streams[index], output); status < 0) return status;
        if (index >= input.nb_streams) continue;
        const int status = takeStoredParameterSets(*output.streams[index]->codecpar, *input.streams[index]->codecpar);
        if (status < 0) return status;
    }
    return copyChapters(layout_, output);
}

int FragmentJoiner::copyPackets(AVFormatContext& input, AVFormatContext& output) const {
    const Packet packet = allocatePacket();
    if (!packet) return AVERROR(ENOMEM);
    const unsigned count = std::min<unsigned>(output.nb_streams, static_cast<unsigned>(streams_.size()));
    // Each stream's packet waits for the next one, whose time gives its length.
    std::vector<Packet> waiting(count);
    std::vector<int64_t> shifts(count, 0);
    std::vector<size_t> counts(count, 0);
    const auto pass = [&](unsigned index, int64_t duration) {
        AVPacket& held = *waiting[index];
        // A cue keeps its own length: the gap after it is no part of it.
        const std::vector<int64_t>& cues = streams_[index].cueDurations;
        held.duration = counts[index] < cues.size() && cues[counts[index]] > 0 ? cues[counts[index]] : duration;
        const std::vector<bool>& disposable = streams_[index].disposable;
        if (counts[index] < disposable.size() && disposable[counts[index]]) held.flags |= AV_PKT_FLAG_DISPOSABLE;
        ++counts[index];
        const int status = av_interleaved_write_frame(&output, &held);
        waiting[index].reset();
        return status;
    };
    for (;;) {
        const int read = av_read_frame(&input, packet.get());
        if (read == AVERROR_EOF) break;
        if (read < 0) return read;
        const auto index = static_cast<unsigned>(packet->stream_index);
        // Tracks the container made by itself (a chapter track) are made again from the layout.
        if (index >= count || input.streams[index]->codecpar->codec_type != output.streams[index]->codecpar->codec_type) {
            av_packet_unref(packet.get());
            continue;
        }
        if (isEmptyCue(*output.streams[index], *packet)) {
            av_packet_unref(packet.get());
            continue;
        }
        av_packet_rescale_ts(packet.get(), input.streams[index]->time_base, output.streams[index]->time_base);
        // The packets get their own times back, and with them the edit lists of a movie
        // written directly: the first packet read back is the first the timeline wrote,
        // whose time it recorded.
        if (counts[index] == 0 && !waiting[index]) {
            const int64_t readTime = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
            const int64_t firstTime = streams_[index].firstTime;
            if (readTime == AV_NOPTS_VALUE || firstTime == AV_NOPTS_VALUE ||
                __builtin_sub_overflow(firstTime, readTime, &shifts[index]))
                shifts[index] = 0;
        }
        // A time the shift would carry out of range was out of range when written too.
        if (packet->dts != AV_NOPTS_VALUE && __builtin_add_overflow(packet->dts, shifts[index], &packet->dts))
            return AVERROR(ERANGE);
        if (packet->pts != AV_NOPTS_VALUE && __builtin_add_overflow(packet->pts, shifts[index], &packet->pts))
            return AVERROR(ERANGE);
        packet->pos = -1;
        if (waiting[index]) {
            const AVPacket& held = *waiting[index];
            int64_t step = held.duration;
            if (packet->dts != AV_NOPTS_VALUE && held.dts != AV_NOPTS_VALUE &&
                __builtin_sub_overflow(packet->dts, held.dts, &step))
                step = held.duration;
            if (const int status = pass(index, step); status < 0) return status;
        }
        waiting[index] = allocatePacket();
        if (!waiting[index]) return AVERROR(ENOMEM);
        av_packet_move_ref(waiting[index].get(), packet.get());
    }
    for (unsigned index = 0; index < count; ++index) {
        if (!waiting[index]) continue;
        if (const int status = pass(index, streams_[index].lastDuration); status < 0) return status;
    }
    return av_interleaved_write_frame(&output, nullptr);
}

}  // namespace tavrino::media::ffmpeg
