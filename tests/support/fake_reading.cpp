/*
 * Implements scripted media objects that return what a test configured and count or record what
 * the code under test did. Control runs from FakeMediaServices to its FakeAsset, from there
 * through the reader factory to a FakeReader, and on to copies of its samples. Readers follow a
 * small state machine: samples come only after startReading succeeds, and the end or failure shows
 * on the call after the last sample. Logs and pictures are held by shared pointers, so a test can
 * still inspect them once readers and samples are gone.
 */
#include "support/fake_reading.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "media/pixel_formats.h"
#include "media/platform_error.h"

namespace tavrino::test {

using media::PlatformError;

MemoryPixelBuffer::MemoryPixelBuffer(uint32_t pixelFormat, int64_t width, int64_t height,
                                     size_t lumaBytesPerRow, size_t chromaBytesPerRow)
    : format(pixelFormat), pictureWidth(width), pictureHeight(height) {
    // A requested stride smaller than the picture row, including 0, is raised to the row size, so
    // a row always fits. rowBytes reads the format and width, which the initializer list has
    // already set.
    rowStride = {std::max(lumaBytesPerRow, rowBytes(0)), std::max(chromaBytesPerRow, rowBytes(1))};
    for (size_t plane = 0; plane < 2; ++plane) planes[plane].assign(rowStride[plane] * rows(plane), 0);
}

// Any code other than the two P010 ones counts as one byte per sample.
size_t MemoryPixelBuffer::bytesPerSample() const {
    const bool p010 = format == media::pixel_format::p010VideoRange || format == media::pixel_format::p010FullRange;
    return p010 ? 2 : 1;
}

size_t MemoryPixelBuffer::rows(size_t plane) const {
    return plane == 0 ? size_t(pictureHeight) : size_t(pictureHeight + 1) / 2;
}

size_t MemoryPixelBuffer::rowBytes(size_t plane) const {
    // Dividing before multiplying rounds an odd width up to whole chroma pairs: width 5 gives 6
    // samples, which is 6 bytes in NV12 and 12 in P010.
    const size_t samples = plane == 0 ? size_t(pictureWidth) : size_t(pictureWidth + 1) / 2 * 2;
    return samples * bytesPerSample();
}

void MemoryPixelBuffer::fillPattern(uint32_t seed) {
    for (size_t plane = 0; plane < 2; ++plane) {
        for (size_t row = 0; row < rows(plane); ++row) {
            uint8_t* line = planes[plane].data() + row * rowStride[plane];
            // Walks the full stride, not just the picture bytes, so the padding gets its marker as
            // well.
            for (size_t byte = 0; byte < rowStride[plane]; ++byte) {
                if (byte >= rowBytes(plane)) {
                    line[byte] = paddingByte;
                    continue;
                }
                // The sum wraps modulo 256. Seed 1, plane 1, row 2, byte 2 gives 31 + 101 + 14 + 6
                // = 152; in P010 that even byte is the low half of a sample and is masked to 128.
                uint8_t value = static_cast<uint8_t>(seed * 31u + plane * 101u + row * 7u + byte * 3u);
                // P010 keeps its ten bits at the top of each little-endian sample.
                if (bytesPerSample() == 2 && byte % 2 == 0) value = static_cast<uint8_t>(value & 0xC0);
                line[byte] = value;
            }
        }
    }
}

std::vector<uint8_t> MemoryPixelBuffer::packedPlanes() const {
    std::vector<uint8_t> packed;
    packed.reserve(rowBytes(0) * rows(0) + rowBytes(1) * rows(1));
    for (size_t plane = 0; plane < 2; ++plane)
        for (size_t row = 0; row < rows(plane); ++row) {
            const uint8_t* line = planes[plane].data() + row * rowStride[plane];
            // Copies only the picture bytes of the row and leaves its padding behind.
            packed.insert(packed.end(), line, line + rowBytes(plane));
        }
    return packed;
}

void MemoryPixelBuffer::lockBaseAddress(uint32_t flags) {
    ++locks;
    lockFlags.push_back(flags);
}

// Pairs each unlock with the most recent open lock. An unlock with no open lock counts as
// mismatched. The entry is popped even when the flags differ, so one wrong unlock does not make
// the later pairs look wrong.
void MemoryPixelBuffer::unlockBaseAddress(uint32_t flags) {
    ++unlocks;
    if (lockFlags.empty() || lockFlags.back() != flags) ++mismatchedUnlocks;
    if (!lockFlags.empty()) lockFlags.pop_back();
}

uint8_t* MemoryPixelBuffer::baseAddressOfPlane(size_t plane) {
    // Equal counts mean no lock is open. The access is only counted, and the address is still
    // returned, so the test sees the mistake in the counter.
    if (locks == unlocks) ++unlockedAccesses;
    if (plane >= 2 || missingPlane == plane) return nullptr;
    return planes[plane].data();
}

size_t MemoryPixelBuffer::bytesPerRowOfPlane(size_t plane) const { return plane < 2 ? rowStride[plane] : 0; }

// Refused settings are not logged, so the log lists accepted outputs only.
bool FakeReader::addVideoOutput(const media::Track&, const media::VideoOutputSettings& settings) {
    if (!acceptsOutputs) return false;
    log->videoSettings.push_back(settings);
    return true;
}

bool FakeReader::addAudioOutput(const media::Track&, const media::PcmOutputSettings& settings) {
    if (!acceptsOutputs) return false;
    log->audioSettings.push_back(settings);
    return true;
}

// The attempt is counted even when it fails. A failed start leaves the state at failed, so later
// copies return null.
bool FakeReader::startReading() {
    ++log->starts;
    if (startFailure) {
        state = media::ReaderStatus::failed;
        reportedError = startFailure;
        return false;
    }
    state = media::ReaderStatus::reading;
    return true;
}

// With two samples, the first two calls deliver them and the third returns null and sets completed
// or failed. Further calls return null without changing the state, but still count as copies.
media::SampleRef FakeReader::copyNextSampleBuffer() {
    ++log->copies;
    if (state != media::ReaderStatus::reading) return nullptr;
    if (next < samples.size()) {
        ++log->delivered;
        return std::make_unique<FakeSample>(samples[next++]);
    }
    if (failure) {
        state = media::ReaderStatus::failed;
        reportedError = failure;
    } else {
        state = media::ReaderStatus::completed;
    }
    return nullptr;
}

void FakeReader::cancelReading() {
    ++log->cancels;
    state = media::ReaderStatus::cancelled;
}

ReaderFactory scriptedReaders(std::vector<FakeReader> readers) {
    // The queue and the position are shared, so copies of the returned std::function continue one
    // sequence instead of each starting again at the first reader.
    auto queue = std::make_shared<std::vector<FakeReader>>(std::move(readers));
    auto handedOut = std::make_shared<size_t>(0);
    return [queue, handedOut]() -> std::unique_ptr<media::AssetReader> {
        if (*handedOut >= queue->size()) throw PlatformError("cannot make a reader");
        return std::make_unique<FakeReader>((*queue)[(*handedOut)++]);
    };
}

media::Track FakeAsset::addVideoTrack(media::VideoTrackProperties track) {
    const media::Track added = addTrack(media::MediaType::video);
    videoProperties[added.index] = std::move(track);
    return added;
}

media::Track FakeAsset::addAudioTrack(media::AudioTrackProperties track) {
    const media::Track added = addTrack(media::MediaType::audio);
    audioProperties[added.index] = std::move(track);
    return added;
}

// The index is the number of tracks before the push, so tracks added this way count from 0. The
// property maps are keyed by that index.
media::Track FakeAsset::addTrack(media::MediaType type) {
    media::Track added{static_cast<int>(properties.tracks.size()), type};
    properties.tracks.push_back(added);
    return added;
}

void FakeAsset::record(const std::string& load) {
    loads.push_back(load);
}

// Loads record themselves before calling this, so a failed load still appears in the list.
void FakeAsset::failIfAsked(const media::Track& track) const {
    auto found = trackFailures.find(track.index);
    if (found != trackFailures.end()) throw PlatformError(found->second);
}

media::AssetProperties FakeAsset::loadProperties() {
    record("asset");
    if (propertiesFailure) throw PlatformError(*propertiesFailure);
    return properties;
}

std::vector<media::Track> FakeAsset::loadTracks(media::MediaType type) {
    record("tracks");
    // The same configured failure makes both this and loadProperties throw.
    if (propertiesFailure) throw PlatformError(*propertiesFailure);
    std::vector<media::Track> matching;
    for (const media::Track& track : properties.tracks)
        if (track.mediaType == type) matching.push_back(track);
    return matching;
}

media::VideoTrackProperties FakeAsset::loadVideoTrackProperties(const media::Track& track) {
    record("video " + std::to_string(track.index));
    // A scripted failure comes before the lookup, so its text wins over "not a video track".
    failIfAsked(track);
    auto found = videoProperties.find(track.index);
    if (found == videoProperties.end()) throw PlatformError("not a video track");
    return found->second;
}

media::AudioTrackProperties FakeAsset::loadAudioTrackProperties(const media::Track& track) {
    record("audio " + std::to_string(track.index));
    failIfAsked(track);
    auto found = audioProperties.find(track.index);
    if (found == audioProperties.end()) throw PlatformError("not an audio track");
    return found->second;
}

// Unlike the typed loads, a track without properties gives an empty list here, not an error.
std::vector<media::FormatDescription> FakeAsset::loadFormatDescriptions(const media::Track& track) {
    record("formats " + std::to_string(track.index));
    failIfAsked(track);
    if (auto video = videoProperties.find(track.index); video != videoProperties.end())
        return video->second.formatDescriptions;
    if (auto audio = audioProperties.find(track.index); audio != audioProperties.end())
        return audio->second.formatDescriptions;
    return {};
}

std::unique_ptr<media::AssetReader> FakeAsset::makeReader() {
    if (!readerFactory) throw PlatformError("cannot make a reader");
    return readerFactory();
}

media::AssetRef FakeMediaServices::openAsset(const std::string& path) {
    // Recorded before the null check, so a failed open still shows its path.
    openedPaths.push_back(path);
    if (!asset) throw PlatformError("no asset");
    return asset;
}

std::unique_ptr<media::MovieWriter> FakeMediaServices::makeWriter(const std::string& path, media::FileType type) {
    if (!writerFactory) throw PlatformError("no writer");
    return writerFactory(path, type);
}

media::FormatDescription videoDescription(uint32_t code, int32_t width, int32_t height) {
    media::FormatDescription description;
    description.mediaSubType = code;
    description.width = width;
    description.height = height;
    return description;
}

media::FormatDescription audioDescription(uint32_t code, double sampleRate, uint32_t channels) {
    media::FormatDescription description;
    description.mediaSubType = code;
    description.audio = media::AudioStreamDescription{sampleRate, channels};
    return description;
}

// The range of 12800 ticks at timescale 12800 is one second, and at 25 fps each frame lasts 512
// ticks, so frame times are whole numbers.
media::VideoTrackProperties videoTrack(media::FormatDescription description) {
    media::VideoTrackProperties track;
    track.formatDescriptions.push_back(std::move(description));
    track.nominalFrameRate = 25;
    track.naturalTimeScale = 12800;
    track.timeRange = {media::Time::zero(), media::Time::make(12800, 12800)};
    track.isDecodable = true;
    return track;
}

// Sets no time range; a test that needs one fills it in on the result.
media::AudioTrackProperties audioTrack(media::FormatDescription description) {
    media::AudioTrackProperties track;
    track.formatDescriptions.push_back(std::move(description));
    track.isDecodable = true;
    return track;
}

}  // namespace tavrino::test
