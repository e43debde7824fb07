#include "commands/decode/audio_extraction.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <vector>

#include "base/helper_error.h"
#include "base/interruption.h"
#include "commands/decode/reader_failure.h"
#include "commands/decode/wav_writer.h"
#include "commands/pcm_format.h"

namespace tavrino {
namespace {

constexpr int64_t bitsPerSample = 16;

media::PcmOutputSettings outputSettings(const AudioTrackInfo& audio) {
    media::PcmOutputSettings settings = pcmOutputSettings();
    // More than two channels are mixed down by the platform; mono and stereo stay as they are.
    if (audio.channels > 2) settings.numberOfChannels = 2;
    return settings;
}

// The delivered rate as a whole number of hertz, truncated toward zero. A rate that is
// not finite, not positive or too large for the WAV header is refused rather than
// written as a corrupt header.
int64_t wavSampleRate(double delivered) {
    const double truncated = std::trunc(delivered);
    if (!std::isfinite(delivered) || truncated < 1 || truncated > std::numeric_limits<uint32_t>::max()) {
        char text[32];
        std::snprintf(text, sizeof text, "%.17g", delivered);
        throw HelperError(std::string("audio decode produced an unusable sample rate ") + text);
    }
    return static_cast<int64_t>(truncated);
}

// What the first sample tells about the whole file: where it starts and what the
// platform actually delivers.
struct DeliveredFormat {
    double start = 0;
    int64_t sampleRate = 0;
    int64_t channels = 0;
};

DeliveredFormat deliveredFormat(const media::Sample& first) {
    const media::Time pts = first.presentationTime();
    const media::FormatDescription* description = first.formatDescription();
    if (description == nullptr || !description->audio)
        throw HelperError("audio decode produced no format description");
    return {pts.isNumeric() ? pts.seconds() : 0.0, wavSampleRate(description->audio->sampleRate),
            static_cast<int64_t>(description->audio->channelsPerFrame)};
}

}  // namespace

std::optional<Json> decodeAudio(const AssetInfo& info, const std::string& wavPath, const DecodeRange& range) {
    if (!info.audio || !info.audio->decodable) return std::nullopt;
    const AudioTrackInfo& audio = *info.audio;

    std::unique_ptr<media::AssetReader> reader = makeRangeReader(*info.asset, range);
    if (!reader->addAudioOutput(audio.track, outputSettings(audio))) throw HelperError("cannot read the audio track");
    if (!reader->startReading()) throw readerFailure("audio decode failed: ", *reader);

    // The file is made only when the first sample is in hand, so a reader that fails
    // before delivering anything leaves an existing file at the path untouched.
    std::optional<WavWriter> writer;
    DeliveredFormat format;
    try {
        while (media::SampleRef sample = reader->copyNextSampleBuffer()) {
            if (const int signal = interruptingSignal(); signal != 0) throw Interrupted(signal);
            if (!writer) {
                format = deliveredFormat(*sample);
                writer.emplace(wavPath, format.sampleRate, format.channels, bitsPerSample);
            }
            writer->write(sample->bytes());
        }
        if (reader->status() == media::ReaderStatus::failed) throw readerFailure("audio decode failed: ", *reader);
    } catch (...) {
        // Whatever cut the extraction short, the samples already on disk stay a valid
        // WAV file before the failure is reported.
        if (writer) writer->finishWritten();
        throw;
    }
    if (!writer) return std::nullopt;
    writer->finish();

    Json report = Json::object();
    report["path"] = wavPath;
    report["sample_rate"] = format.sampleRate;
    report["channels"] = format.channels;
    report["bits"] = bitsPerSample;
    report["bytes"] = writer->dataBytes();
    report["start"] = format.start;
    return report;
}

}  // namespace tavrino
