// `probe --each` run as a program: every line agrees with what `probe` says of the same
// path on its own, in the order the paths were given.

#include <gtest/gtest.h>
#include <sys/stat.h>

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
        return jsonData(Json{{"error", message}, {"path", path}}) + '\n';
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
        const std::string expected = i % 3 == 0 ? jsonData(Json{{"error", "cannot read " + paths[i]}, {"path", paths[i]}}) + '\n'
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

}  // namespace
}  // namespace tavrino
