#include "commands/decode/wav_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "base/helper_error.h"
#include "base/little_endian.h"
#include "base/output.h"

namespace tavrino {
namespace {

constexpr int64_t max16 = std::numeric_limits<uint16_t>::max();
constexpr int64_t max32 = std::numeric_limits<uint32_t>::max();

bool fits(int64_t value, int64_t limit) { return value >= 0 && value <= limit; }

HelperError systemError(const char* what) {
    return HelperError(std::string(what) + " failed: " + std::strerror(errno));
}

uint8_t* putText(uint8_t* out, const char* text) {
    while (*text != '\0') *out++ = static_cast<uint8_t>(*text++);
    return out;
}

}  // namespace

WavWriter::WavWriter(const std::string& path, int64_t sampleRate, int64_t channels,
                     int64_t bitsPerSample)
    : sampleRate_(sampleRate), channels_(channels), bitsPerSample_(bitsPerSample) {
    // Every header field must hold its value exactly; a format that cannot be described
    // is refused before the file is touched.
    const int64_t blockAlign = channels * bitsPerSample / 8;
    if (!fits(sampleRate, max32) || !fits(channels, max16) || !fits(bitsPerSample, max16) ||
        !fits(blockAlign, max16) || !fits(sampleRate * blockAlign, max32)) {
        throw HelperError("cannot describe " + std::to_string(channels) + " channels of " +
                          std::to_string(bitsPerSample) + "-bit samples at " +
                          std::to_string(sampleRate) + " Hz in a WAV file");
    }
    descriptor_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (descriptor_ < 0) throw HelperError("cannot create " + path);
    try {
        const auto provisional = header(0);
        writeAll(descriptor_, provisional.data(), provisional.size());
    } catch (...) {
        ::close(descriptor_);
        throw;
    }
}

WavWriter::~WavWriter() {
    // An abandoned file keeps its provisional header; only the descriptor goes.
    if (descriptor_ >= 0) ::close(descriptor_);
}

std::array<uint8_t, 44> WavWriter::header(int64_t dataBytes) const {
    const int64_t blockAlign = channels_ * bitsPerSample_ / 8;
    std::array<uint8_t, 44> bytes{};
    uint8_t* out = putText(bytes.data(), "RIFF");
    out = putLittleEndian(out, static_cast<uint32_t>(dataBytes + 36));
    out = putText(out, "WAVEfmt ");
    out = putLittleEndian(out, uint32_t{16});
    out = putLittleEndian(out, uint16_t{1});
    out = putLittleEndian(out, static_cast<uint16_t>(channels_));
    out = putLittleEndian(out, static_cast<uint32_t>(sampleRate_));
    out = putLittleEndian(out, static_cast<uint32_t>(sampleRate_ * blockAlign));
    out = putLittleEndian(out, static_cast<uint16_t>(blockAlign));
    out = putLittleEndian(out, static_cast<uint16_t>(bitsPerSample_));
    out = putText(out, "data");
    putLittleEndian(out, static_cast<uint32_t>(dataBytes));
    return bytes;
}

void WavWriter::write(std::span<const uint8_t> bytes) {
    // A longer file would need a size field that wraps, so it is refused outright.
    if (static_cast<int64_t>(bytes.size()) > maxWavDataBytes - dataBytes_) {
        throw HelperError("audio is too long for a WAV file: more than " +
                          std::to_string(maxWavDataBytes) + " bytes of samples");
    }
    writeAll(descriptor_, bytes.data(), bytes.size());
    dataBytes_ += static_cast<int64_t>(bytes.size());
}

void WavWriter::finishWritten() noexcept {
    if (descriptor_ < 0) return;
    try {
        if (::ftruncate(descriptor_, static_cast<off_t>(header(0).size()) + dataBytes_) != 0) {
            // Not a regular file (a device, a pipe): nothing to cut, the header is still due.
        }
        finish();
    } catch (...) {
        // The failure that stopped the writing is the one the user hears about.
    }
}

void WavWriter::finish() {
    if (::lseek(descriptor_, 0, SEEK_SET) != 0) throw systemError("seek");
    const auto final = header(dataBytes_);
    writeAll(descriptor_, final.data(), final.size());
    const int descriptor = descriptor_;
    descriptor_ = -1;
    // The descriptor is released even when close reports an error, so it is not retried.
    if (::close(descriptor) != 0) throw systemError("close");
}

}  // namespace tavrino
