#include "commands/encode/audio_feeder.h"

#include <utility>
#include <vector>

#include "base/await_result.h"
#include "commands/encode/channel_layout.h"
#include "commands/pcm_format.h"

namespace tavrino {

AudioFeeder::AudioFeeder(const std::string& path, media::AssetWriter& writer, int64_t aacBitRate,
                         media::MediaServices& services)
    : asset_(services.openAsset(path)) {
    media::Asset& asset = *asset_;
    const std::vector<media::Track> tracks =
        awaitResult([&asset] { return asset.loadTracks(media::MediaType::audio); });
    if (tracks.empty()) throw HelperError("no audio in " + path);
    const media::Track track = tracks.front();

    const std::vector<media::FormatDescription> formats =
        awaitResult([&asset, track] { return asset.loadFormatDescriptions(track); });
    if (formats.empty() || !formats.front().audio) throw HelperError("cannot read the audio format of " + path);
    const double sampleRate = formats.front().audio->sampleRate;
    const uint32_t channels = formats.front().audio->channelsPerFrame;

    reader_ = asset.makeReader();
    // More than two channels are mixed down by the reader; mono stays mono.
    const uint32_t outputChannels = channels < 2 ? channels : 2;
    media::PcmOutputSettings pcm = pcmOutputSettings();
    pcm.numberOfChannels = static_cast<int>(outputChannels);
    if (!reader_->addAudioOutput(track, pcm)) {
        throw HelperError("cannot read " + path + ": " + reader_->error().value_or("unknown error"));
    }

    media::AudioSettings aac;
    aac.formatID = media::fourCharCode("aac ");
    aac.sampleRate = sampleRate;
    aac.numberOfChannels = outputChannels;
    aac.encoderBitRate = aacBitRate;
    aac.channelLayout = channelLayoutRecord(channels);
    if (!writer.canApplyOutputSettings(aac)) throw HelperError("AAC settings rejected");

    input_ = writer.makeAudioInput(aac);
    input_->setExpectsMediaDataInRealTime(false);
    if (!writer.canAddInput(*input_)) throw HelperError("cannot add the audio track");
    writer.addInput(input_);

    if (!reader_->startReading()) {
        throw HelperError("cannot read " + path + ": " + reader_->error().value_or("unknown error"));
    }
}

bool AudioFeeder::pump(const media::AssetWriter& writer) {
    if (finished_) return false;
    if (!input_->isReadyForMoreMediaData()) return false;
    for (;;) {
        media::SampleRef sample = reader_->copyNextSampleBuffer();
        if (!sample) {
            if (reader_->status() == media::ReaderStatus::failed) {
                return finish(HelperError("audio read failed: " + reader_->error().value_or("")));
            }
            return finish(std::nullopt);
        }
        if (!input_->appendSampleBuffer(*sample)) {
            return finish(HelperError("AAC encode failed: " + writer.error().value_or("unknown error")));
        }
        fedUntil_ = media::add(sample->presentationTime(), sample->duration());
        if (!input_->isReadyForMoreMediaData()) return false;
    }
}

bool AudioFeeder::finish(std::optional<HelperError> failure) {
    error_ = std::move(failure);
    finished_ = true;
    input_->markAsFinished();
    return true;
}

}  // namespace tavrino
