#pragma once

#include <optional>
#include <vector>

#include "media/ffmpeg/audio_encoder.h"
#include "media/movie_writer.h"

namespace tavrino::media::ffmpeg {

/// The AAC track: takes samples of interleaved 16-bit PCM at the settings' rate and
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
