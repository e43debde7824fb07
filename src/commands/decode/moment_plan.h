#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/arguments.h"
#include "media/asset.h"
#include "media/time.h"

namespace tavrino {

/// The moments `decode --at T1,T2,…` or `--sample N` asks pictures for, and whether
/// `--key-frames` takes the key frame at or before each instead of the picture shown.
struct MomentRequest {
    /// `--at`: the seconds as given (for messages) and their values, in the order given.
    std::vector<std::string> texts;
    std::vector<double> seconds;
    /// `--sample`: how many moments, at the middles of that many equal parts of the video.
    int64_t count = 0;
    bool keyFrames = false;

    /// The request of `arguments`, or none when neither `--at` nor `--sample` is given.
    /// Raises HelperError for `--at` text that is not a list of finite numbers, a
    /// `--sample` count out of range, both options at once, `--key-frames` without
    /// either, and either one together with `--start`, `--end` or `--audio` (which
    /// `--no-audio` cancels).
    static std::optional<MomentRequest> fromArguments(const Arguments& arguments);

    /// The moments on ticks of `timescale` (each `--at` value taken to the nearest
    /// tick, as `--start` is), for a video shown over `span`. The video ends at the end
    /// of `span` or, when `lastPictureEnd` tells a later one, when its last picture
    /// stops being shown; that is asked only for a moment past the end of `span`.
    /// Raises HelperError naming the first `--at` moment outside the video, and for
    /// `--sample` when the video's length is not known.
    std::vector<media::Time> resolve(const media::TimeRange& span, int32_t timescale, const std::string& path,
                                     const std::function<std::optional<media::Time>()>& lastPictureEnd) const;
};

}  // namespace tavrino
