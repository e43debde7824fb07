#include "commands/encode/audio_feeder.h"

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "commands/pcm_format.h"

namespace tavrino {
namespace {

// A sample presented at another time than its own; everything else is the sample's.
class ShiftedSample final : public media::Sample {
public:
    ShiftedSample(media::Sample& sample, media::Time offset)
        : sample_(sample), time_(media::add(sample.presentationTime(), offset)) {}

    media::Time presentationTime() const override { return time_; }
    media::Time duration() const override { return sample_.duration(); }
    media::PixelBuffer* imageBuffer() override { return sample_.imageBuffer(); }
    const media::FormatDescription* formatDescription() const override { return sample_.formatDescription(); }
    std::span<const uint8_t> bytes() const override { return sample_.bytes(); }

private:
    media::Sample& sample_;
    media::Time time_;
};

// The offset in ticks of the file's sample rate, so that it moves the audio by whole
// samples and adds to the samples' own times without rounding; microseconds for a rate
// that is not a whole number.
media::Time offsetFor(double seconds, double sampleRate) {
    const bool wholeRate = sampleRate >= 1 && sampleRate <= std::numeric_limits<int32_t>::max() &&
                           std::trunc(sampleRate) == sampleRate;
    return media::Time::makeWithSeconds(seconds, wholeRate ? static_cast<int32_t>(sampleRate) : 1000000);
}

}  // namespace

AudioFeeder::AudioFeeder(const std::string& path, media::MovieWriter& writer, const media::AudioCodec& codec,
                         int64_t bitRate, media::MediaServices& services, double start)
    : writer_(writer), asset_(services.openAsset(path)), path_(path), label_(codec.label) {
    const std::vector<media::Track> tracks = asset_->loadTracks(media::MediaType::audio);
    if (tracks.empty()) throw HelperError("no audio in " + path);
    const media::Track track = tracks.front();
    const media::Time declared = asset_->loadAudioTrackProperties(track).declaredDuration;
    declaresSamples_ = declared.isNumeric() && declared.value > 0;
    const std::vector<media::FormatDescription> formats = asset_->loadFormatDescriptions(track);
    if (formats.empty() || !formats.front().audio) throw HelperError("cannot read the audio format of " + path);
    const double fileRate = formats.front().audio->sampleRate;
    const uint32_t channels = formats.front().audio->channelsPerFrame;
    // A codec that codes at one rate (Opus) gets the sound resampled by the reader, so
    // that the samples and their times arrive at it; one that signals many (AAC) takes
    // the file's rate or refuses it.
    std::optional<int> resampledRate;
    const bool wholeRate = fileRate >= 1 && fileRate <= std::numeric_limits<int32_t>::max() &&
                           std::trunc(fileRate) == fileRate;
    if (codec.sampleRates.size() == 1 && (!wholeRate || !codec.takesRate(static_cast<int>(fileRate))))
        resampledRate = codec.sampleRates.front();
    const double sampleRate = resampledRate ? *resampledRate : fileRate;
    if (start != 0) offset_ = offsetFor(start, sampleRate);
    reader_ = asset_->makeReader();

    // More than two channels are mixed down by the reader; mono stays mono.
    const uint32_t outputChannels = channels < 2 ? channels : 2;
    media::PcmOutputSettings pcm = pcmOutputSettings();
    pcm.numberOfChannels = static_cast<int>(outputChannels);
    pcm.sampleRate = resampledRate;
    if (!reader_->addAudioOutput(track, pcm)) {
        throw HelperError("cannot read " + path + ": " + reader_->error().value_or("unknown error"));
    }

    media::AudioSettings settings;
    settings.formatID = codec.formatID;
    settings.sampleRate = sampleRate;
    settings.numberOfChannels = outputChannels;
    settings.encoderBitRate = bitRate;
    if (!writer.canEncode(settings)) throw HelperError(label_ + " settings rejected");
    if (!writer.addAudioTrack(settings)) throw HelperError("cannot add the audio track");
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
        // A track that states a length but ends cleanly without one sample (its packets
        // missing from the file) would otherwise give a movie without sound and a report
        // of success. A file that holds no sound at all (an empty WAV) just ends the feed.
        if (!appended_ && declaresSamples_) throw HelperError("no audio samples in " + path_);
        return false;
    }
    ShiftedSample shifted(*sample, offset_);
    media::Sample& placed = offset_.value == 0 ? *sample : static_cast<media::Sample&>(shifted);
    try {
        writer_.appendAudio(placed);
    } catch (const media::PlatformError& error) {
        throw HelperError(label_ + " encode failed: " + reasonOf(error));
    }
    fedUntil_ = media::add(placed.presentationTime(), placed.duration());
    appended_ = true;
    return true;
}

}  // namespace tavrino
