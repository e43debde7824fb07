#include "support/encode_report.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/process_runner.h"

namespace tavrino::test {

Json encodeReport(const std::string& stream, const std::vector<std::string>& words) {
    // Long enough for a slow encoder under the sanitizers; a hang still ends the test.
    constexpr auto runLimit = std::chrono::seconds(120);
    std::vector<std::string> arguments = {"encode"};
    arguments.insert(arguments.end(), words.begin(), words.end());
    const ProcessResult result = runHelper(arguments, stream, runLimit);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(result.err.empty()) << result.err;
    return result.status == 0 ? Json::parse(result.out) : Json();
}

}  // namespace tavrino::test
