#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstddef>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "media/asset.h"

namespace tavrino {

/// Fetches the pictures of a time-ordered list of moments with several readers at once,
/// one thread each, and hands them out in the list's order.
///
/// The list comes cut into passes (runs of moments one reader reaches by decoding on);
/// each free reader takes the earliest pass nobody has taken yet. Pictures that come
/// before their turn wait, at most `mayHold` of them: a reader with a picture that would
/// be one too many waits for the writer, unless its picture is the very one the writer
/// wants next, so the list always moves on.
class SideBySideMoments {
public:
    /// Fetches the picture of moment `index` with `reader`, the last of its pass or not;
    /// may raise.
    using Fetch = std::function<media::SampleRef(media::MomentReader& reader, size_t index, bool lastOfPass)>;

    /// Starts one thread per reader. Signals stay with the thread that calls this.
    SideBySideMoments(std::vector<std::unique_ptr<media::MomentReader>> readers,
                      std::vector<std::vector<size_t>> passes, Fetch fetch, size_t mayHold);
    /// Stops the readers after the picture each is fetching, and waits for them.
    ~SideBySideMoments();
    SideBySideMoments(const SideBySideMoments&) = delete;
    SideBySideMoments& operator=(const SideBySideMoments&) = delete;

    /// The picture of moment `index`, which must be the one after the last taken (0 at
    /// first). Blocks until a reader has it; raises what a reader raised, or Interrupted
    /// when a signal asks the process to stop meanwhile.
    media::SampleRef take(size_t index);

private:
    void work(media::MomentReader& reader);
    void stop();

    std::vector<std::unique_ptr<media::MomentReader>> readers_;
    std::vector<std::vector<size_t>> passes_;
    Fetch fetch_;
    size_t mayHold_;

    std::mutex mutex_;
    std::condition_variable changed_;
    size_t nextPass_ = 0;
    size_t wanted_ = 0;
    std::map<size_t, media::SampleRef> ready_;
    bool stopping_ = false;
    // The earliest moment a reader failed at, and what it raised.
    size_t failedAt_ = SIZE_MAX;
    std::exception_ptr failure_;

    std::vector<std::thread> workers_;
};

}  // namespace tavrino
