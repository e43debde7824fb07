#include "commands/encode/movie_file.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "base/system_calls.h"
#include "support/temp_dir.h"

namespace tavrino {
namespace {

namespace fs = std::filesystem;

TEST(MovieFile, QuickTimeOnlyForTheMovExtensionInAnyCase) {
    for (const char* path : {"a.mov", "/x/b.MOV", "c.Mov", "d.e.mOv"}) {
        EXPECT_EQ(containerFor(path), media::FileType::quickTimeMovie) << path;
    }
    for (const char* path : {"a.mp4", "b.m4v", "c", "/x.mov/c", "d.mov.mp4", "e.moov"}) {
        EXPECT_EQ(containerFor(path), media::FileType::mpeg4) << path;
    }
}

// The output path comes from the caller; only what a movie could have been written as
// earlier goes away. A device or a pipe at that path (say /dev/null, run as root) is
// left alone, and a link is removed without touching what it points to.
TEST(MovieFile, RemovesOnlyAnOldFileOrLink) {
    test::TempDir dir;
    const std::string file = dir.file("old.mp4");
    const std::string target = dir.file("target.mp4");
    const std::string link = dir.file("link.mp4");
    const std::string fifo = dir.file("pipe.mp4");
    const std::string folder = dir.file("folder.mp4");
    test::writeFile(file, "old movie");
    test::writeFile(target, "kept");
    fs::create_symlink(target, link);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(folder);

    for (const std::string& path : {file, link, fifo, folder, dir.file("missing.mp4")}) removeOldOutput(path);

    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(test::readFile(target), "kept");
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_TRUE(fs::is_directory(folder));
}

// Run as root, the caller could remove a device such as /dev/null named as the output;
// the type decides, whatever the permissions. The seam reports each type in turn.
mode_t reportedType = 0;
int removals = 0;
int reportType(const char*, struct stat* status) {
    *status = {};
    status->st_mode = reportedType | 0666;
    return 0;
}
int countRemoval(const char*) {
    ++removals;
    return -1;  // a failure is left for the writer to report
}

TEST(MovieFile, TheTypeAloneDecidesWhatIsRemoved) {
    struct Case {
        mode_t type;
        int removals;
    };
    for (const Case c : {Case{S_IFREG, 1}, Case{S_IFLNK, 1}, Case{S_IFCHR, 0}, Case{S_IFBLK, 0},
                         Case{S_IFIFO, 0}, Case{S_IFSOCK, 0}, Case{S_IFDIR, 0}}) {
        SystemCalls calls;
        calls.lstat = reportType;
        calls.unlink = countRemoval;
        ScopedSystemCalls seam(calls);
        reportedType = c.type;
        removals = 0;
        removeOldOutput("/dev/null");
        EXPECT_EQ(removals, c.removals) << std::oct << c.type;
    }
}

}  // namespace
}  // namespace tavrino
