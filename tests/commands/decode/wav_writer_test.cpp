/*
 * Writes short WAV files into a temporary directory and reads them back byte by byte, so the
 * checks cover what reached the disk. The writer puts a 44-byte header first, appends samples, and
 * fills in the real sizes when finish or finishWritten runs; until then the header describes an
 * empty file. dataBytes counts the bytes of completed writes, and both size fields follow from
 * that count. The remaining tests cover a writer dropped early, a disk that fills, and input
 * refused at construction or before a write.
 */
#include "commands/decode/wav_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "base/helper_error.h"
#include "base/system_calls.h"
#include "support/temp_dir.h"

namespace tavrino {
namespace {

// Builds the value from single bytes, so the result does not depend on the host's byte order. The
// cast to uint8_t comes before widening because a signed char of 0x80 or more would otherwise set
// all the higher bits. Nothing checks the offset, so callers assert the file size first.
uint32_t le32(const std::string& bytes, size_t offset) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) value |= uint32_t(uint8_t(bytes[offset + i])) << (8 * i);
    return value;
}

uint16_t le16(const std::string& bytes, size_t offset) {
    return uint16_t(uint8_t(bytes[offset]) | (uint8_t(bytes[offset + 1]) << 8));
}

// The span borrows the string's memory. A temporary passed here lives until the end of the full
// expression, long enough for a write in the same statement but not for a span kept in a variable.
std::span<const uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

TEST(WavWriter, HeaderFields) {
    struct Case {
        int64_t rate, channels;
        uint16_t blockAlign;
        uint32_t byteRate;
    };
    test::TempDir dir;
    for (const Case& c :
         {Case{48000, 2, 4, 192000}, Case{44100, 1, 2, 88200}, Case{48000, 6, 12, 576000}}) {
        // The cases share one path, so the second, with 6 bytes of samples, overwrites the first
        // with 12, and leftover bytes would show in the size check.
        const std::string path = dir.file("out.wav");
        WavWriter writer(path, c.rate, c.channels, 16);
        writer.write(bytesOf(std::string(size_t(c.blockAlign) * 3, '\x7f')));
        writer.finish();
        const std::string file = test::readFile(path);
        ASSERT_EQ(file.size(), 44u + c.blockAlign * 3u);
        EXPECT_EQ(file.substr(0, 4), "RIFF");
        // The RIFF size leaves out the first 8 bytes of the file: for the first case 44 - 8 + 12 =
        // 48, while the data size at offset 40 is 12.
        EXPECT_EQ(le32(file, 4), 36u + c.blockAlign * 3u);
        EXPECT_EQ(file.substr(8, 8), "WAVEfmt ");
        EXPECT_EQ(le32(file, 16), 16u);
        EXPECT_EQ(le16(file, 20), 1u);
        EXPECT_EQ(le16(file, 22), c.channels);
        EXPECT_EQ(le32(file, 24), c.rate);
        EXPECT_EQ(le32(file, 28), c.byteRate);
        EXPECT_EQ(le16(file, 32), c.blockAlign);
        EXPECT_EQ(le16(file, 34), 16u);
        EXPECT_EQ(file.substr(36, 4), "data");
        EXPECT_EQ(le32(file, 40), c.blockAlign * 3u);
        EXPECT_EQ(file.substr(44), std::string(size_t(c.blockAlign) * 3, '\x7f'));
    }
}

TEST(WavWriter, FinishedWithoutSamplesIsJustTheHeader) {
    test::TempDir dir;
    WavWriter writer(dir.file("a.wav"), 48000, 2, 16);
    writer.finish();
    const std::string file = test::readFile(dir.file("a.wav"));
    ASSERT_EQ(file.size(), 44u);
    EXPECT_EQ(le32(file, 4), 36u);
    EXPECT_EQ(le32(file, 40), 0u);
    std::array<uint8_t, 44> header = writer.header(0);
    EXPECT_EQ(file, std::string(header.begin(), header.end()));
}

TEST(WavWriter, AbandonedFileKeepsTheProvisionalHeader) {
    // The block destroys the writer without finishing it before the file is read.
    test::TempDir dir;
    {
        WavWriter writer(dir.file("a.wav"), 48000, 2, 16);
        writer.write(bytesOf("abcd"));
        writer.write(bytesOf("efgh"));
        EXPECT_EQ(writer.dataBytes(), 8);
    }
    const std::string file = test::readFile(dir.file("a.wav"));
    ASSERT_EQ(file.size(), 52u);
    EXPECT_EQ(le32(file, 4), 36u);
    EXPECT_EQ(le32(file, 40), 0u);
    EXPECT_EQ(file.substr(44), "abcdefgh");
}

