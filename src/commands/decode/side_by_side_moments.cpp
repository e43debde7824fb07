/*
 * Runs several readers on their own threads and hands their pictures to one consumer by index.
 * Workers claim passes in turn, fetch without the lock and put pictures in `ready_`; `take`
 * publishes the index it wants and waits for it. One mutex guards this shared state, and one
 * condition variable announces its changes in both directions.
 */
#include "commands/decode/side_by_side_moments.h"

#include <chrono>
#include <utility>

#include "base/interruption.h"

namespace tavrino {
namespace {

// How often a writer waiting for a picture looks for a signal.
constexpr std::chrono::milliseconds signalCheck(50);

}  // namespace

SideBySideMoments::SideBySideMoments(std::vector<std::unique_ptr<media::MomentReader>> readers,
                                     std::vector<std::vector<size_t>> passes, Fetch fetch, size_t mayHold)
    : readers_(std::move(readers)), passes_(std::move(passes)), fetch_(std::move(fetch)), mayHold_(mayHold) {
    const SignalsKeptFromNewThreads signals;
    workers_.reserve(readers_.size());
    try {
        for (const std::unique_ptr<media::MomentReader>& reader : readers_)
            workers_.emplace_back([this, &reader] { work(*reader); });
    } catch (...) {
        // A thread the system would not start: those already running are stopped first.
        stop();
        // The destructor does not run for an object whose constructor throws, and destroying a
        // joinable thread would end the process, hence the `stop` above.
        throw;
    }
}

SideBySideMoments::~SideBySideMoments() { stop(); }

void SideBySideMoments::stop() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    // The lock is released before joining, as workers need it to see `stopping_` and leave.
    changed_.notify_all();
    for (std::thread& worker : workers_)
        if (worker.joinable()) worker.join();
}

media::SampleRef SideBySideMoments::take(size_t index) {
    std::unique_lock lock(mutex_);
    // Set before waiting, so that the worker with this picture may store it even when `ready_` is
    // full.
    wanted_ = index;
    changed_.notify_all();
    for (;;) {
        if (const auto found = ready_.find(index); found != ready_.end()) {
            media::SampleRef picture = std::move(found->second);
            ready_.erase(found);
            wanted_ = index + 1;
            changed_.notify_all();
            return picture;
        }
        // The moments before a failed one are still written, as one reader alone would.
        if (failure_ && index >= failedAt_) std::rethrow_exception(failure_);
        changed_.wait_for(lock, signalCheck);
        if (const int signal = interruptingSignal(); signal != 0) throw Interrupted(signal);
    }
}

void SideBySideMoments::work(media::MomentReader& reader) {
    for (;;) {
        const std::vector<size_t>* pass = nullptr;
        {
            const std::lock_guard lock(mutex_);
            if (stopping_ || nextPass_ == passes_.size()) return;
            pass = &passes_[nextPass_++];
        }
        for (const size_t index : *pass) {
            {
                const std::lock_guard lock(mutex_);
                if (stopping_ || index > failedAt_) return;
            }
            media::SampleRef picture;
            try {
                picture = fetch_(reader, index, index == pass->back());
            } catch (...) {
                const std::lock_guard lock(mutex_);
                // The failure earliest in the list is kept: after one at 7, one at 3 replaces it,
                // but not the reverse.
                if (index < failedAt_) {
                    failure_ = std::current_exception();
                    failedAt_ = index;
                }
                changed_.notify_all();
                return;
            }
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] {
                // The wanted picture passes whatever the limit. Otherwise later pictures could
                // fill `ready_` and leave `take` and the workers waiting for each other; with a
                // limit of 0, nothing would ever get through.
                return stopping_ || index > failedAt_ || index == wanted_ || ready_.size() < mayHold_;
            });
            if (stopping_ || index > failedAt_) return;
            ready_.emplace(index, std::move(picture));
            changed_.notify_all();
        }
    }
}

}  // namespace tavrino
