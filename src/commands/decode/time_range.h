#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "base/arguments.h"
#include "base/json.h"
#include "commands/inspect/asset_inspection.h"
#include "media/asset.h"
#include "media/time.h"

namespace tavrino {

/// The part [start, end) of the source's timeline that a decode run covers; either end
/// may be open. Given seconds are taken to the nearest tick of the video track's
/// timescale (the ticks of the frame times), so that a frame time printed with six
/// decimals, 1.034367 for 31031/30000, names that frame time exactly; without a video
/// track, to the nearest nanosecond.
struct DecodeRange {
    std::optional<media::Time> start;
    std::optional<media::Time> end;

    /// The range of "--start" and "--end" on ticks of `timescale` (nanoseconds when it
    /// is not positive). Raises HelperError "--<name> expects a number" for text that is
    /// not a number, "--<name> expects a finite number of seconds" for an infinity or
    /// NaN, and "--end must be after --start" when the given end is not after the given
    /// start.
    static DecodeRange fromArguments(const Arguments& arguments, int32_t timescale = 0);

    bool whole() const { return !start && !end; }
    /// Whether a picture shown from `pts` for `duration` (not numeric or not positive:
    /// shown for an instant) is over before the range starts.
    bool endsBefore(media::Time pts, media::Time duration) const;
    /// Whether `pts` is at or after the end of the range.
    bool startsAfter(media::Time pts) const;
    /// The sample frames of a run of `count` at `pts` (ticks of the sample rate) that
    /// fall in the range: the first one and one past the last, with first <= last.
    std::pair<int64_t, int64_t> pcmWindow(media::Time pts, int64_t count) const;
};

/// A reader of `asset` that delivers only what `range` covers: the pictures whose
/// presentation interval overlaps it, and PCM cut at the sample frame. The pictures are
/// the whole-track read's, and so are the samples; pictures are found from the last
/// keyframe at or before the start, audio is read from the beginning of the track. When the first sample comes after the point asked
/// for (a container that cannot seek, or a seek that went too far) reading starts over
/// from the beginning. The track ends (completed) at the first sample past the range.
/// A whole range gives the asset's plain reader.
std::unique_ptr<media::AssetReader> makeRangeReader(media::Asset& asset, const DecodeRange& range);

/// The range of the audio that goes with the pictures of `range`: from the first picture
/// that range yields (decoded here, found as the video run will find it), or from the
/// start of the range when no picture is read (`withVideo` false, no decodable video
/// track, or none in the range), up to the end of the range.
DecodeRange audioRangeFor(const AssetInfo& info, const DecodeRange& range, bool withVideo);

/// `header` with its "frames" estimate for the part of the track in `range`.
Json withRangeEstimate(Json header, const DecodeRange& range, const VideoTrackInfo& video);

}  // namespace tavrino
