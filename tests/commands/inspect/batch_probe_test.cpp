// `probe --each` run as a program: every line agrees with what `probe` says of the same
// path on its own, in the order the paths were given.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"
#include "support/fixtures.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace tavrino {
namespace {

using test::fixture;
using test::runHelper;

constexpr std::chrono::seconds timeout(120);

std::vector<std::string> linesOf(const std::string& out) {
    std::vector<std::string> lines;
    size_t begin = 0;
    for (size_t end; (end = out.find('\n', begin)) != std::string::npos; begin = end + 1)
        lines.push_back(out.substr(begin, end - begin + 1));
    EXPECT_EQ(begin, out.size()) << "output does not end with a line feed";
    return lines;
}

// The line `probe --each` owes `path`: probe's own line with the path in its sorted place,
// or the message probe fails with.
std::string expectedLine(const std::string& path) {
    const test::ProcessResult single = runHelper({"probe", path}, {}, timeout);
    if (single.status != 0) {
        const std::string prefix = "tavrino-media: ";
        EXPECT_EQ(single.err.rfind(prefix, 0), 0u) << single.err;
        const std::string message = single.err.substr(prefix.size(), single.err.size() - prefix.size() - 1);
        Json line{{"error", message}, {"path", path}};
        // A file that is not there says so apart, as the system puts it.
        if (message == "cannot read " + path && !std::filesystem::exists(path))
            line["reason"] = "No such file or directory";
        return jsonData(line) + '\n';
    }
    std::string line = single.out;
    const size_t readable = line.find(",\"readable\":");
    EXPECT_NE(readable, std::string::npos) << line;
    return line.insert(readable, ",\"path\":" + jsonData(Json(path)));
}

class BatchProbe : public ::testing::Test {
protected:
    BatchProbe() {
        std::filesystem::copy_file(fixture("video_only.mp4"), spaced);
        std::filesystem::create_directory(dir.file("folder"));
    }

