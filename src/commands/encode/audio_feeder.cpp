#include "commands/encode/audio_feeder.h"

#include <vector>

#include "commands/pcm_format.h"

namespace tavrino {

AudioFeeder::AudioFeeder(const std::string& path, media::MovieWriter& writer, int64_t aacBitRate,
                         media::MediaServices& services)
    : writer_(writer), asset_(services.openAsset(path)) {
    const std::vector<media::Track> tracks = asset_->loadTracks(media::MediaType::audio);
    if (tracks.empty()) throw HelperError("no audio in " + path);
    const media::Track track = tracks.front();
    const std::vector<media::FormatDescription> formats = asset_->loadFormatDescriptions(track);
    if (formats.empty() || !formats.front().audio) throw HelperError("cannot read the audio format of " + path);
    const double sampleRate = formats.front().audio->sampleRate;
    const uint32_t channels = formats.front().audio->channelsPerFrame;
    reader_ = asset_->makeReader();

    // More than two channels are mixed down by the reader; mono stays mono.
    const uint32_t outputChannels = channels < 2 ? channels : 2;
    media::PcmOutputSettings pcm = pcmOutputSettings();
    pcm.numberOfChannels = static_cast<int>(outputChannels);
    if (!reader_->addAudioOutput(track, pcm)) {
        throw HelperError("cannot read " + path + ": " + reader_->error().value_or("unknown error"));
    }

    media::AudioSettings aac;
    aac.sampleRate = sampleRate;
    aac.numberOfChannels = outputChannels;
    aac.encoderBitRate = aacBitRate;
    if (!writer.canEncode(aac)) throw HelperError("AAC settings rejected");
    if (!writer.addAudioTrack(aac)) throw HelperError("cannot add the audio track");
    if (!reader_->startReading()) {
        throw HelperError("cannot read " + path + ": " + reader_->error().value_or("unknown error"));
    }
}

bool AudioFeeder::appendNext() {
    const media::SampleRef sample = reader_->copyNextSampleBuffer();
    if (!sample) {
        if (reader_->status() == media::ReaderStatus::failed) {
            throw HelperError("audio read failed: " + reader_->error().value_or(""));
        }
        return false;
    }
    try {
        writer_.appendAudio(*sample);
    } catch (const media::PlatformError& error) {
        throw HelperError("AAC encode failed: " + reasonOf(error));
    }
    fedUntil_ = media::add(sample->presentationTime(), sample->duration());
    return true;
}

}  // namespace tavrino
