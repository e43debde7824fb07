#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace tavrino {

/// Counts unfinished pieces of work: `enter` once per piece, `leave` once when it is
/// done, `wait` blocks until the count is back at zero. Everything a piece wrote before
/// its `leave` is visible to the thread that returns from `wait`.
class DispatchGroup {
public:
    void enter() {
        std::lock_guard lock(mutex_);
        ++pending_;
    }

    void leave() {
        std::lock_guard lock(mutex_);
        if (pending_ > 0 && --pending_ == 0) done_.notify_all();
    }

    void wait() {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [this] { return pending_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    size_t pending_ = 0;
};

}  // namespace tavrino
