#pragma once

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace tavrino::media::ffmpeg {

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

}  // namespace tavrino::media::ffmpeg
