#pragma once

// In-memory stand-ins for the reading side of the media layer: an asset whose loads
// return configured values (or fail), a reader that plays back a scripted list of
// samples, samples, and pixel buffers in owned memory. Everything is a plain public
// member so that a test states exactly what the "platform" does and reads back what
// the code under test did with it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "media/asset.h"
#include "media/movie_writer.h"
#include "media/format_description.h"
#include "media/media_services.h"
#include "media/pixel_buffer.h"
#include "media/sample.h"
#include "media/time.h"

namespace tavrino::test {

/// A bi-planar 4:2:0 picture (NV12 or P010 codes of pixel_formats.h) in owned memory.
/// Plane 0 is luma (`height` rows), plane 1 interleaved chroma ((height + 1) / 2 rows of
/// (width + 1) / 2 pairs). Rows may be longer than the picture needs (`bytesPerRow`);
/// the padding bytes hold `paddingByte` so that a reader that copies padding shows it.
class MemoryPixelBuffer final : public media::PixelBuffer {
public:
    /// `lumaBytesPerRow` / `chromaBytesPerRow` of 0 mean rows without padding.
    /// Picture bytes start as zero; call `fillPattern` for recognisable content.
    MemoryPixelBuffer(uint32_t pixelFormat, int64_t width, int64_t height, size_t lumaBytesPerRow = 0,
                      size_t chromaBytesPerRow = 0);

    // What the buffer is.
    uint32_t format;
    int64_t pictureWidth;
    int64_t pictureHeight;
    std::array<size_t, 2> rowStride{};
    std::array<std::vector<uint8_t>, 2> planes;
    static constexpr uint8_t paddingByte = 0xEE;
    /// When set, `baseAddressOfPlane` of this plane returns null.
    std::optional<size_t> missingPlane;

    // What was done to it.
    int locks = 0;
    int unlocks = 0;
    /// Unlocks whose flags differed from the matching lock's.
    int mismatchedUnlocks = 0;
    /// Plane addresses asked for while the buffer was not locked.
    int unlockedAccesses = 0;
    std::vector<uint32_t> lockFlags;

    /// 1 for NV12, 2 for P010.
    size_t bytesPerSample() const;
    size_t rows(size_t plane) const;
    /// Bytes of picture data in one row of `plane` (without padding).
    size_t rowBytes(size_t plane) const;
    /// Writes a position-dependent pattern into every sample (P010 samples keep their
    /// low six bits zero) and `paddingByte` into every padding byte.
    void fillPattern(uint32_t seed);
    /// The picture bytes of both planes without padding, luma first: the NV12 / P010
    /// payload a frame stream carries for this picture.
    std::vector<uint8_t> packedPlanes() const;

    uint32_t pixelFormat() const override { return format; }
    int64_t width() const override { return pictureWidth; }
    int64_t height() const override { return pictureHeight; }
    void lockBaseAddress(uint32_t flags) override;
    void unlockBaseAddress(uint32_t flags) override;
    uint8_t* baseAddressOfPlane(size_t plane) override;
    size_t bytesPerRowOfPlane(size_t plane) const override;
};

/// One scripted sample. Copyable: the reader hands out a copy per delivery, and the
/// picture is shared so that a test can inspect it after the code under test let go.
class FakeSample final : public media::Sample {
public:
    media::Time pts;
    /// The duration; not numeric by default, as for media that carries none.
    media::Time dur = media::Time::invalid();
    std::shared_ptr<MemoryPixelBuffer> picture;
    /// The audio bytes; absent means the sample has none.
    std::optional<std::vector<uint8_t>> data;
    std::optional<media::FormatDescription> format;

    media::Time presentationTime() const override { return pts; }
    media::Time duration() const override { return dur; }
    media::PixelBuffer* imageBuffer() override { return picture.get(); }
    const media::FormatDescription* formatDescription() const override {
        return format ? &*format : nullptr;
    }
    std::span<const uint8_t> bytes() const override {
        return data ? std::span<const uint8_t>(*data) : std::span<const uint8_t>();
    }
};

/// What a FakeReader was asked to do. Shared between every copy of one reader so the
/// test keeps its view after the reader itself is gone.
struct ReaderLog {
    std::vector<media::VideoOutputSettings> videoSettings;
    std::vector<media::PcmOutputSettings> audioSettings;
    int starts = 0;
    int cancels = 0;
    /// Samples handed out so far.
    size_t delivered = 0;
    /// Calls of copyNextSampleBuffer, including those that returned null.
    size_t copies = 0;
};

/// A reader that plays back `samples` in order, then ends (status completed) or, with
/// `failure`, fails (status failed, `error` = the failure text). Without a started
/// read, or after a cancel, it delivers nothing.
class FakeReader final : public media::AssetReader {
public:
    std::vector<FakeSample> samples;
    std::optional<std::string> failure;
    /// Whether add*Output accepts the output.
    bool acceptsOutputs = true;
    /// When set, startReading returns false and `error` gives this text.
    std::optional<std::string> startFailure;
    std::shared_ptr<ReaderLog> log = std::make_shared<ReaderLog>();