    test::TempDir dir;
    const std::string spaced = dir.file(" two  spaces .mp4");
};

TEST_F(BatchProbe, EachLineIsWhatProbeSaysOfThatPath) {
    const std::vector<std::string> paths = {
        fixture("h264_aac.mp4"), dir.file("missing.mp4"), dir.file("folder"),  fixture("not_media.txt"),
        spaced,                  fixture("empty.mp4"),    "",                   fixture("hevc10_hlg.mov"),
    };
    std::string input;
    for (const std::string& path : paths) input += path + '\n';

    const test::ProcessResult batch = runHelper({"probe", "--each"}, input, timeout);
    const std::vector<std::string> lines = linesOf(batch.out);
    ASSERT_EQ(lines.size(), paths.size()) << batch.out;
    int failures = 0;
    for (size_t i = 0; i < paths.size(); ++i) {
        const std::string expected = expectedLine(paths[i]);
        EXPECT_EQ(lines[i], expected);
        if (expected.starts_with("{\"error\"")) ++failures;
    }
    EXPECT_EQ(failures, 2);  // the missing file and the empty path
    EXPECT_EQ(batch.status, 1);
    EXPECT_EQ(batch.err, "tavrino-media: could not probe 2 of 8 files\n");
}

TEST_F(BatchProbe, NulSeparatedPathsMayHoldLineFeeds) {
    const std::string newline = dir.file("new\nline.mp4");
    std::filesystem::copy_file(fixture("video_only.mp4"), newline);
    const std::string input = newline + '\0' + spaced + '\0' + newline;  // the last one unended

    const test::ProcessResult batch = runHelper({"probe", "--each", "--null"}, input, timeout);
    EXPECT_EQ(batch.status, 0) << batch.err;
    EXPECT_EQ(batch.err, "");
    const std::vector<std::string> lines = linesOf(batch.out);
    ASSERT_EQ(lines.size(), 3u) << batch.out;
    EXPECT_EQ(lines[0], expectedLine(newline));
    EXPECT_EQ(lines[1], expectedLine(spaced));
    EXPECT_EQ(lines[2], lines[0]);

    // Without --null the same bytes are other paths, and a missing one fails alone.
    const test::ProcessResult lineMode = runHelper({"probe", "--each"}, newline + '\n', timeout);
    EXPECT_EQ(lineMode.status, 1);
    const std::vector<std::string> split = linesOf(lineMode.out);
    ASSERT_EQ(split.size(), 2u);
    EXPECT_EQ(Json::parse(split[0])["error"], "cannot read " + dir.file("new"));
    EXPECT_EQ(Json::parse(split[1])["error"], "cannot read line.mp4");
}

TEST_F(BatchProbe, KeepsTheOrderOfAListLongerThanItsWindow) {
    // Far more paths than are probed at once, good ones and quick failures interleaved, so
    // that lines finish out of order.
    std::vector<std::string> paths;
    for (int i = 0; i < 150; ++i)
        paths.push_back(i % 3 == 0 ? dir.file("gone" + std::to_string(i)) : i % 3 == 1 ? fixture("long_gop.ts") : spaced);
    std::string input;
    for (const std::string& path : paths) input += path + '\n';

    const test::ProcessResult batch = runHelper({"probe", "--each"}, input, timeout);
    const std::vector<std::string> lines = linesOf(batch.out);
    ASSERT_EQ(lines.size(), paths.size());
    const std::string tsLine = expectedLine(fixture("long_gop.ts"));
    const std::string spacedLine = expectedLine(spaced);
    for (size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string expected = i % 3 == 0 ? jsonData(Json{{"error", "cannot read " + paths[i]}, {"path", paths[i]}, {"reason", "No such file or directory"}}) + '\n'
                                     : i % 3 == 1 ? tsLine
                                                  : spacedLine;
        EXPECT_EQ(lines[i], expected);
    }
    EXPECT_EQ(batch.err, "tavrino-media: could not probe 50 of 150 files\n");
}

TEST_F(BatchProbe, AnswersEachPathBeforeTheInputEnds) {
    // A client may write one path and wait for its line before it writes the next.
    test::RunningProcess helper(test::helperBinary(), {"probe", "--each"});
    ASSERT_TRUE(helper.write(spaced + '\n'));
    const std::string first = expectedLine(spaced);
    ASSERT_TRUE(helper.waitForOutput(first.size(), std::chrono::seconds(60)));
    const test::ProcessResult rest = helper.finish(timeout);
    EXPECT_EQ(rest.status, 0) << rest.err;
    EXPECT_EQ(rest.out, first);
}

TEST_F(BatchProbe, EmptyInputGivesNoLines) {
    const test::ProcessResult batch = runHelper({"probe", "--each"}, "", timeout);
    EXPECT_EQ(batch.status, 0);
    EXPECT_EQ(batch.out, "");
    EXPECT_EQ(batch.err, "");
}

// Paths that could stall or flood a batch: each gets its own line, at once, and the batch
// ends. Nothing is waited for: a FIFO without a writer, a device, a file whose reads
// block, a link that never ends, an entry too long to be a path, a NUL byte where only a
// line feed ends an entry.
TEST_F(BatchProbe, HostilePathsEachGetTheirOwnLineAndTheBatchEnds) {
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string loop = dir.file("loop");
    std::filesystem::create_symlink(dir.file("loop2"), loop);
    std::filesystem::create_symlink(loop, dir.file("loop2"));
    const std::string tooLong(10 << 20, 'x');
    const std::string withNul = std::string("a") + '\0' + "b";

    struct Case {
        std::string name;
        std::string path;
        // The members the line must hold; a null "readable" is an error line.
        Json expected;
    };
    std::vector<Case> cases = {
        {"fifo", fifo, {{"readable", false}}},
        {"/dev/zero", "/dev/zero", {{"readable", false}}},
        {"symlink loop", loop, {{"error", "cannot read " + loop}, {"reason", "Too many levels of symbolic links"}}},
        {"10 MB line", tooLong, {{"error", "path list entry is longer than 65536 bytes"}, {"path", tooLong.substr(0, 65536)}}},
        {"NUL without --null", withNul, {{"error", "cannot read " + withNul}, {"reason", "the path holds a NUL byte"}}},
        {"good file", spaced, {{"readable", true}}},
    };
    // Reads of the kernel log wait for the next message; only where this process may read it.
    if (::access("/proc/kmsg", R_OK) == 0) cases.insert(cases.begin() + 1, {"/proc/kmsg", "/proc/kmsg", Json::object()});

    std::string input;
    for (const Case& c : cases) input += c.path + '\n';
    input += spaced + '\n';
    const auto started = std::chrono::steady_clock::now();
    const test::ProcessResult batch = runHelper({"probe", "--each"}, input, std::chrono::seconds(60));
    ASSERT_FALSE(batch.timedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    const std::vector<std::string> lines = linesOf(batch.out);
    ASSERT_EQ(lines.size(), cases.size() + 1) << batch.out.substr(0, 2000);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const Json line = Json::parse(lines[i]);
        for (const auto& [key, value] : cases[i].expected.items()) EXPECT_EQ(line[key], value) << key;
        if (cases[i].name != "10 MB line") {
            EXPECT_EQ(line["path"], Json(cases[i].path));
        }
    }
    // The good file after them is answered as ever.
    EXPECT_EQ(lines.back(), expectedLine(spaced));
    EXPECT_EQ(batch.status, 1);
    EXPECT_TRUE(batch.err.starts_with("tavrino-media: could not probe ")) << batch.err;

    // A closed standard output ends the batch with the write's failure.
    const test::ProcessResult closed =
        test::runProgram("/bin/sh", {"-c", "exec \"$0\" probe --each >&-", test::helperBinary()}, input,
                         std::chrono::seconds(60));
    ASSERT_FALSE(closed.timedOut);
    EXPECT_EQ(closed.status, 1);
    EXPECT_EQ(closed.err, "tavrino-media: write failed: Bad file descriptor\n");
}

// An error line says why, when the system said; `probe` itself keeps its one message.
TEST_F(BatchProbe, ErrorLinesSayWhy) {
    const std::string missing = dir.file("missing.mp4");
    const std::string locked = dir.file("locked.mp4");
    std::filesystem::copy_file(fixture("video_only.mp4"), locked);
    ::chmod(locked.c_str(), 0);
    const bool privileged = ::access(locked.c_str(), R_OK) == 0;  // root reads it all the same

    struct Case {
        std::string path;
        std::string reason;
    };
    std::vector<Case> cases = {{missing, "No such file or directory"},
                               {dir.file("folder") + "/../missing/x.mp4", "No such file or directory"},
                               {spaced + "/x.mp4", "Not a directory"}};
    if (!privileged) cases.push_back({locked, "Permission denied"});
    std::string input;
    for (const Case& c : cases) input += c.path + '\n';
    const test::ProcessResult batch = runHelper({"probe", "--each"}, input, timeout);
    const std::vector<std::string> lines = linesOf(batch.out);
    ASSERT_EQ(lines.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(lines[i], jsonData(Json{{"error", "cannot read " + cases[i].path},
                                          {"path", cases[i].path},
                                          {"reason", cases[i].reason}}) + '\n');
        const test::ProcessResult single = runHelper({"probe", cases[i].path}, {}, timeout);
        EXPECT_EQ(single.err, "tavrino-media: cannot read " + cases[i].path + "\n");
    }
}

}  // namespace
}  // namespace tavrino
