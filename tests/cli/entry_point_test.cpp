/*
 * Starts the helper as a process and checks its command line from outside. Success puts one JSON
 * line on stdout and nothing on stderr; failure leaves stdout empty and puts one prefixed line on
 * stderr, with status 1.
 */
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/process_runner.h"

namespace tavrino::test {
namespace {

const std::string versionLine =
    "{\"helper\":\"tavrino-media\",\"platform\":\"Linux\",\"stream\":\"tavrino-media\\/1\","
    "\"version\":1}\n";

ProcessResult run(const std::vector<std::string>& arguments) {
    return runHelper(arguments, {}, std::chrono::seconds(20));
}

TEST(EntryPoint, VersionPrintsOneLine) {
    // Extra words and unknown options are ignored, but they are still parsed: --anything takes the
    // 1 as its value, while --no-audio may stand last without one.
    for (const auto& arguments :
         std::vector<std::vector<std::string>>{{"version"},
                                               {"version", "extra", "words"},
                                               {"version", "--anything", "1", "--no-audio"}}) {
        ProcessResult result = run(arguments);
        EXPECT_EQ(result.out, versionLine) << arguments.size();
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 0);
    }
}

TEST(EntryPoint, FailuresAreOneStderrLineAndStatusOne) {
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    // Command names are case-sensitive, and a bare -- counts as an option that needs a value. An
    // empty name is still a name, so it gets the unknown command message, not the usage line.
    const Case cases[] = {
        {{}, "usage: tavrino-media version|probe|decode|encode ..."},
        {{"version", "--x"}, "missing value for --x"},
        {{"Version"}, "unknown command Version"},
        {{"VERSION", "a"}, "unknown command VERSION"},
        {{"--help"}, "unknown command --help"},
        {{"frobnicate", "--x", "1"}, "unknown command frobnicate"},
        // The options are parsed before the name is looked at.
        {{"frobnicate", "--x"}, "missing value for --x"},
        {{"probe", "--"}, "missing value for --"},
        {{""}, "unknown command "},
    };
    for (const Case& c : cases) {
        ProcessResult result = run(c.arguments);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "tavrino-media: " + c.message + "\n");
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.signal, 0);
    }
}

TEST(EntryPoint, MessageWithLineFeedStaysOnOneLine) {
    // The expected text holds a backslash and an n, two characters in place of the raw line feed.
    ProcessResult result = run({"a\nb"});
    EXPECT_EQ(result.err, "tavrino-media: unknown command a\\nb\n");
    EXPECT_EQ(result.status, 1);
}

}  // namespace
}  // namespace tavrino::test
