#include "base/output.h"

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/helper_error.h"
#include "base/json.h"
#include "base/system_calls.h"

namespace tavrino {
namespace {

// The fake calls are plain functions, so what they see and do lives here.
struct FakeWrites {
    std::string written;
    std::vector<size_t> requests;
    int interruptions = 0;  // EINTR results still to give
    int failWith = 0;       // errno of a failure once `failAfter` bytes are written
    size_t failAfter = 0;
};
FakeWrites fake;

ssize_t oneByteWrite(int, const void* buffer, size_t count) {
    fake.requests.push_back(count);
    if (fake.interruptions > 0) {
        --fake.interruptions;
        errno = EINTR;
        return -1;
    }
    if (fake.failWith != 0 && fake.written.size() >= fake.failAfter) {
        errno = fake.failWith;
        return -1;
    }
    fake.written += *static_cast<const char*>(buffer);
    return 1;
}

ssize_t noRead(int, void*, size_t) { return 0; }

// The seam keeps a pointer to this, so it must outlive the replacement.
const SystemCalls oneByteCalls{noRead, oneByteWrite};

class WriteAll : public ::testing::Test {
  protected:
    WriteAll() { fake = {}; }
    ScopedSystemCalls calls{oneByteCalls};
};

TEST_F(WriteAll, ContinuesAfterShortAndInterruptedWrites) {
    fake.interruptions = 2;
    writeAll(1, "hello", 5);
    EXPECT_EQ(fake.written, "hello");
    EXPECT_EQ(fake.requests, (std::vector<size_t>{5, 5, 5, 4, 3, 2, 1}));
}

TEST_F(WriteAll, EmptyBufferMakesNoCall) {
    writeAll(1, "", 0);
    writeAll(1, std::span<const uint8_t>());
    EXPECT_TRUE(fake.requests.empty());
}

TEST_F(WriteAll, ReportsOtherErrorsWithTheSystemText) {
    fake.failWith = ENOSPC;
    fake.failAfter = 2;
    try {
        writeAll(1, "abcd", 4);
        FAIL() << "no error";
    } catch (const HelperError& error) {
        EXPECT_EQ(error.description(), "write failed: No space left on device");
    }
    EXPECT_EQ(fake.written, "ab");
    EXPECT_EQ(fake.requests.size(), 3u);  // not retried
}

TEST_F(WriteAll, PrintJsonWritesOneLineInOneCall) {
    fake.interruptions = 1;
    printJSON({{"stream", "tavrino-media/1"}, {"audio", nullptr}});
    const std::string line = "{\"audio\":null,\"stream\":\"tavrino-media\\/1\"}\n";
    EXPECT_EQ(fake.written, line);
    // One writeAll: the first request covers the whole line.
    EXPECT_EQ(fake.requests.front(), line.size());
}

}  // namespace
}  // namespace tavrino