    bool addVideoOutput(const media::Track& track, const media::VideoOutputSettings& settings) override;
    bool addAudioOutput(const media::Track& track, const media::PcmOutputSettings& settings) override;
    bool startReading() override;
    media::SampleRef copyNextSampleBuffer() override;
    void cancelReading() override;
    media::ReaderStatus status() const override { return state; }
    std::optional<std::string> error() const override { return reportedError; }

    media::ReaderStatus state = media::ReaderStatus::unknown;
    std::optional<std::string> reportedError;
    size_t next = 0;
};

using ReaderFactory = std::function<std::unique_ptr<media::AssetReader>()>;

/// A factory that hands out copies of `readers` in order (each copy shares its
/// original's log) and raises PlatformError "cannot make a reader" when none is left.
ReaderFactory scriptedReaders(std::vector<FakeReader> readers);

/// An asset whose loads return the configured properties. Add tracks with the add*
/// functions (they number the tracks in order) or fill `properties.tracks` directly.
class FakeAsset final : public media::Asset {
public:
    media::AssetProperties properties{true, media::Time::make(1, 1), {}};
    std::map<int, media::VideoTrackProperties> videoProperties;
    std::map<int, media::AudioTrackProperties> audioProperties;
    /// When set, loadProperties raises PlatformError with this text.
    std::optional<std::string> propertiesFailure;
    /// Track index to the text of a PlatformError its track loads raise.
    std::map<int, std::string> trackFailures;
    /// Makes the readers of makeReader; when empty, makeReader raises PlatformError
    /// "cannot make a reader".
    ReaderFactory readerFactory;

    // What was loaded, in order ("asset", "video 0", "audio 1", "tracks", "formats 0").
    std::vector<std::string> loads;

    media::Track addVideoTrack(media::VideoTrackProperties track);
    media::Track addAudioTrack(media::AudioTrackProperties track);
    /// A track of another kind (subtitle, closed caption, other) without properties.
    media::Track addTrack(media::MediaType type);

    media::AssetProperties loadProperties() override;
    std::vector<media::Track> loadTracks(media::MediaType type) override;
    media::VideoTrackProperties loadVideoTrackProperties(const media::Track& track) override;
    media::AudioTrackProperties loadAudioTrackProperties(const media::Track& track) override;
    std::vector<media::FormatDescription> loadFormatDescriptions(const media::Track& track) override;
    std::unique_ptr<media::AssetReader> makeReader() override;

private:
    void record(const std::string& load);
    void failIfAsked(const media::Track& track) const;
};

/// Services whose openAsset returns `asset` (raising PlatformError "no asset" when it
/// is null) and records the paths it was given; makeWriter uses `writerFactory` or
/// raises PlatformError "no writer".
class FakeMediaServices final : public media::MediaServices {
public:
    std::shared_ptr<FakeAsset> asset = std::make_shared<FakeAsset>();
    std::vector<std::string> openedPaths;
    std::function<std::unique_ptr<media::MovieWriter>(const std::string&, media::FileType)> writerFactory;

    media::AssetRef openAsset(const std::string& path) override;
    std::unique_ptr<media::MovieWriter> makeWriter(const std::string& path, media::FileType type) override;
};

/// A video format description with the given code and coded size.
media::FormatDescription videoDescription(uint32_t code, int32_t width, int32_t height);
/// An audio format description with a basic stream description.
media::FormatDescription audioDescription(uint32_t code, double sampleRate, uint32_t channels);
/// Video-track properties with one description, a 25 fps rate, timescale 12800, one
/// second of duration, the identity transform and decodable true.
media::VideoTrackProperties videoTrack(media::FormatDescription description);
/// Audio-track properties with one description and decodable true.
media::AudioTrackProperties audioTrack(media::FormatDescription description);

}  // namespace tavrino::test
