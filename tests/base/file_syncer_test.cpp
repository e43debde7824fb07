/*
 * Checks background fdatasync calls through replaced system calls: one fake counts and succeeds,
 * the other fails with EIO. The counter is global because the fakes are plain functions, so both
 * tests that install the counting fake reset it before they create a syncer.
 */
#include "base/file_syncer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>

#include "base/system_calls.h"
#include "support/temp_dir.h"

namespace tavrino {
namespace {

// Atomic, since a background sync may increment it while the test thread reads it.
std::atomic<int> syncs{0};

int countingSync(int) {
    ++syncs;
    return 0;
}

int failingSync(int) {
    errno = EIO;
    return -1;
}

TEST(FileSyncer, RequestsAreServedInTheBackgroundAndSyncNowWaits) {
    test::TempDir directory;
    const std::string path = directory.file("movie");
    test::writeFile(path, "bytes");
    const ScopedSystemCalls calls(SystemCalls{.fdatasync = countingSync});
    syncs = 0;
    {
        FileSyncer syncer(path);
        // Requests made while one sync runs share the next one.
        for (int request = 0; request < 100; ++request) syncer.request();
        syncer.waitUntilIdle();
        EXPECT_GE(syncs.load(), 1);
        // How many requests merge depends on timing, so only the bounds are fixed.
        EXPECT_LE(syncs.load(), 100);
        // Read after waitUntilIdle, so the exact increase by one belongs to syncNow.
        const int before = syncs;
        EXPECT_TRUE(syncer.syncNow());
        EXPECT_EQ(syncs.load(), before + 1);
    }
    const ScopedSystemCalls failing(SystemCalls{.fdatasync = failingSync});
    FileSyncer broken(path);
    EXPECT_FALSE(broken.syncNow());
    EXPECT_EQ(errno, EIO);
}

TEST(FileSyncer, AFileThatCannotBeOpenedIsNeverSynced) {
    const ScopedSystemCalls calls(SystemCalls{.fdatasync = countingSync});
    syncs = 0;
    FileSyncer syncer("/nonexistent/movie");
    syncer.request();
    syncer.waitUntilIdle();
    EXPECT_FALSE(syncer.syncNow());
    EXPECT_EQ(syncs.load(), 0);
}

}  // namespace
}  // namespace tavrino
