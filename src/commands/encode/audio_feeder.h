#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/helper_error.h"
#include "media/asset.h"
#include "media/asset_writer.h"
#include "media/media_services.h"
#include "media/time.h"

namespace tavrino {

/// Moves the PCM samples of an audio file into an AAC input of the movie writer.
/// Shared between the encode command and the readiness block; `pump` runs only on the
/// audio queue, and the command reads `error` and `fedUntil` only after the feeder has
/// reported that it finished, so no lock is needed.
class AudioFeeder {
public:
    /// Opens `path` through `services`, reads its first audio track as 16-bit PCM (mixed
    /// down to two channels when it has more), adds an AAC input with `aacBitRate` to
    /// `writer` and starts reading. Must run before the writer starts writing. Raises
    /// HelperError ("no audio in <path>", "cannot read the audio format of <path>",
    /// "AAC settings rejected", "cannot add the audio track", "cannot read <path>: ...")
    /// or passes a PlatformError of the media layer on unchanged.
    AudioFeeder(const std::string& path, media::AssetWriter& writer, int64_t aacBitRate,
                media::MediaServices& services);

    /// The AAC input this feeder added to the writer.
    const std::shared_ptr<media::WriterInput>& input() const { return input_; }

    /// Appends samples while the input is ready. True exactly once: in the call that
    /// ended the feed (end of data or a failure stored in `error`) and marked the input
    /// finished. False when the input is not ready or the feed had already ended.
    /// `writer` is only asked for its error text.
    bool pump(const media::AssetWriter& writer);

    /// End (presentation time plus duration) of the last appended sample; zero before.
    media::Time fedUntil() const { return fedUntil_; }
    /// The failure that ended the feed, if any.
    const std::optional<HelperError>& error() const { return error_; }
    bool finished() const { return finished_; }

private:
    bool finish(std::optional<HelperError> failure);

    media::AssetRef asset_;
    std::unique_ptr<media::AssetReader> reader_;
    std::shared_ptr<media::WriterInput> input_;
    media::Time fedUntil_ = media::Time::zero();
    std::optional<HelperError> error_;
    bool finished_ = false;
};

}  // namespace tavrino
