#pragma once

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

// Owning handles for FFmpeg objects: each releases its object with the library's own
// free function, on every path.
namespace tavrino::media::ffmpeg {

/// Frees the reading state of an input context that reads through its own I/O
/// (movie_file.cpp), once the context is closed.
void releaseOwnInput(AVIOContext* io);

/// An input context; one that reads through its own I/O frees that too.
struct InputContextDeleter {
    void operator()(AVFormatContext* context) const {
        AVIOContext* own = context && (context->flags & AVFMT_FLAG_CUSTOM_IO) ? context->pb : nullptr;
        avformat_close_input(&context);
        if (own) releaseOwnInput(own);
    }
};
using InputContext = std::unique_ptr<AVFormatContext, InputContextDeleter>;

/// An output context; closes its file (when one was opened) before freeing.
struct OutputContextDeleter {
    void operator()(AVFormatContext* context) const {
        if (context->pb && !(context->oformat->flags & AVFMT_NOFILE)) avio_closep(&context->pb);
        avformat_free_context(context);
    }
};
using OutputContext = std::unique_ptr<AVFormatContext, OutputContextDeleter>;

struct CodecContextDeleter {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
using CodecContext = std::unique_ptr<AVCodecContext, CodecContextDeleter>;

struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using Frame = std::unique_ptr<AVFrame, FrameDeleter>;

struct PacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using Packet = std::unique_ptr<AVPacket, PacketDeleter>;

struct ScaleContextDeleter {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};
using ScaleContext = std::unique_ptr<SwsContext, ScaleContextDeleter>;

struct ResampleContextDeleter {
    void operator()(SwrContext* context) const { swr_free(&context); }
};
using ResampleContext = std::unique_ptr<SwrContext, ResampleContextDeleter>;

struct AudioFifoDeleter {
    void operator()(AVAudioFifo* fifo) const { av_audio_fifo_free(fifo); }
};
using AudioFifo = std::unique_ptr<AVAudioFifo, AudioFifoDeleter>;

struct BitstreamFilterDeleter {
    void operator()(AVBSFContext* filter) const { av_bsf_free(&filter); }
};
using BitstreamFilter = std::unique_ptr<AVBSFContext, BitstreamFilterDeleter>;

/// An options dictionary. Calls that take `AVDictionary**` may replace or consume the
/// dictionary, so they get `slot()`; whatever is left is freed with the object.
class Dictionary {
public:
    Dictionary() = default;
    ~Dictionary() { av_dict_free(&dictionary_); }
    Dictionary(const Dictionary&) = delete;
    Dictionary& operator=(const Dictionary&) = delete;

    void set(const char* key, const char* value) { av_dict_set(&dictionary_, key, value, 0); }
    AVDictionary** slot() { return &dictionary_; }
    AVDictionary* get() const { return dictionary_; }

private:
    AVDictionary* dictionary_ = nullptr;
};

/// An owned channel layout (custom layouts hold memory of their own).
class ChannelLayout {
public:
    ChannelLayout() = default;
    ~ChannelLayout() { av_channel_layout_uninit(&layout_); }
    ChannelLayout(const ChannelLayout&) = delete;
    ChannelLayout& operator=(const ChannelLayout&) = delete;

    /// A copy of `layout`; a layout of unknown order becomes the default order for its
    /// channel count, so that it can be mixed.
    void assign(const AVChannelLayout& layout) {
        av_channel_layout_uninit(&layout_);
        if (layout.order == AV_CHANNEL_ORDER_UNSPEC || av_channel_layout_copy(&layout_, &layout) < 0)
            av_channel_layout_default(&layout_, layout.nb_channels);
    }
    /// FFmpeg's default layout for `channels` channels (stereo for 2, 5.1 for 6, ...).
    void assignDefault(int channels) {
        av_channel_layout_uninit(&layout_);
        av_channel_layout_default(&layout_, channels);
    }
    /// An exact copy of `layout`, unknown order included.
    void copy(const AVChannelLayout& layout) {
        av_channel_layout_uninit(&layout_);
        if (av_channel_layout_copy(&layout_, &layout) < 0) layout_ = AVChannelLayout{};
    }
    bool equals(const AVChannelLayout& other) const { return av_channel_layout_compare(&layout_, &other) == 0; }
    int channels() const { return layout_.nb_channels; }
    const AVChannelLayout* get() const { return &layout_; }
    /// For calls of this FFmpeg version that take layouts they only read as non-const.
    AVChannelLayout* get() { return &layout_; }

private:
    AVChannelLayout layout_{};
};

inline Frame allocateFrame() { return Frame(av_frame_alloc()); }
inline Packet allocatePacket() { return Packet(av_packet_alloc()); }

}  // namespace tavrino::media::ffmpeg
