#include "media/ffmpeg/movie_writer.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <optional>

#include "media/ffmpeg/audio_track.h"
#include "media/ffmpeg/errors.h"
#include "media/ffmpeg/muxer.h"
#include "media/ffmpeg/output_timeline.h"
#include "media/ffmpeg/source_material.h"
#include "media/ffmpeg/video_track.h"
#include "media/platform_error.h"

namespace tavrino::media::ffmpeg {
namespace {

/// A movie writer on libavformat. startWriting creates the file; startSession opens the
/// encoders (the video one needs the session's timescale) and writes the header; every
/// packet goes through the container's interleaving queue, so the tracks may be fed in
/// any order; finish drains what is left and writes the index, also after a failure,
/// so that a movie cut short keeps what was accepted before it.
class LibavMovieWriter final : public MovieWriter {
public:
    LibavMovieWriter(const std::string& path, FileType type)
        : muxer_(path, type), type_(type), timeline_(media::container(type)) {}

    void setOptimizeForNetworkUse(bool optimize) override { muxer_.setIndexFirst(optimize); }
    void setFragmentedWriting(Time interval, const std::string& finishingPath) override {
        const int64_t microseconds = av_rescale(interval.value, AV_TIME_BASE, interval.timescale);
        // The container's row says how: fragments joined at the end, or clusters.
        if (microseconds > 0) muxer_.setKeptWhole(microseconds, finishingPath);
    }
    bool canEncode(const VideoSettings& settings) override { return VideoEncoder::supports(settings); }
    bool canEncode(const AudioSettings& settings) override { return AudioEncoder::supports(settings); }

    bool addVideoTrack(const VideoSettings& settings, const PixelBufferAttributes& source,
                       const AffineTransform& transform) override {
        if (stage_ != Stage::configuring || video_) return false;
        video_.emplace(settings, source, transform);
        video_->setContainerTicks(media::container(type_).ticksPerSecond);
        return true;
    }

    bool addAudioTrack(const AudioSettings& settings) override {
        if (stage_ != Stage::configuring || audio_) return false;
        audio_.emplace(settings);
        return true;
    }

    void addSource(const SourceRequest& request) override {
        if (stage_ != Stage::configuring || source_) throw PlatformError("the source must come before writing");
        source_.emplace(request, type_);
    }

    CarriedOver carriedOver() const override { return source_ ? source_->carried() : CarriedOver{}; }
    bool keepsWhatItWrote() const override { return !movieRefused_; }

    void startWriting() override {
        if (stage_ != Stage::configuring) fail("writing has already started");
        stage_ = Stage::writing;
        if (video_ && !video_->accepts()) fail("the video settings cannot be encoded");
        if (audio_ && !audio_->accepts()) fail("the audio settings cannot be encoded");
        clearLoggedError();
        // The system's own words: "No such file or directory", "Permission denied".
        if (const int status = muxer_.open(); status < 0) fail(errorText(status));
        if (video_) video_->startWriting();
    }

    void startSession(Time start) override {
        if (!isWriting() || sessionStarted_) return;
        attempt([&] {
            if (video_)
                video_->beginSession(start, [this](AVPacket& packet) {
                    muxer_.setVideoTrackTimescale(video_->trackTimescale());
                    write(packet, *video_, videoStream_);
                });
            if (audio_) audio_->beginSession(start, [this](AVPacket& packet) { write(packet, *audio_, audioStream_); });
            if (video_)
                videoStream_ = addStream(video_->encoder(), video_->transform(),
                                         video_->settings().compression.hdrMetadata);
            if (audio_) audioStream_ = addStream(audio_->encoder(), AffineTransform(), {});
            if (source_) {
                AVFormatContext& output = muxer_.context();
                source_->addStreams(output, videoStream_ >= 0 ? output.streams[videoStream_] : nullptr);
                source_->setStart(start);
                muxer_.addFlags(source_->muxerFlags());
            }
            timeline_.describe(muxer_.context());
            start_ = start;
            clearLoggedError();
            if (const int status = muxer_.writeHeader(); status < 0) raise("cannot write the movie header", status);
            sessionStarted_ = true;
        });
    }

    PixelBufferPool* pixelBufferPool() override { return isWriting() && video_ ? video_->pool() : nullptr; }

    void appendVideo(PixelBuffer& buffer, Time time) override {
        if (!video_) fail("the movie has no video track");
        checkAppendable(videoEnded_, video_->isOpen());
        guard([&] {
            // The source's packets shown before this frame go first, so the container's
            // interleaving queue stays short.
            if (source_) source_->writeUntil(time, sourceWriter());
            video_->append(buffer, time);
            if (const int status = timeline_.reach(sinceStart(time), muxerWriter()); status < 0) {
                noteRefusal(status);
                fail("cannot write to the movie: " + errorText(status));
            }
        });
    }

    void appendAudio(Sample& sample) override {
        if (!audio_) fail("the movie has no audio track");
        checkAppendable(audioEnded_, audio_->isOpen());
        guard([&] { audio_->append(sample); });
    }

    // Draining goes on after a failure: the frames accepted before it are still in the
    // encoder, and the movie is finished with them.
    void endVideo() override {
        if (!video_ || videoEnded_) return;
        videoEnded_ = true;
        if (hasSession()) attempt([&] { video_->drain(); });
    }

