#include "commands/encode/movie_file.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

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

}  // namespace
}  // namespace tavrino
