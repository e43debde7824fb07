/*
 * Records what a movie writer is asked and given, and answers from values a test set beforehand.
 * The factory installed by useWriter gives the code under test a WriterHandle, which forwards to
 * the shared FakeWriter, so the records outlast the handle. addVideoTrack passes the source
 * attributes on to the pool, and makeBuffer sizes new buffers by them, so the track has to be
 * added before buffers are asked for. The fake enforces no order of calls; a test checks it from
 * the calls and appends lists.
 */
#include "support/fake_writing.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "media/platform_error.h"
#include "support/temp_dir.h"

namespace tavrino::test {

media::PixelBufferRef FakePool::makeBuffer() {
    // Exhaustion is tested first, so it wins even when a buffer is given.
    if (exhausted) return nullptr;
    if (given) return given;
    auto made = std::make_shared<MemoryPixelBuffer>(attributes.pixelFormat, attributes.width, attributes.height,
                                                    lumaBytesPerRow, chromaBytesPerRow);
    for (auto& plane : made->planes) std::fill(plane.begin(), plane.end(), MemoryPixelBuffer::paddingByte);
    made->missingPlane = missingPlane;
    // Shares ownership, so a test can still inspect the planes after the caller has dropped its
    // reference.
    buffers.push_back(made);
    return made;
}

bool FakeWriter::canEncode(const media::VideoSettings& settings) {
    videoQuestions.push_back(settings);
    if (videoAnswers.empty()) return true;
    // With answers {false, true}, the first question gets false, the second true and a third true
    // again, from the empty queue.
    const bool answer = videoAnswers.front();
    videoAnswers.pop_front();
    return answer;
}

bool FakeWriter::canEncode(const media::AudioSettings& settings) {
    audioQuestions.push_back(settings);
    return acceptAudioSettings;
}

bool FakeWriter::addVideoTrack(const media::VideoSettings& settings, const media::PixelBufferAttributes& source,
                               const media::AffineTransform& displayTransform) {
    calls.push_back("addVideoTrack");
    videoSettings = settings;
    sourceAttributes = source;
    transform = displayTransform;
    if (pool) pool->attributes = source;
    return acceptVideoTrack;
}

bool FakeWriter::addAudioTrack(const media::AudioSettings& settings) {
    calls.push_back("addAudioTrack");
    audioSettings = settings;
    return acceptAudioTrack;
}

void FakeWriter::startWriting() {
    calls.push_back("startWriting");
    if (startFailure) throw media::PlatformError(*startFailure);
}

void FakeWriter::startSession(media::Time start) {
    calls.push_back("startSession");
    sessionStart = start;
}

void FakeWriter::appendVideo(media::PixelBuffer& buffer, media::Time time) {
    // The index counts accepted frames: with refuseFrameAt 2, two frames pass and the third
    // throws. A refused frame is not recorded, so the count stays at 2 and a repeated append fails
    // as well. An unset optional equals no size.
    if (refuseFrameAt == frameTimes.size()) throw media::PlatformError(refusal);
    appends.push_back("video");
    frameTimes.push_back(time);
    if (growsTheFile) test::writeFile(path, test::readFile(path) + "f");
    const auto* memory = dynamic_cast<const MemoryPixelBuffer*>(&buffer);
    // A buffer of another type yields an empty payload, which keeps payloads in step with
    // frameTimes.
    payloads.push_back(memory ? memory->packedPlanes() : std::vector<uint8_t>{});
}

void FakeWriter::appendAudio(media::Sample& sample) {
    if (refuseSampleAt == samples.size()) throw media::PlatformError(refusal);
    appends.push_back("audio");
    samples.emplace_back(sample.presentationTime(), sample.duration());
}

void FakeWriter::finish(media::Time end) {
    calls.push_back("finish");
    sessionEnd = end;
    // Thrown after recording, so a failed finish still shows in calls and sessionEnd.
    if (finishFailure) throw media::PlatformError(*finishFailure);
}

size_t FakeWriter::count(const std::string& call) const {
    return static_cast<size_t>(std::count(calls.begin(), calls.end(), call));
}

namespace {

// The code under test owns its writer; this handle lets it do so while the test keeps
// the FakeWriter itself.
class WriterHandle final : public media::MovieWriter {
public:
    explicit WriterHandle(std::shared_ptr<FakeWriter> writer) : writer_(std::move(writer)) {}

    void setOptimizeForNetworkUse(bool optimize) override { writer_->setOptimizeForNetworkUse(optimize); }
    bool canEncode(const media::VideoSettings& settings) override { return writer_->canEncode(settings); }
    bool canEncode(const media::AudioSettings& settings) override { return writer_->canEncode(settings); }
    bool addVideoTrack(const media::VideoSettings& settings, const media::PixelBufferAttributes& source,
                       const media::AffineTransform& transform) override {
        return writer_->addVideoTrack(settings, source, transform);
    }
    bool addAudioTrack(const media::AudioSettings& settings) override { return writer_->addAudioTrack(settings); }
    void startWriting() override { writer_->startWriting(); }
    void startSession(media::Time start) override { writer_->startSession(start); }
    media::PixelBufferPool* pixelBufferPool() override { return writer_->pixelBufferPool(); }
    void appendVideo(media::PixelBuffer& buffer, media::Time time) override { writer_->appendVideo(buffer, time); }
    void appendAudio(media::Sample& sample) override { writer_->appendAudio(sample); }
    void endVideo() override { writer_->endVideo(); }
    void endAudio() override { writer_->endAudio(); }
    void finish(media::Time end) override { writer_->finish(end); }
    bool keepsWhatItWrote() const override { return writer_->keepsWhatItWrote; }

private:
    std::shared_ptr<FakeWriter> writer_;
};

}  // namespace

void useWriter(FakeMediaServices& services, const std::shared_ptr<FakeWriter>& writer) {
    // The lambda holds the writer by shared pointer. A second call hands out a new handle to the
    // same writer: its records continue, while path and fileType are overwritten.
    services.writerFactory = [writer](const std::string& path, media::FileType type) {
        writer->path = path;
        writer->fileType = type;
        writer->calls.push_back("makeWriter");
        return std::make_unique<WriterHandle>(writer);
    };
}

}  // namespace tavrino::test
