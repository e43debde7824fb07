#pragma once

#include "media/ffmpeg/handles.h"

namespace tavrino::media::ffmpeg {

/// Turns a text subtitle track (SubRip, WebVTT, ASS/SSA, mov_text, plain text) into the
/// text format of the output's container (mov_text for MP4 and QuickTime, SubRip for
/// Matroska, WebVTT for WebM): each cue is decoded to its styled text and encoded
/// again, keeping its time and duration.
class SubtitleConverter {
  public:
    /// Opens the decoder for `source` (packets timed in `timeBase`) and the encoder of
    /// `target`; raises PlatformError when either cannot be had.
    SubtitleConverter(const AVCodecParameters& source, AVRational timeBase, AVCodecID target);

    const AVCodecContext& encoder() const { return *encoder_; }
    /// The cue of `packet` as a mov_text packet with the same times, in `converted`;
    /// false when the packet holds no cue (or a damaged one). Raises PlatformError.
    bool convert(const AVPacket& packet, AVPacket& converted);

  private:
    AVRational timeBase_;
    CodecContext decoder_;
    CodecContext encoder_;
};

}  // namespace tavrino::media::ffmpeg
