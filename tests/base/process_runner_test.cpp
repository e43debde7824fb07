/*
 * Runs a small shell script that copies its input, writes to stderr and exits with 3, then checks
 * each result.
 */
#include "support/process_runner.h"

#include <gtest/gtest.h>

namespace tavrino::test {
namespace {

TEST(ProcessRunner, CollectsOutputAndStatus) {
    ProcessResult result = runProgram("sh", {"-c", "cat; echo oops >&2; exit 3"}, "abc");
    EXPECT_EQ(result.out, "abc");
    EXPECT_EQ(result.err, "oops\n");
    EXPECT_EQ(result.status, 3);
    EXPECT_FALSE(result.timedOut);
}

}  // namespace
}  // namespace tavrino::test
