#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/process_runner.h"

namespace tavrino::test {

/// True in a build with AddressSanitizer, whose shadow memory needs far more address
/// space than a limited process may have.
constexpr bool underAddressSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

/// Runs `script` with `sh -c`; `words` become $0, $1, ...
inline ProcessResult runShell(const std::string& script, const std::vector<std::string>& words,
                              const std::string& input = {},
                              std::chrono::seconds timeout = std::chrono::seconds(60)) {
    std::vector<std::string> arguments{"-c", script};
    arguments.insert(arguments.end(), words.begin(), words.end());
    return runProgram("sh", arguments, input, timeout);
}

/// The message of a run that failed the way every failure must: status 1 and exactly one
/// "tavrino-media: " line on stderr. Records a test failure and returns a description of
/// what went wrong otherwise.
inline std::string reportedFailure(const ProcessResult& result) {
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, 1) << result.err;
    const std::string prefix = "tavrino-media: ";
    const bool oneLine = result.err.size() > prefix.size() && result.err.rfind(prefix, 0) == 0 &&
                         result.err.find('\n') == result.err.size() - 1;
    EXPECT_TRUE(oneLine) << result.err;
    if (!oneLine) return "unexpected stderr: " + result.err;
    return result.err.substr(prefix.size(), result.err.size() - prefix.size() - 1);
}

/// Checks that a run ended normally: status 0 with nothing on stderr, or a reported
/// failure. Never a signal, a time-out or a second stderr line.
inline void expectOrderlyEnd(const ProcessResult& result) {
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.signal, 0) << result.err;
    if (result.status == 0) {
        EXPECT_EQ(result.err, "");
    } else {
        reportedFailure(result);
    }
}

}  // namespace tavrino::test
