#pragma once

#include <cstdint>
#include <vector>

#include "media/audio_codecs.h"
#include "media/ffmpeg/handles.h"
#include "media/ffmpeg/packet_sink.h"

namespace tavrino::media::ffmpeg {

/// The bits of each sample of an audio track: what the stream says it codes, else the
/// width of its decoder's sample format.
int sampleDepth(const AVCodecParameters& source);

/// Turns an audio track of a codec the container cannot hold into another codec (the
/// container's own sound codec, AAC-LC or Opus for WebM; or its lossless one, ALAC or
/// FLAC, at the source's depth): decodes its packets and encodes the samples
/// again with the same channel count and layout (5.1 stays 5.1), at the track's rate
/// where the codec has it and 48 kHz otherwise, at the codec's rate per channel. The
/// first decoded sample keeps its time, so the sound stays where the source put it.
class AudioTranscoder {
  public:
    /// Opens the decoder for `source` (packets timed in `timeBase`) and the encoder of
    /// `target`; raises PlatformError when either cannot be had.
    AudioTranscoder(const AVCodecParameters& source, AVRational timeBase, const AudioCodec& target);

    const AVCodecContext& encoder() const { return *encoder_; }
    /// Decodes `packet` and hands every AAC packet that fills to `sink`, in the
    /// encoder's time base. A packet the decoder rejects as damaged is skipped.
    /// Raises PlatformError.
    void add(const AVPacket& packet, const PacketSink& sink);
    /// Decodes and encodes what is left, then drains the encoder.
    void flush(const PacketSink& sink);

  private:
    void receiveFrames(const PacketSink& sink);
    /// Converts `frame` (null: what the converter still holds) into the buffer and
    /// encodes every full AAC frame.
    void convert(const AVFrame* frame, const PacketSink& sink);
    void encodeFrame(int samples, const PacketSink& sink);

    AVRational timeBase_;
    const AudioCodec& target_;
    CodecContext decoder_;
    CodecContext encoder_;
    ResampleContext converter_;
    AudioFifo fifo_;
    Frame decoded_;
    Frame frame_;
    Packet packet_;
    std::vector<std::vector<uint8_t>> planes_;
    std::vector<uint8_t*> planePointers_;
    size_t sampleBytes_ = 0;
    int64_t nextPts_ = 0;
    bool placed_ = false;
};

}  // namespace tavrino::media::ffmpeg