// The disk fills in the middle of a write: two bytes go out, then no more.
int writesLeft = 0;
// Each call uses up one unit of writesLeft, so a test sets it just before use. A short count is
// not an error to the caller, which has to call again for the rest and then meets ENOSPC.
ssize_t fillingWrite(int descriptor, const void* bytes, size_t count) {
    if (writesLeft-- > 0) return ::write(descriptor, bytes, count < 2 ? count : 2);
    errno = ENOSPC;
    return -1;
}

TEST(WavWriter, AFileCutShortIsFinishedWithTheSamplesCounted) {
    test::TempDir dir;
    const std::string path = dir.file("a.wav");
    WavWriter writer(path, 48000, 2, 16);
    writer.write(bytesOf("abcd"));
    // One call succeeds: "ef" reaches the file, and the attempt to write "gh" fails.
    writesLeft = 1;
    {
        // The replacement ends with this block; finishWritten below needs working writes to
        // correct the header.
        const ScopedSystemCalls seam({::read, fillingWrite});
        EXPECT_THROW(writer.write(bytesOf("efgh")), HelperError);
    }
    EXPECT_EQ(writer.dataBytes(), 4);
    // The stray half of the failed write goes, and the header gets the real sizes.
    writer.finishWritten();
    const std::string file = test::readFile(path);
    ASSERT_EQ(file.size(), 48u);
    EXPECT_EQ(le32(file, 4), 40u);
    EXPECT_EQ(le32(file, 40), 4u);
    EXPECT_EQ(file.substr(44), "abcd");
    writer.finishWritten();  // once finished, nothing more happens
    EXPECT_EQ(test::readFile(path), file);
}

TEST(WavWriter, ReplacesAnExistingFile) {
    test::TempDir dir;
    const std::string path = dir.file("a.wav");
    // Longer than the new 46-byte file, so old content would survive if the file were not
    // truncated.
    test::writeFile(path, std::string(1000, 'x'));
    WavWriter writer(path, 8000, 1, 16);
    writer.write(bytesOf("ab"));
    writer.finish();
    const std::string file = test::readFile(path);
    ASSERT_EQ(file.size(), 46u);
    EXPECT_EQ(file.find('x'), std::string::npos);
}

TEST(WavWriter, CannotCreate) {
    test::TempDir dir;
    const std::string path = dir.file("missing/a.wav");
    try {
        WavWriter writer(path, 48000, 2, 16);
        FAIL();
    } catch (const HelperError& error) {
        EXPECT_EQ(error.description(), "cannot create " + path);
    }
}

TEST(WavWriter, RefusesWhatTheHeaderCannotHold) {
    test::TempDir dir;
    // 65536 is one more than the 16-bit channel field holds, and 4294967296 one more than the
    // 32-bit rate field. In the third case the rate fits, but 2147483648 * 2 channels * 2 bytes
    // does not.
    EXPECT_THROW(WavWriter(dir.file("a.wav"), 48000, 65536, 16), HelperError);
    EXPECT_THROW(WavWriter(dir.file("b.wav"), 4294967296, 1, 16), HelperError);
    EXPECT_THROW(WavWriter(dir.file("c.wav"), 2147483648, 2, 16), HelperError);  // byte rate
    EXPECT_FALSE(std::filesystem::exists(dir.file("a.wav")));

    // A write that would pass the largest describable size is refused before any byte.
    WavWriter writer(dir.file("d.wav"), 48000, 2, 16);
    // These 2 bytes plus maxWavDataBytes - 1 come to one byte over the limit. The limit is
    // 4294967295 - 36 = 4294967259, since the RIFF size must hold the samples and 36 header bytes.
    writer.write(bytesOf("ab"));
    std::vector<uint8_t> sliver(1);
    // The span's size is all the check looks at, so a huge span need not be backed.
    std::span<const uint8_t> huge(sliver.data(), size_t(maxWavDataBytes - 1));
    try {
        writer.write(huge);
        FAIL();
    } catch (const HelperError& error) {
        EXPECT_EQ(error.description(),
                  "audio is too long for a WAV file: more than 4294967259 bytes of samples");
    }
    EXPECT_EQ(writer.dataBytes(), 2);
    // The refusal leaves the writer usable: it finishes with the 2 bytes accepted earlier, 44 + 2
    // = 46.
    writer.finish();
    EXPECT_EQ(test::readFile(dir.file("d.wav")).size(), 46u);
}

}  // namespace
}  // namespace tavrino
