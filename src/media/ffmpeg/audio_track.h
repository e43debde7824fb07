#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "media/audio_codecs.h"
#include "media/ffmpeg/handles.h"
#include "media/ffmpeg/packet_sink.h"
#include "media/movie_writer.h"

namespace tavrino::media::ffmpeg {

/// The sound codec of the settings' format (AAC-LC, or Opus for WebM), fed interleaved
/// 16-bit PCM in runs of any length and encoding whole frames as they fill. Timestamps
/// count samples from the first one given; packets carry the encoder's priming as
/// negative times, which the muxer turns into an edit list (MP4, QuickTime) or a codec
/// delay (Matroska's Opus) so that the audio starts on time.
class AudioEncoder {
public:
    /// Whether the codec of the settings' format can carry them: a rate it signals,
    /// one or two channels (the layouts the settings can describe), and a bit rate in
    /// its range (see the sound codec table).
    static bool supports(const AudioSettings& settings);

    /// Opens the encoder; raises PlatformError on failure.
    explicit AudioEncoder(const AudioSettings& settings);

    const AVCodecContext& context() const { return *context_; }
    int sampleRate() const { return context_->sample_rate; }
    int channels() const { return context_->ch_layout.nb_channels; }

    /// Adds `count` sample frames of interleaved PCM; encodes every full frame and hands
    /// the packets to `sink`. Raises PlatformError.
    void addSamples(const int16_t* samples, size_t count, const PacketSink& sink);
    /// Adds `count` sample frames of silence, the same way.
    void addSilence(size_t count, const PacketSink& sink);
    /// Encodes what is left (a short last frame) and drains the encoder.
    void flush(const PacketSink& sink);

private:
    /// Buffers `count` sample frames (at most a slice) of `samples`, or of silence when
    /// null, and encodes the frames that fill.
    void addSlice(const int16_t* samples, size_t count, const PacketSink& sink);
    void encodeFrame(int samples, const PacketSink& sink);

    const AudioCodec& codec_;
    CodecContext context_;
    AudioFifo fifo_;
    Frame frame_;
    Packet packet_;
    int64_t nextPts_ = 0;
    std::vector<std::vector<float>> planes_;
    std::vector<float*> planePointers_;
};

/// The sound track: takes samples of interleaved 16-bit PCM at the settings' rate and
/// channel count, as an asset reader delivers them. The audio is treated as one
/// continuous run placed by its first sample's time; what lies before the session's
/// start is cut off, so the movie's audio starts with the session.
class AudioTrack {
public:
    explicit AudioTrack(const AudioSettings& settings) : settings_(settings) {}

    bool accepts() const { return AudioEncoder::supports(settings_); }
    /// Opens the encoder for a session starting at `start`, with packets going to `sink`.
    /// Raises PlatformError.
    void beginSession(Time start, PacketSink sink);
    bool isOpen() const { return encoder_.has_value(); }
    const AVCodecContext& encoder() const { return encoder_->context(); }
    /// Encodes one sample; raises PlatformError.
    void append(Sample& sample);
    /// Drains the encoder at the end of the track; raises PlatformError.
    void drain();

private:
    AudioSettings settings_;
    std::optional<AudioEncoder> encoder_;
    PacketSink sink_;
    Time sessionStart_;
    bool placed_ = false;
    std::vector<int16_t> pcm_;
};

}  // namespace tavrino::media::ffmpeg
