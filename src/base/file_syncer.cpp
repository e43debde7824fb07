/*
 * Syncs file data on a background thread that starts with the first request, and folders on the
 * calling thread. mutex_ guards three flags: request sets requested_, run trades it for busy_
 * during the sync, and the destructor sets stopping_. Both the worker and waitUntilIdle wait on
 * changed_, hence notify_all.
 */
#include "base/file_syncer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "base/interruption.h"
#include "base/system_calls.h"

namespace tavrino {

FileSyncer::FileSyncer(const std::string& path) : descriptor_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}

FileSyncer::~FileSyncer() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    // Joined before the close, because the worker may still be syncing this descriptor.
    if (worker_.joinable()) worker_.join();
    if (descriptor_ >= 0) ::close(descriptor_);
}

void FileSyncer::request() {
    if (descriptor_ < 0) return;
    {
        const std::lock_guard lock(mutex_);
        requested_ = true;
        if (!worker_.joinable()) {
            // The signals that stop the program belong to the thread that writes.
            const SignalsKeptFromNewThreads signals;
            worker_ = std::thread([this] { run(); });
        }
    }
    changed_.notify_all();
}

bool FileSyncer::syncNow() {
    if (descriptor_ < 0) {
        errno = EBADF;
        return false;
    }
    return systemCalls().fdatasync(descriptor_) == 0;
}

void FileSyncer::waitUntilIdle() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !requested_ && !busy_; });
}

void FileSyncer::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return requested_ || stopping_; });
        if (stopping_) return;
        // Cleared before the sync, so that a request arriving meanwhile sets it again and gets
        // another round.
        requested_ = false;
        busy_ = true;
        // Released so that request does not wait for the disk.
        lock.unlock();
        // A failure shows again, with its reason, where it matters: at the writes and at
        // the sync before the finished movie replaces this one.
        static_cast<void>(systemCalls().fdatasync(descriptor_));
        lock.lock();
        busy_ = false;
        changed_.notify_all();
    }
}

bool syncFolderOf(const std::string& path) {
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    // A bare file name has an empty parent path, which stands for the current folder.
    const int descriptor = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return false;
    const bool synced = systemCalls().fsync(descriptor) == 0;
    const int error = errno;
    ::close(descriptor);
    // close may overwrite errno, so the value left by fsync is put back.
    errno = error;
    return synced;
}

}  // namespace tavrino
