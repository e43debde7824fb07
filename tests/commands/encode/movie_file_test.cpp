#include "commands/encode/movie_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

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

// A regular file, a link or nothing at the output path: the movie is written to a new
// file beside it, which takes the path's place in one step, or goes away unused. A link
// is replaced, not written through.
TEST(MovieFile, AFileALinkOrNothingIsReplacedOnlyWhenAsked) {
    test::TempDir dir;
    const std::string target = dir.file("target.mp4");
    test::writeFile(target, "kept");
    fs::create_symlink(target, dir.file("link.mp4"));
    test::writeFile(dir.file("old.mp4"), "old movie");
    for (const std::string& path : {dir.file("old.mp4"), dir.file("link.mp4"), dir.file("missing.mp4")}) {
        SCOPED_TRACE(path);
        const bool existed = fs::exists(fs::symlink_status(path));
        const std::string before = test::readFile(path);
        std::string writing;
        {
            PendingOutput output(path);
            writing = output.writingPath();
            EXPECT_NE(writing, path);
            EXPECT_EQ(fs::path(writing).parent_path(), fs::path(path).parent_path());
            EXPECT_TRUE(fs::is_regular_file(writing));
            test::writeFile(writing, "new movie");
        }
        // Dropped without replace: the old output is as it was, and nothing is beside it.
        EXPECT_FALSE(fs::exists(writing));
        EXPECT_EQ(fs::exists(fs::symlink_status(path)), existed);
        EXPECT_EQ(test::readFile(path), before);

        PendingOutput output(path);
        test::writeFile(output.writingPath(), "new movie");
        output.replace();
        EXPECT_FALSE(fs::exists(output.writingPath()));
        EXPECT_FALSE(fs::is_symlink(path));
        EXPECT_EQ(test::readFile(path), "new movie");
    }
    EXPECT_EQ(test::readFile(target), "kept");
}

// The hidden names add a dot, the process id and their endings to the output's name; for
// an output name near the system's limit they are cut short, between characters, and the
// movie is still written beside the output and moved there.
TEST(MovieFile, NamesUpToTheSystemsLimitAreWritten) {
    test::TempDir dir;
    const std::string twoByteLetters = std::string(120, 'a') + [] {
        std::string letters;
        for (int index = 0; index < 60; ++index) letters += "\u00e9";
        return letters;
    }();
    for (const std::string& name : {std::string(200, 'n') + ".mp4", std::string(235, 'n') + ".mp4",
                                    std::string(251, 'n') + ".mp4", std::string(255, 'n'),
                                    twoByteLetters + ".mov", twoByteLetters + "e.mov"}) {
        SCOPED_TRACE(name.size());
        const std::string path = dir.file(name);
        test::writeFile(path, "old movie");
        PendingOutput output(path);
        for (const std::string& beside : {output.writingPath(), output.finishingPath()}) {
            const fs::path besidePath(beside);
            EXPECT_EQ(besidePath.parent_path(), fs::path(path).parent_path());
            EXPECT_LE(besidePath.filename().string().size(), 255u);
            EXPECT_EQ(besidePath.filename().string().front(), '.');
            // Cut between characters: the hidden name is still text.
            const std::string hidden = besidePath.filename().string();
            for (size_t at = 0; at < hidden.size();) {
                const auto lead = static_cast<unsigned char>(hidden[at]);
                const size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : 0;
                ASSERT_NE(length, 0u) << "a character was cut at " << at;
                at += length;
            }
        }
        EXPECT_NE(output.writingPath(), output.finishingPath());
        // The finishing name can be made, and moved over the file being written.
        test::writeFile(output.finishingPath(), "new movie");
        ASSERT_TRUE(fs::exists(output.finishingPath()));
        fs::rename(output.finishingPath(), output.writingPath());
        output.replace();
        EXPECT_EQ(test::readFile(path), "new movie");
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
        fs::remove(path);
    }
}

// The folders synced, and what the output held at each sync.
std::vector<std::pair<std::string, std::string>> folderSyncs;
std::string watchedOutput;

int recordFolderSync(int descriptor) {
    char name[PATH_MAX] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(descriptor);
    const ssize_t length = ::readlink(link.c_str(), name, sizeof name - 1);
    folderSyncs.emplace_back(length > 0 ? std::string(name, static_cast<size_t>(length)) : "",
                             test::readFile(watchedOutput));
    return ::fsync(descriptor);
}

// A power cut keeps what the run has done to the folder: the file beside the output once
// it is made, and the new movie at the output once it is moved there.
TEST(MovieFile, MakingAndReplacingAreSyncedWithTheFolder) {
    test::TempDir dir;
    watchedOutput = dir.file("out.mp4");
    test::writeFile(watchedOutput, "old movie");
    folderSyncs.clear();
    const ScopedSystemCalls seam(SystemCalls{.fsync = recordFolderSync});
    PendingOutput output(watchedOutput);
    ASSERT_EQ(folderSyncs.size(), 1u);
    EXPECT_EQ(fs::path(folderSyncs[0].first), dir.path());
    test::writeFile(output.writingPath(), "new movie");
    output.replace();
    ASSERT_EQ(folderSyncs.size(), 2u);
    EXPECT_EQ(fs::path(folderSyncs[1].first), dir.path());
    EXPECT_EQ(folderSyncs[1].second, "new movie");
}

// Run as root, a caller could name a device such as /dev/null as the output: anything
// but a file or a link is written in place and never removed. The seam reports each
// type in turn.
mode_t reportedType = 0;
int removals = 0;
int reportType(const char*, struct stat* status) {
    *status = {};
    status->st_mode = reportedType | 0666;
    return 0;
}
int countRemoval(const char*) {
    ++removals;
    return -1;
}

TEST(MovieFile, TheTypeAloneDecidesWhatIsWrittenInPlace) {
    test::TempDir dir;
    const std::string path = dir.file("out.mp4");
    struct Case {
        mode_t type;
        bool inPlace;
    };
    for (const Case c : {Case{S_IFREG, false}, Case{S_IFLNK, false}, Case{S_IFCHR, true}, Case{S_IFBLK, true},
                         Case{S_IFIFO, true}, Case{S_IFSOCK, true}, Case{S_IFDIR, true}}) {
        SystemCalls calls;
        calls.lstat = reportType;
        calls.unlink = countRemoval;
        ScopedSystemCalls seam(calls);
        reportedType = c.type;
        removals = 0;
        {
            PendingOutput output(path);
            EXPECT_EQ(output.writingPath() == path, c.inPlace) << std::oct << c.type;
            output.replace();
        }
        EXPECT_EQ(removals, 0) << std::oct << c.type;
        if (!c.inPlace) fs::remove(path);
    }
}

}  // namespace
}  // namespace tavrino