    void endAudio() override {
        if (!audio_ || audioEnded_) return;
        audioEnded_ = true;
        if (hasSession()) attempt([&] { audio_->drain(); });
    }

    void finish(Time end) override {
        if (isWriting() && !sessionStarted_) record("the writing session was never started");
        if (stage_ == Stage::configuring) record("writing was never started");
        endVideo();
        endAudio();
        if (hasSession() && video_) attempt([&] { video_->complete(end); });
        if (hasSession() && source_ && !failure_) attempt([&] { source_->finish(end, muxer_.context(), sourceWriter()); });
        if (hasSession() && !failure_)
            if (const int status = timeline_.finish(sinceStart(end), muxerWriter()); status < 0)
                record("cannot write to the movie: " + errorText(status));
        clearLoggedError();
        if (!hasSession()) {
            muxer_.close();
        } else if (const int status = muxer_.finish(); status < 0) {
            record("cannot finish the movie: " + errorText(status));
        } else {
            stage_ = Stage::finished;
        }
        if (failure_) fail(*failure_);
    }

private:
    enum class Stage { configuring, writing, finished };

    bool isWriting() const { return stage_ == Stage::writing && !failure_; }
    // The movie header is on disk, so the file can be finished, failure or not.
    bool hasSession() const { return stage_ == Stage::writing && sessionStarted_; }

    // The first failure is the one every later caller hears about.
    void record(const std::string& reason) {
        if (!failure_) failure_ = reason;
    }

    [[noreturn]] void fail(const std::string& reason) {
        record(reason);
        throw PlatformError(*failure_);
    }

    // Runs `operation`, raising the writer's first failure if it fails.
    template <typename Operation>
    void guard(Operation&& operation) {
        try {
            operation();
        } catch (const PlatformError& error) {
            fail(error.description());
        }
    }

    // Runs `operation`, keeping its failure for the next caller that can raise it.
    template <typename Operation>
    void attempt(Operation&& operation) {
        try {
            operation();
        } catch (const PlatformError& error) {
            record(error.description());
        }
    }

    void checkAppendable(bool ended, bool open) {
        if (ended) fail("cannot append to an input marked as finished");
        if (failure_) fail(*failure_);
        if (stage_ != Stage::writing) fail("cannot append: the writer is not writing");
        if (!open) fail("cannot append before the writing session has started");
    }

    int addStream(const AVCodecContext& encoder, const AffineTransform& transform, const HdrMetadata& hdr) {
        const int stream = muxer_.addStream(encoder, transform, hdr);
        if (stream < 0) raise("cannot add a track", stream);
        return stream;
    }

    // A packet of `track` goes to its stream, its times in the track encoder's ticks.
    template <typename Track>
    void write(AVPacket& packet, const Track& track, int stream) {
        clearLoggedError();
        if (const int status = timeline_.pass(packet, track.encoder().time_base, stream, muxerWriter()); status < 0) {
            noteRefusal(status);
            fail("cannot write to the movie: " + errorText(status));
        }
    }

    PacketWriter muxerWriter() {
        return [this](AVPacket& packet, AVRational timeBase, int stream) {
            return muxer_.write(packet, timeBase, stream);
        };
    }

    // The source's packets come on its own timeline, moved by the session's start. One
    // the container refuses is dropped by the source; any other failure is the movie's.
    PacketWriter sourceWriter() {
        return [this](AVPacket& packet, AVRational timeBase, int stream) {
            const int status = timeline_.pass(packet, timeBase, stream, muxerWriter());
            if (status < 0 && !refusesThePacket(status)) noteRefusal(status);
            return status;
        };
    }

    // A write the file system failed (a full disk) leaves a movie cut short; any other
    // means the movie itself was refused. Only the first failure tells: what fails after
    // it (a drain into a full file) follows from it.
    void noteRefusal(int status) {
        if (failure_) return;
        static constexpr int fileSystem[] = {AVERROR(ENOSPC), AVERROR(EFBIG), AVERROR(EDQUOT), AVERROR(EIO),
                                             AVERROR(EROFS)};
        if (std::find(std::begin(fileSystem), std::end(fileSystem), status) == std::end(fileSystem))
            movieRefused_ = true;
    }

    // A time of the frames' timeline on the movie's, which starts with the first frame.
    Time sinceStart(Time time) const {
        // The earliest time there is has no negation: such a movie has no place on
        // the timeline, and the sum below would overflow anyway.
        if (!time.isNumeric() || !start_.isNumeric() || start_.value == INT64_MIN) return Time::invalid();
        return add(time, Time::make(-start_.value, start_.timescale));
    }

    Muxer muxer_;
    FileType type_;
    OutputTimeline timeline_;
    Time start_ = Time::invalid();
    std::optional<SourceMaterial> source_;
    std::optional<VideoTrack> video_;
    std::optional<AudioTrack> audio_;
    int videoStream_ = -1;
    int audioStream_ = -1;
    Stage stage_ = Stage::configuring;
    bool movieRefused_ = false;
    bool sessionStarted_ = false;
    bool videoEnded_ = false;
    bool audioEnded_ = false;
    std::optional<std::string> failure_;
};

}  // namespace

std::unique_ptr<MovieWriter> makeMovieWriter(const std::string& path, FileType type) {
    installQuietLogging();
    return std::make_unique<LibavMovieWriter>(path, type);
}

}  // namespace tavrino::media::ffmpeg
