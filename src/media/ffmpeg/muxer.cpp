#include "media/ffmpeg/muxer.h"

#include <cmath>
#include <string_view>

extern "C" {
#include <libavutil/display.h>
}

#include "media/ffmpeg/errors.h"
#include "media/ffmpeg/picture_metadata.h"
#include "media/platform_error.h"

namespace tavrino::media::ffmpeg {
namespace {

constexpr const char* fileOnly = "file";

int32_t fixed16(double value) { return static_cast<int32_t>(std::lround(value * 65536.0)); }

// The track matrix [a b u; c d v; tx ty w] with a, b, c, d, tx, ty in 16.16 and w in
// 2.30, the layout the container stores and the reading side reads back.
void fillDisplayMatrix(int32_t* matrix, const AffineTransform& transform) {
    matrix[0] = fixed16(transform.a);
    matrix[1] = fixed16(transform.b);
    matrix[2] = 0;
    matrix[3] = fixed16(transform.c);
    matrix[4] = fixed16(transform.d);
    matrix[5] = 0;
    matrix[6] = fixed16(transform.tx);
    matrix[7] = fixed16(transform.ty);
    matrix[8] = 1 << 30;
}

const char* muxerName(FileType type) {
    switch (type) {
        case FileType::quickTimeMovie: return "mov";
        case FileType::matroska: return "matroska";
        case FileType::webm: return "webm";
        case FileType::mpeg4: break;
    }
    return "mp4";
}

}  // namespace

Muxer::Muxer(const std::string& path, FileType type) : url_(std::string(fileOnly) + ":" + path) {
    AVFormatContext* context = nullptr;
    const char* format = muxerName(type);
    if (const int status = avformat_alloc_output_context2(&context, nullptr, format, nullptr); status < 0 || !context)
        raise(std::string("cannot write ") + format + " files", status < 0 ? status : AVERROR_MUXER_NOT_FOUND);
    context_.reset(context);
    // Reopening for the index-first rewrite goes through the context's own I/O, which
    // honours this list.
    context_->protocol_whitelist = av_strdup(fileOnly);
    context_->url = av_strdup(url_.c_str());
    if (!context_->protocol_whitelist || !context_->url) throw PlatformError("cannot allocate the muxer");
}

int Muxer::open() {
    Dictionary options;
    options.set("protocol_whitelist", fileOnly);
    return avio_open2(&context_->pb, url_.c_str(), AVIO_FLAG_WRITE, nullptr, options.slot());
}

int Muxer::addStream(const AVCodecContext& encoder, const AffineTransform& transform, const HdrMetadata& hdr) {
    AVStream* stream = avformat_new_stream(context_.get(), nullptr);
    if (!stream) return AVERROR(ENOMEM);
    if (const int status = avcodec_parameters_from_context(stream->codecpar, &encoder); status < 0) return status;
    stream->time_base = encoder.time_base;
    if (encoder.codec_type == AVMEDIA_TYPE_VIDEO) {
        videoTimescale_ = encoder.time_base.den;
        videoStream_ = stream->index;
        // The track header's display width follows the stream's shape.
        stream->sample_aspect_ratio = encoder.sample_aspect_ratio;
        if (const int status = addHdrSideData(*stream, hdr); status < 0) return status;
        // QuickTime players want the parameter sets out of band ("hvc1"); Matroska has no tags.
        const bool isoFile = std::string_view(context_->oformat->name) == "mov" ||
                             std::string_view(context_->oformat->name) == "mp4";
        if (encoder.codec_id == AV_CODEC_ID_HEVC && isoFile) stream->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');
        if (!transform.isIdentity()) {
            auto* matrix = reinterpret_cast<int32_t*>(
                av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
            if (!matrix) return AVERROR(ENOMEM);
            fillDisplayMatrix(matrix, transform);
        }
    }
    return stream->index;
}

int Muxer::writeHeader() {
    headerWanted_ = true;
    return videoStream_ < 0 ? writeHeaderNow() : 0;
}

int Muxer::writeHeaderNow() {
    headerWanted_ = false;
    Dictionary options;
    if (const std::string flags = (indexFirst_ ? "+faststart" : "") + flags_; !flags.empty())
        options.set("movflags", flags.c_str());
    // The track keeps the timescale it was given (by default the stream's own), so
    // frame times land in the file as the same ticks they came with.
    if (videoTimescale_ > 0) options.set("video_track_timescale", std::to_string(videoTimescale_).c_str());
    const int status = avformat_write_header(context_.get(), options.slot());
    if (status < 0) return status;
    headerWritten_ = true;
    for (Waiting& waiting : waiting_) {
        if (const int written = writeNow(*waiting.packet, waiting.timeBase, waiting.stream); written < 0)
            return written;
    }
    waiting_.clear();
    return 0;
}

int Muxer::write(AVPacket& packet, AVRational timeBase, int stream) {
    if (headerWanted_) {
        if (stream != videoStream_) {
            Packet held(av_packet_alloc());
            if (!held) return AVERROR(ENOMEM);
            av_packet_move_ref(held.get(), &packet);
            waiting_.push_back({std::move(held), timeBase, stream});
            return 0;
        }
        if (const int status = writeHeaderNow(); status < 0) return status;
    }
    return writeNow(packet, timeBase, stream);
}

int Muxer::writeNow(AVPacket& packet, AVRational timeBase, int stream) {
    packet.stream_index = stream;
    av_packet_rescale_ts(&packet, timeBase, context_->streams[stream]->time_base);
    return av_interleaved_write_frame(context_.get(), &packet);
}

int Muxer::finish() {
    // A movie whose video never produced a packet still gets its header and what waited.
    const int header = headerWanted_ ? writeHeaderNow() : 0;
    const int written = headerWritten_ ? av_write_trailer(context_.get()) : 0;
    const int closed = avio_closep(&context_->pb);
    if (header < 0) return header;
    return written < 0 ? written : closed;
}

void Muxer::close() { avio_closep(&context_->pb); }

}  // namespace tavrino::media::ffmpeg
