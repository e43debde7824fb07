#pragma once

// An in-memory stand-in for the movie writer: scripted answers and failures, and a
// record of everything it was given. Everything is a plain public member so that a
// test states what the "platform" does and reads back what was done.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "media/geometry.h"
#include "media/movie_writer.h"
#include "media/time.h"
#include "support/fake_reading.h"

namespace tavrino::test {

/// Hands out MemoryPixelBuffers of the video track's attributes, with optional padding.
class FakePool final : public media::PixelBufferPool {
public:
    media::PixelBufferAttributes attributes;
    /// Bytes per row of the two planes (0: rows without padding).
    size_t lumaBytesPerRow = 0;
    size_t chromaBytesPerRow = 0;
    std::optional<size_t> missingPlane;
    /// `makeBuffer` gives nothing.
    bool exhausted = false;
    /// When set, handed out as it is instead of a new buffer.
    std::shared_ptr<MemoryPixelBuffer> given;
    /// Every buffer handed out; new buffers are filled with the padding byte, so padding
    /// that was never written still shows it.
    std::vector<std::shared_ptr<MemoryPixelBuffer>> buffers;

    media::PixelBufferRef makeBuffer() override;
};

/// A movie writer with scripted answers that records what it was asked and given.
class FakeWriter final : public media::MovieWriter {
public:
    // Behaviour.
    /// Answers of successive video `canEncode` questions; `true` once used up.
    std::deque<bool> videoAnswers;
    bool acceptAudioSettings = true;
    bool acceptVideoTrack = true;
    bool acceptAudioTrack = true;
    /// Reasons `startWriting` and `finish` fail with, when set.
    std::optional<std::string> startFailure;
    std::optional<std::string> finishFailure;
    /// Null: "no pool" (as after a failure).
    std::shared_ptr<FakePool> pool = std::make_shared<FakePool>();
    /// Zero-based index of the frame or sample whose append fails with `refusal`.
    std::optional<size_t> refuseFrameAt;
    std::optional<size_t> refuseSampleAt;
    std::string refusal = "refused";
    /// Each accepted frame adds a byte to the file at `path`, as a real movie grows.
    bool growsTheFile = false;
    /// What `keepsWhatItWrote` answers.
    bool keepsWhatItWrote = true;

    // What was asked and given.
    std::string path;
    std::optional<media::FileType> fileType;
    std::optional<bool> optimizeForNetwork;
    std::vector<media::VideoSettings> videoQuestions;
    std::vector<media::AudioSettings> audioQuestions;
    std::optional<media::VideoSettings> videoSettings;
    std::optional<media::PixelBufferAttributes> sourceAttributes;
    std::optional<media::AffineTransform> transform;
    std::optional<media::AudioSettings> audioSettings;
    std::optional<media::Time> sessionStart;
    std::optional<media::Time> sessionEnd;
    /// Calls by name, in order: "makeWriter", "addVideoTrack", "addAudioTrack",
    /// "startWriting", "startSession", "endVideo", "endAudio", "finish".
    std::vector<std::string> calls;
    /// Times and payloads of the appended frames (their buffers are the pool's).
    std::vector<media::Time> frameTimes;
    std::vector<std::vector<uint8_t>> payloads;
    /// Presentation time and duration of every appended sample.
    std::vector<std::pair<media::Time, media::Time>> samples;
    /// "video" or "audio" for every append, in order.
    std::vector<std::string> appends;

    void setOptimizeForNetworkUse(bool optimize) override { optimizeForNetwork = optimize; }
    bool canEncode(const media::VideoSettings& settings) override;
    bool canEncode(const media::AudioSettings& settings) override;
    bool addVideoTrack(const media::VideoSettings& settings, const media::PixelBufferAttributes& source,
                       const media::AffineTransform& displayTransform) override;
    bool addAudioTrack(const media::AudioSettings& settings) override;
    void startWriting() override;
    void startSession(media::Time start) override;
    media::PixelBufferPool* pixelBufferPool() override { return pool.get(); }
    void appendVideo(media::PixelBuffer& buffer, media::Time time) override;
    void appendAudio(media::Sample& sample) override;
    void endVideo() override { calls.push_back("endVideo"); }
    void endAudio() override { calls.push_back("endAudio"); }
    void finish(media::Time end) override;

    size_t count(const std::string& call) const;
};

/// Makes `services` hand out `writer` (through a forwarding handle, so the test keeps
/// its view after the code under test has let go) and record the path and file type.
void useWriter(FakeMediaServices& services, const std::shared_ptr<FakeWriter>& writer);

}  // namespace tavrino::test
