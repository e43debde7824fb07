#include "base/same_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/helper_error.h"
#include "support/temp_dir.h"

namespace tavrino {
namespace {

namespace fs = std::filesystem;

std::string refusal(const std::string& output, const std::string& input) {
    try {
        refuseOverwritingInput(output, input);
    } catch (const HelperError& error) {
        return error.description();
    }
    return "";
}

// One file reached by its own name, a link to it or a second hard link is the same
// file; a copy, a missing path or an unrelated file is not.
TEST(SameFile, NamesOfOneFileAreRefusedOthersPass) {
    test::TempDir dir;
    const std::string movie = dir.file("movie.mp4");
    test::writeFile(movie, "a movie");
    fs::create_symlink(movie, dir.file("link.mp4"));
    fs::create_hard_link(movie, dir.file("hard.mp4"));
    fs::copy_file(movie, dir.file("copy.mp4"));
    const std::string relative = (fs::path(dir.file("sub")) / ".." / "movie.mp4").string();
    fs::create_directory(dir.file("sub"));

    for (const std::string& name : {movie, dir.file("link.mp4"), dir.file("hard.mp4"), relative}) {
        EXPECT_EQ(refusal(name, movie), "cannot write " + name + ": it is the same file as the input " + movie);
    }
    for (const std::string& name : {dir.file("copy.mp4"), dir.file("missing.mp4")}) {
        EXPECT_EQ(refusal(name, movie), "") << name;
        EXPECT_EQ(refusal(movie, name), "") << name;
    }
    EXPECT_EQ(test::readFile(movie), "a movie");
}

}  // namespace
}  // namespace tavrino
