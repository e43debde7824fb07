/*
 * Writes a list to a temporary file, reads it back through a PathList on a raw descriptor, and
 * compares the entries with those expected. PathList hands out one entry per call of next() and an
 * empty optional at the end, which is what stops the reading loop. The tests cover where entries
 * begin and end, and the limit on an entry's length.
 */
#include "commands/inspect/path_list.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/helper_error.h"
#include "support/temp_dir.h"

namespace tavrino {
namespace {

// Every entry of `contents` split at `separator`, read through a file descriptor.
std::vector<std::string> entriesOf(const std::string& contents, char separator) {
    test::TempDir dir;
    const std::string path = dir.file("list");
    test::writeFile(path, contents);
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<std::string> entries;
    try {
        // The list lives inside the try block, so it is gone before either close of the descriptor
        // it reads from.
        PathList list(descriptor, separator);
        while (std::optional<std::string> entry = list.next()) entries.push_back(*entry);
    } catch (...) {
        ::close(descriptor);
        // Passed on after the close, so that the length test can catch the HelperError itself.
        throw;
    }
    ::close(descriptor);
    return entries;
}

TEST(PathList, SplitsAtTheSeparatorOnly) {
    using namespace std::string_literals;
    const std::string longEntry(40000, 'x');  // spans more than one read
    struct Case {
        std::string contents;
        char separator;
        std::vector<std::string> entries;
    };
    // A separator ends an entry instead of starting another: "a.mp4\n" gives one entry, not a
    // second empty one, while "\n\nx\n" gives two empty ones and "x". Spaces and a carriage return
    // stay part of the path.
    const std::vector<Case> cases = {
        {"", '\n', {}},
        {"a.mp4\nb c.mp4\n", '\n', {"a.mp4", "b c.mp4"}},
        {"a.mp4\nlast.mp4", '\n', {"a.mp4", "last.mp4"}},
        {"\n\nx\n", '\n', {"", "", "x"}},
        {" a.mp4 \r\n", '\n', {" a.mp4 \r"}},
        {"new\nline.mp4\0second\0"s, '\0', {"new\nline.mp4", "second"}},
        {"only"s, '\0', {"only"}},
        {longEntry + "\n" + longEntry + "y\n", '\n', {longEntry, longEntry + "y"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contents.substr(0, 40));
        EXPECT_EQ(entriesOf(c.contents, c.separator), c.entries);
    }
}

TEST(PathList, RefusesAnEntryLongerThanAnyPath) {
    // The limit counts the entry without its separator, so exactly maxPathListEntryBytes bytes
    // still pass.
    const std::string fits(maxPathListEntryBytes, 'x');
    EXPECT_EQ(entriesOf(fits + "\n", '\n'), std::vector<std::string>{fits});
    try {
        entriesOf(fits + "xx\n", '\n');
        FAIL() << "no error";
    } catch (const HelperError& error) {
        EXPECT_EQ(error.description(), "path list entry is longer than 65536 bytes");
    }
}

}  // namespace
}  // namespace tavrino
