#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "media/ffmpeg/ffmpeg_audio_encoder.h"
#include "media/ffmpeg/ffmpeg_encoding_input.h"

namespace tavrino::media::ffmpeg {

/// The AAC track: takes samples of interleaved 16-bit PCM at the settings' rate and
/// channel count, as an asset reader delivers them. The audio is treated as one
/// continuous run placed by its first sample's time; what lies before the session's
/// start is cut off, so the movie's audio starts with the session.
class AudioInput final : public EncodingInput {
public:
    AudioInput(std::shared_ptr<WriterCore> core, const AudioSettings& settings);

    bool appendSampleBuffer(Sample& sample) override;

    bool accepts() const override { return AudioEncoder::supports(settings_); }
    void beginSession(Time start) override;
    const AVCodecContext& encoder() const override { return encoder_->context(); }

private:
    void drainEncoder() override;
    bool encodeSample(Sample& sample);

    AudioSettings settings_;
    std::optional<AudioEncoder> encoder_;
    Time sessionStart_;
    bool placed_ = false;
    double fedUntil_ = 0;
    std::vector<int16_t> pcm_;
};

}  // namespace tavrino::media::ffmpeg
