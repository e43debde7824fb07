/*
 * Passes blocks from submitting threads to one worker through a deque guarded by mutex_, with
 * wake_ signalling changes.
 */
#include "media/serial_queue.h"

#include <utility>

namespace tavrino::media {

// thread_ is declared last, so the mutex, deque and flag exist before run() starts.
SerialQueue::SerialQueue(std::string label) : label_(std::move(label)), thread_([this] { run(); }) {}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void SerialQueue::async(std::function<void()> block) {
    {
        std::lock_guard lock(mutex_);
        blocks_.push_back(std::move(block));
    }
    wake_.notify_one();
}

void SerialQueue::run() {
    for (;;) {
        std::function<void()> block;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !blocks_.empty(); });
            if (blocks_.empty()) return;  // stopping, and everything submitted has run
            block = std::move(blocks_.front());
            blocks_.pop_front();
        }
        // Runs unlocked, so a block may itself call async() without deadlock.
        block();
    }
}

}  // namespace tavrino::media
