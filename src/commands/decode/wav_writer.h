#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace tavrino {

/// Largest sample-data size a RIFF/WAVE header can describe (RIFF size = data + 36).
inline constexpr int64_t maxWavDataBytes = 4294967259;

/// Writes a 16-bit PCM WAV file: a provisional 44-byte header, the sample bytes as they
/// come, then the real sizes on `finish` (or `finishWritten` after a failure). Owns its
/// descriptor; a writer dropped without either leaves the file as it stands
/// (provisional header, bytes written so far).
class WavWriter {
public:
    /// Creates or empties `path` and writes the provisional header. Raises HelperError
    /// "cannot create <path>", or "write failed: ..." when the header cannot be written.
    WavWriter(const std::string& path, int64_t sampleRate, int64_t channels, int64_t bitsPerSample);
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    std::array<uint8_t, 44> header(int64_t dataBytes) const;
    /// Appends sample bytes; refuses data past `maxWavDataBytes` rather than write a
    /// size that wraps.
    void write(std::span<const uint8_t> bytes);
    /// Rewrites the header with the final sizes and closes the file.
    void finish();
    /// Finishes a file whose writing was cut short: drops any part of a write that
    /// failed, so the file is exactly the header and the samples counted in
    /// `dataBytes`, then rewrites the header as `finish` does. Never raises (another
    /// failure is on its way); a file it cannot mend is left as it stands.
    void finishWritten() noexcept;

    int64_t dataBytes() const { return dataBytes_; }

private:
    int descriptor_ = -1;
    int64_t sampleRate_;
    int64_t channels_;
    int64_t bitsPerSample_;
    int64_t dataBytes_ = 0;
};

}  // namespace tavrino
