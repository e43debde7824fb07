#pragma once

#include <exception>
#include <optional>
#include <string>

#include "base/helper_error.h"
#include "media/platform_error.h"
#include "media/time.h"

namespace tavrino {

/// One input of the movie being encoded (the frames on standard input, the sound of a
/// file), moved into the writer one piece at a time by the encode loop. A feed ends at
/// the clean end of its input or at its first failure, which it keeps for the command
/// to raise once every feed has ended; either way it then ends its track, so the
/// writer drains that track's encoder.
class Feed {
public:
    virtual ~Feed() = default;

    /// Appends the next piece (a frame, a run of samples), or ends the feed. Does
    /// nothing once the feed has ended.
    void step();
    bool finished() const { return finished_; }
    /// The failure that ended the feed, if any.
    const std::optional<HelperError>& error() const { return error_; }
    /// How far along the movie's timeline the feed has come; the loop feeds whichever
    /// input is behind.
    virtual media::Time position() const = 0;

protected:
    /// Appends the next piece; false at the clean end of the input. Raises on failure.
    virtual bool appendNext() = 0;
    /// Tells the writer that the track takes nothing more.
    virtual void endTrack() = 0;

private:
    bool finished_ = false;
    std::optional<HelperError> error_;
};

/// The writer's reason for a failure, for the messages that quote it.
inline std::string reasonOf(const media::PlatformError& error) {
    std::string reason = error.description();
    return reason.empty() ? "unknown error" : reason;
}

inline void Feed::step() {
    if (finished_) return;
    try {
        if (appendNext()) return;
    } catch (const HelperError& failure) {
        error_ = failure;
    } catch (const std::exception& failure) {
        error_ = HelperError(failure.what());
    }
    finished_ = true;
    endTrack();
}

}  // namespace tavrino
