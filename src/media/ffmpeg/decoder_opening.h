#pragma once

#include <string>

#include "media/ffmpeg/ffmpeg_handles.h"

namespace tavrino::media::ffmpeg {

struct OpenedDecoder {
    /// Null when no decoder could be opened.
    CodecContext context;
    /// FFmpeg's text for the failure, when there is one.
    std::string error;
};

/// Opens a decoder for a stream with these parameters and packet time base. `threaded`
/// asks for frame and slice threads on every core (for reading); inspection opens a
/// single-threaded decoder only to learn that one can be opened.
OpenedDecoder openDecoder(const AVCodecParameters& parameters, AVRational packetTimeBase, bool threaded);

}  // namespace tavrino::media::ffmpeg
