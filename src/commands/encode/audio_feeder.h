#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "commands/encode/feed.h"
#include "media/asset.h"
#include "media/audio_codecs.h"
#include "media/media_services.h"
#include "media/movie_writer.h"
#include "media/time.h"

namespace tavrino {

/// Moves the PCM samples of an audio file into a sound track of the movie writer.
class AudioFeeder final : public Feed {
public:
    /// Opens `path` through `services`, reads its first audio track as 16-bit PCM (mixed
    /// down to two channels when it has more, resampled when `codec` lacks its rate),
    /// adds a track of `codec` at `bitRate` to `writer` and starts reading. Every sample is presented `start` seconds later than
    /// the file's own time says (earlier when negative): a WAV, whose times begin at 0,
    /// starts at `start` on the frames' timeline; what falls before the movie's start is
    /// cut by the writer. Must run before the writer starts writing. Raises
    /// HelperError ("no audio in <path>", "cannot read the audio format of <path>",
    /// "<codec> settings rejected", "cannot add the audio track", "cannot read <path>: ...")
    /// or passes a PlatformError of the media layer on unchanged. A track that states a
    /// length but ends without giving one sample ends the feed with "no audio samples in
    /// <path>"; one that states none (an empty WAV) ends it cleanly, at zero.
    AudioFeeder(const std::string& path, media::MovieWriter& writer, const media::AudioCodec& codec,
                int64_t bitRate, media::MediaServices& services, double start = 0);

    /// End (presentation time plus duration) of the last appended sample; zero before.
    media::Time fedUntil() const { return fedUntil_; }
    media::Time position() const override { return fedUntil_; }

private:
    bool appendNext() override;
    void endTrack() override { writer_.endAudio(); }

    media::MovieWriter& writer_;
    media::AssetRef asset_;
    std::string path_;
    std::string label_;
    bool appended_ = false;
    bool declaresSamples_ = false;
    std::unique_ptr<media::AssetReader> reader_;
    media::Time fedUntil_ = media::Time::zero();
    /// Added to every sample's time; zero leaves the samples untouched.
    media::Time offset_ = media::Time::zero();
};

}  // namespace tavrino
