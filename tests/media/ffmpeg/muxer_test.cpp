// How the file reaches the disk while a movie is written in fragments or clusters.

#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <mutex>
#include <filesystem>
#include <string>
#include <vector>

#include "base/system_calls.h"
#include "writing_helpers.h"

namespace tavrino::media::ffmpeg {
namespace {

// The names of the files synced, in order; the syncing thread records them too.
std::mutex syncedMutex;
std::vector<std::string> synced;

int recordingSync(int descriptor) {
    char name[PATH_MAX] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(descriptor);
    const ssize_t length = ::readlink(link.c_str(), name, sizeof name - 1);
    {
        const std::lock_guard lock(syncedMutex);
        synced.push_back(length > 0 ? std::filesystem::path(std::string(name, static_cast<size_t>(length))).filename().string() : "");
    }
    return ::fdatasync(descriptor);
}

// A power cut costs no more than a kill: every complete fragment or cluster is synced
// as it lands, and the ordinary movie is synced before it takes the fragmented one's
// name. A movie written straight is left to the system.
TEST(Muxer, WholeFragmentsAndTheFinishedMovieAreSyncedToTheDisk) {
    struct Case {
        const char* name;
        FileType type;
        bool fragmented;
        std::vector<std::string> finishingSynced;  // how many times the finishing file is
    };
    for (const Case& c : {Case{"out.mp4", FileType::mpeg4, true, {".out.finishing"}},
                          Case{"out.mkv", FileType::matroska, true, {}},
                          Case{"straight.mp4", FileType::mpeg4, false, {}}}) {
        SCOPED_TRACE(c.name);
        test::TempDir directory;
        synced.clear();
        test::MovieSpec spec;
        spec.type = c.type;
        spec.times = test::evenTimes(50, 24);  // two seconds at 25 fps: eight fragments
        if (c.fragmented) spec.finishingPath = directory.file(".out.finishing");
        {
            const ScopedSystemCalls calls(SystemCalls{.fdatasync = recordingSync});
            EXPECT_TRUE(test::writeMovie(directory.file(c.name), spec).completed());
        }
        size_t ofTheMovie = 0;
        std::vector<std::string> ofTheFinishing;
        for (const std::string& name : synced) {
            if (name == c.name) ++ofTheMovie;
            if (name == ".out.finishing") ofTheFinishing.push_back(name);
        }
        if (c.fragmented) {
            EXPECT_GE(ofTheMovie, 1u);
        } else {
            EXPECT_EQ(ofTheMovie, 0u);
        }
        EXPECT_EQ(ofTheFinishing, c.finishingSynced);
    }
}

// For each folder synced: its name, and whether the finishing file was still in it.
std::vector<std::pair<std::string, bool>> foldersSynced;
std::string finishingPath;

int recordingFolderSync(int descriptor) {
    char name[PATH_MAX] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(descriptor);
    const ssize_t length = ::readlink(link.c_str(), name, sizeof name - 1);
    foldersSynced.emplace_back(length > 0 ? std::string(name, static_cast<size_t>(length)) : "",
                               std::filesystem::exists(finishingPath));
    return ::fsync(descriptor);
}

// The finished movie takes the fragmented one's name in the folder, which is synced once
// the rename is done, so that a power cut leaves the name on the finished movie.
TEST(Muxer, TheRenameOfTheFinishedMovieIsSyncedWithItsFolder) {
    test::TempDir directory;
    foldersSynced.clear();
    finishingPath = directory.file(".out.finishing");
    test::MovieSpec spec;
    spec.times = test::evenTimes(10, 24);
    spec.finishingPath = finishingPath;
    {
        const ScopedSystemCalls calls(SystemCalls{.fsync = recordingFolderSync});
        ASSERT_TRUE(test::writeMovie(directory.file("out.mp4"), spec).completed());
    }
    ASSERT_FALSE(foldersSynced.empty());
    EXPECT_EQ(std::filesystem::path(foldersSynced.back().first), directory.path());
    EXPECT_FALSE(foldersSynced.back().second);
}

}  // namespace
}  // namespace tavrino::media::ffmpeg
