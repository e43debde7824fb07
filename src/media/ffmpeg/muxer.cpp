#include "media/ffmpeg/muxer.h"

#include <cerrno>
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

}  // namespace

Muxer::Muxer(const std::string& path, FileType type)
    : container_(media::container(type)), path_(path), url_(std::string(fileOnly) + ":" + path) {
    AVFormatContext* context = nullptr;
    const std::string format(container_.muxer);
    if (const int status = avformat_alloc_output_context2(&context, nullptr, format.c_str(), nullptr); status < 0 || !context)
        raise(std::string("cannot write ") + format + " files", status < 0 ? status : AVERROR_MUXER_NOT_FOUND);
    context_.reset(context);
    // Reopening for the index-first rewrite goes through the context's own I/O, which
    // honours this list.
    context_->protocol_whitelist = av_strdup(fileOnly);
    context_->url = av_strdup(url_.c_str());
    if (!context_->protocol_whitelist || !context_->url) throw PlatformError("cannot allocate the muxer");
    way_ = makeWritingStrategy(container_, *context_, path_, 0, {});
}

void Muxer::setKeptWhole(int64_t microseconds, const std::string& finishedPath) {
    way_ = makeWritingStrategy(container_, *context_, path_, microseconds, finishedPath);
}

int Muxer::open() {
    Dictionary options;
    options.set("protocol_whitelist", fileOnly);
    const int status = avio_open2(&context_->pb, url_.c_str(), AVIO_FLAG_WRITE, nullptr, options.slot());
    if (status >= 0) way_->opened();
    return status;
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
        if (encoder.codec_id == AV_CODEC_ID_HEVC && !isMatroska()) stream->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');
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
    way_->prepareHeader(options, {.flags = flags_, .indexFirst = indexFirst_, .videoTimescale = videoTimescale_});
    const int status = way_->headerWritten(avformat_write_header(context_.get(), options.slot()));
    if (status < 0) {
        headerError_ = status;
        return status;
    }
    headerWritten_ = true;
    // A held packet the muxer refuses (a damaged source's) is dropped, as it would have
    // been had it come after the header; a file that takes no more fails the write.
    for (Waiting& waiting : waiting_) {
        const int written = writeNow(*waiting.packet, waiting.timeBase, waiting.stream);
        if (written < 0 && !refusesThePacket(written)) return written;
    }
    waiting_.clear();
    return 0;
}

int Muxer::write(AVPacket& packet, AVRational timeBase, int stream) {
    if (headerError_ < 0) {
        av_packet_unref(&packet);
        return headerError_;
    }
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

bool Muxer::isMatroska() const {
    const std::string_view name = context_->oformat->name;
    return name == "matroska" || name == "webm";
}

int Muxer::writeNow(AVPacket& packet, AVRational timeBase, int stream) {
    packet.stream_index = stream;
    const AVStream& target = *context_->streams[stream];
    av_packet_rescale_ts(&packet, timeBase, target.time_base);
    return way_->write(packet, videoStream_);
}

int Muxer::finish() {
    // A movie whose video never produced a packet still gets its header and what waited.
    if (const int header = headerWanted_ ? writeHeaderNow() : headerError_; header < 0) {
        close();
        return header;
    }
    // A movie that never asked for its header holds nothing to finish.
    if (!headerWritten_) {
        close();
        return 0;
    }
    return way_->finish();
}

void Muxer::close() { way_->close(); }

}  // namespace tavrino::media::ffmpeg
