/*
 * Drives `readLine`, `readExactly` and `FrameHeader::read` over real files, with fake system calls
 * where interruptions, short reads or errors are needed. `InputFile` supplies a descriptor on
 * known bytes, and `ScopedSystemCalls` then puts a fake table in place. The fakes share the plain
 * globals `readCalls` and `failWith`, which the fixture resets before each test body, so these
 * tests cannot run on parallel threads of one process. Expected refusals go through `errorOf`,
 * which turns the thrown message into a string to compare.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "base/descriptor_input.h"
#include "base/helper_error.h"
#include "base/system_calls.h"
#include "stream/frame_header.h"
#include "support/temp_dir.h"

namespace tavrino {
namespace {

/// A file holding `contents`, open for reading for the lifetime of the object.
class InputFile {
  public:
    explicit InputFile(const std::string& contents) {
        test::writeFile(path_, contents);
        descriptor_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    }
    ~InputFile() { ::close(descriptor_); }
    int descriptor() const { return descriptor_; }
    // A seek by zero reports the offset without moving it, which shows how many bytes a reader has
    // consumed.
    off_t position() const { return ::lseek(descriptor_, 0, SEEK_CUR); }
    // Calls ::read directly, not through the seam, and returns whatever the code under test left
    // unread.
    std::string rest() const {
        std::string out;
        char buffer[256];
        ssize_t got;
        while ((got = ::read(descriptor_, buffer, sizeof buffer)) > 0)
            out.append(buffer, size_t(got));
        return out;
    }

  private:
    // `path_` is initialised from `dir_`, so `dir_` has to stay declared first. On destruction the
    // descriptor is closed before either member goes.
    test::TempDir dir_;
    std::string path_ = dir_.file("input");
    int descriptor_ = -1;
};

// Seam fakes: plain functions, steered by these counters.
int readCalls = 0;
// The errno value `failingRead` reports; a test sets it before reading.
int failWith = 0;

/// Every other call is interrupted; the others pass one byte at most.
ssize_t interruptedTrickle(int descriptor, void* buffer, size_t count) {
    ++readCalls;
    if (readCalls % 2 == 1) {
        errno = EINTR;
        return -1;
    }
    return ::read(descriptor, buffer, count < 1 ? count : 1);
}

ssize_t failingRead(int, void*, size_t) {
    ++readCalls;
    errno = failWith;
    return -1;
}

ssize_t countingRead(int descriptor, void* buffer, size_t count) {
    ++readCalls;
    return ::read(descriptor, buffer, count);
}

// Only fills the write slot of the tables: while a fake is in place, these tests do nothing but
// read.
ssize_t noWrite(int, const void*, size_t) { return 0; }

// The seam keeps a pointer to these, so they must outlive every replacement.
const SystemCalls interruptedCalls{interruptedTrickle, noWrite};
const SystemCalls failingCalls{failingRead, noWrite};
const SystemCalls countingCalls{countingRead, noWrite};

// An empty result means nothing was thrown, so comparing it with an expected message fails as it
// should.
std::string errorOf(auto&& operation) {
    try {
        operation();
    } catch (const HelperError& error) {
        return error.description();
    }
    return "";
}

class FrameStreamInput : public ::testing::Test {
  protected:
    // GoogleTest builds a new fixture object for each test, so counts from one test do not leak
    // into the next.
    FrameStreamInput() {
        readCalls = 0;
        failWith = 0;
    }
};

TEST_F(FrameStreamInput, FrameHeaderBytes) {
    // The explicit length keeps the zero bytes; without it the string would end after the first
    // byte.
    const std::string expected("\x01\0\0\0\0\0\0\0\x02\0\0\0\x03\0\0\0", 16);
    auto data = FrameHeader(1, 2, 3).data();
    EXPECT_EQ(std::string(data.begin(), data.end()), expected);

    // A negative pts and duration and a length above 2^31 show that the sign and the top bit
    // survive the round trip.
    FrameHeader wide(-2, -3, 0xFFFFFFFEu);
    InputFile file(std::string(reinterpret_cast<const char*>(wide.data().data()), 16));
    EXPECT_EQ(FrameHeader::read(file.descriptor()), wide);
}

TEST_F(FrameStreamInput, ClampsDurations) {
    EXPECT_EQ(clampDuration(2147483648), 2147483647);
    // The lowest value is written as a subtraction because 2147483648 does not fit an int, and the
    // minus sign would be applied only afterwards.
    EXPECT_EQ(clampDuration(-2147483649), -2147483647 - 1);
    EXPECT_EQ(clampDuration(3003), 3003);
}

TEST_F(FrameStreamInput, FrameHeaderReadEndsAndTruncations) {
    auto bytes = FrameHeader(90000, 3000, 3110400).data();
    InputFile whole(std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(FrameHeader::read(whole.descriptor()), FrameHeader(90000, 3000, 3110400));
    // The first read took all 16 bytes, so this one meets the end exactly between frames, which is
    // no error.
    EXPECT_EQ(FrameHeader::read(whole.descriptor()), std::nullopt);

    InputFile empty("");
    EXPECT_EQ(FrameHeader::read(empty.descriptor()), std::nullopt);

    InputFile seven(std::string(7, 'x'));
    EXPECT_EQ(errorOf([&] { FrameHeader::read(seven.descriptor()); }), "truncated frame header");
    InputFile fifteen(std::string(15, 'x'));
    EXPECT_EQ(errorOf([&] { FrameHeader::read(fifteen.descriptor()); }), "truncated frame header");
}

TEST_F(FrameStreamInput, ReadExactly) {
    InputFile file(std::string(10, 'a'));
    char buffer[100];
    ScopedSystemCalls calls(countingCalls);
    // Asking for 0 bytes must not reach the system at all. Asking for 100 from a 10-byte file
    // returns 10 without an error, so it is the caller who decides whether a short count matters.
    EXPECT_EQ(readExactly(file.descriptor(), buffer, 0), 0u);
    EXPECT_EQ(readCalls, 0);
    EXPECT_EQ(readExactly(file.descriptor(), buffer, 100), 10u);
    EXPECT_EQ(std::string(buffer, 10), std::string(10, 'a'));
}

TEST_F(FrameStreamInput, EveryOperationRetriesInterruptedAndShortReads) {
    auto bytes = FrameHeader(5, 6, 7).data();
    // Line, header and payload share one file, so an operation that took a byte too many or too
    // few would spoil the next one. The fake fails calls 1, 3, 5 and so on and passes one byte on
    // the others, so the 16 header bytes alone take 32 calls.
    InputFile file("{\"a\":1}\n" + std::string(bytes.begin(), bytes.end()) + "payload");
    ScopedSystemCalls calls(interruptedCalls);
    EXPECT_EQ(readLine(file.descriptor()), "{\"a\":1}");
    EXPECT_EQ(FrameHeader::read(file.descriptor()), FrameHeader(5, 6, 7));
    char payload[7];
    EXPECT_EQ(readExactly(file.descriptor(), payload, 7), 7u);
    EXPECT_EQ(std::string(payload, 7), "payload");
    EXPECT_EQ(FrameHeader::read(file.descriptor()), std::nullopt);
}

TEST_F(FrameStreamInput, OtherErrorsCarryTheSystemText) {
    failWith = EIO;
    ScopedSystemCalls calls(failingCalls);
    char buffer[4];
    const std::string message = "read failed: Input/output error";
    // `failingRead` ignores its descriptor, so standard input is not touched by the 0 used here.
    EXPECT_EQ(errorOf([] { readLine(0); }), message);
    EXPECT_EQ(errorOf([] { FrameHeader::read(0); }), message);
    EXPECT_EQ(errorOf([&] { readExactly(0, buffer, 4); }), message);
    EXPECT_EQ(readCalls, 3);  // nothing retried
}

TEST_F(FrameStreamInput, ReadLineTakesNothingPastTheLineFeed) {
    InputFile file("{\"x\":1}\r\n\x01\x02");
    // Only the line feed is dropped; a carriage return before it stays in the line. The two bytes
    // that follow belong to the next reader and must still be in the file.
    EXPECT_EQ(readLine(file.descriptor()), "{\"x\":1}\r");
    EXPECT_EQ(file.rest(), "\x01\x02");
}

TEST_F(FrameStreamInput, ReadLineEnds) {
    struct Case {
        std::string input;
        std::string line;
    };
    // The end of the input closes a line as well as a line feed does, and a zero byte is ordinary
    // content. The longest line accepted is 65536 bytes, not counting the line feed.
    const Case cases[] = {
        {"", ""},
        {"\n", ""},
        {"abc", "abc"},
        {std::string("a\0b\n", 4), std::string("a\0b", 3)},
        {"caf\xC3\xA9\n", "caf\xC3\xA9"},
        {std::string(65536, 'h') + "\n", std::string(65536, 'h')},
        {std::string(65536, 'h'), std::string(65536, 'h')},
    };
    for (const Case& c : cases) {
        InputFile file(c.input);
        EXPECT_EQ(readLine(file.descriptor()), c.line) << c.input.size();
    }
}

TEST_F(FrameStreamInput, ReadLineStopsAtTheFirstByteTooMany) {
    InputFile file(std::string(65537, 'h') + std::string(1000, 'h') + "\n");
    EXPECT_EQ(errorOf([&] { readLine(file.descriptor()); }), "stream header is too long");
    // Byte 65537 is the first that cannot belong to an allowed line; the other 1000 and the line
    // feed stay unread.
    EXPECT_EQ(file.position(), 65537);
}

TEST_F(FrameStreamInput, ReadLineRefusesMalformedUtf8) {
    for (std::string bad : {
             "\xFF",              // never valid
             "\x80",              // stray continuation
             "\xC3",              // cut off
             "\xC0\xAF",          // overlong "/"
             "\xE0\x80\xAF",      // overlong, three bytes
             "\xED\xA0\x80",      // surrogate U+D800
             "\xF4\x90\x80\x80",  // past U+10FFFF
             "\xF0\x9F\x8E",      // cut-off four-byte sequence
         }) {
        InputFile file("{\"a\":\"" + bad + "\"}\n");
        EXPECT_EQ(errorOf([&] { readLine(file.descriptor()); }), "stream header is not UTF-8")
            << bad.size();
    }
    // Valid neighbours of the refused sequences: U+10FFFF is the last code point, U+D7FF sits just
    // below the surrogates, and U+10000 is the first to need four bytes.
    InputFile good("\xF4\x8F\xBF\xBF\xED\x9F\xBF\xF0\x90\x80\x80\n");
    EXPECT_EQ(readLine(good.descriptor()), "\xF4\x8F\xBF\xBF\xED\x9F\xBF\xF0\x90\x80\x80");
}

}  // namespace
}  // namespace tavrino
