#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace tavrino {

/// Pushes what has been written to a file on to the disk, so that a power cut keeps it:
/// `request` asks for it without waiting (a thread of its own waits on the disk while the
/// writer goes on), `syncNow` waits for it. Requests made while a sync runs are served
/// by one more sync, which covers them all.
class FileSyncer {
public:
    /// Opens `path` for syncing; a file that cannot be opened is never synced (`syncNow`
    /// then fails).
    explicit FileSyncer(const std::string& path);
    /// Waits for a sync under way, drops a pending one, and closes the file.
    ~FileSyncer();
    FileSyncer(const FileSyncer&) = delete;
    FileSyncer& operator=(const FileSyncer&) = delete;

    void request();
    /// Syncs everything written so far before returning; false (errno set) on failure.
    bool syncNow();
    /// Waits until no requested sync is pending or under way (tests).
    void waitUntilIdle();

private:
    void run();

    int descriptor_ = -1;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool requested_ = false;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread worker_;
};

/// Pushes the folder that holds `path` on to the disk, so that the names made, renamed or
/// removed in it so far survive a power cut as the data does. False (errno set) when the
/// folder cannot be opened or synced.
bool syncFolderOf(const std::string& path);

}  // namespace tavrino
