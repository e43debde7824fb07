#include "commands/decode/time_range.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "base/helper_error.h"
#include "media/pixel_formats.h"

namespace tavrino {
namespace {

__extension__ typedef __int128 Int128;

constexpr int32_t nanoseconds = 1'000'000'000;
// Far beyond any movie, and still inside 64 bits of nanoseconds.
constexpr double farestSeconds = 9.0e9;

std::optional<media::Time> secondsOption(const Arguments& arguments, const std::string& name) {
    if (!arguments.option(name)) return std::nullopt;
    const double seconds = arguments.doubleOption(name, 0);
    if (!std::isfinite(seconds)) throw HelperError("--" + name + " expects a finite number of seconds");
    return media::Time::makeWithSeconds(std::clamp(seconds, -farestSeconds, farestSeconds), nanoseconds);
}

// ceil(time * rate): the first tick of `rate` at or after `time`.
int64_t ceilTicks(media::Time time, int64_t rate) {
    const Int128 numerator = static_cast<Int128>(time.value) * rate;
    Int128 quotient = numerator / time.timescale;
    if (numerator % time.timescale != 0 && numerator > 0) ++quotient;
    return static_cast<int64_t>(quotient);
}

// One run of PCM sample frames cut out of a delivered one: the same format, the
// bytes from `offset`, the time of its first frame.
class PcmCut final : public media::Sample {
public:
    PcmCut(media::SampleRef whole, size_t offset, size_t length, media::Time pts, media::Time duration)
        : whole_(std::move(whole)), offset_(offset), length_(length), pts_(pts), duration_(duration) {}

    media::Time presentationTime() const override { return pts_; }
    media::Time duration() const override { return duration_; }
    media::PixelBuffer* imageBuffer() override { return nullptr; }
    const media::FormatDescription* formatDescription() const override { return whole_->formatDescription(); }
    std::span<const uint8_t> bytes() const override { return whole_->bytes().subspan(offset_, length_); }

private:
    media::SampleRef whole_;
    size_t offset_;
    size_t length_;
    media::Time pts_;
    media::Time duration_;
};

class RangeReader final : public media::AssetReader {
public:
    RangeReader(media::Asset& asset, DecodeRange range)
        : asset_(asset), range_(std::move(range)), inner_(asset.makeReader()) {}

    bool addVideoOutput(const media::Track& track, const media::VideoOutputSettings& settings) override {
        if (!inner_->addVideoOutput(track, settings)) return false;
        videoSettings_ = settings;
        track_ = track;
        return true;
    }

    bool addAudioOutput(const media::Track& track, const media::PcmOutputSettings& settings) override {
        if (!inner_->addAudioOutput(track, settings)) return false;
        audioSettings_ = settings;
        track_ = track;
        return true;
    }

    bool startReading() override {
        // Audio is always read from the beginning of the track: decoders such as AAC's
        // fill noise-substituted bands from a generator whose state runs through the
        // whole track, so samples decoded after a seek differ (by a few units) from the
        // whole-track read's. Audio decoding costs little next to pictures.
        if (range_.start && !audioSettings_) {
            seekTarget_ = *range_.start;
            if (!inner_->setStartTime(*seekTarget_)) seekTarget_.reset();
        }
        limitToEnd();
        return inner_->startReading();
    }

    media::SampleRef copyNextSampleBuffer() override {
        if (ended_) return nullptr;
        while (media::SampleRef sample = inner_->copyNextSampleBuffer()) {
            if (seekTarget_) {
                const bool tooLate = media::compare(sample->presentationTime(), *seekTarget_) > 0;
                seekTarget_.reset();
                if (tooLate) {
                    startOver();
                    continue;
                }
            }
            const media::Time pts = sample->presentationTime();
            if (range_.startsAfter(pts)) {
                end();
                return nullptr;
            }
            if (audioSettings_) {
                if (media::SampleRef cut = cutPcm(std::move(sample))) return cut;
                continue;
            }
            if (!range_.endsBefore(pts, sample->duration())) return sample;
        }
        return nullptr;
    }

    void cancelReading() override { inner_->cancelReading(); }
    media::ReaderStatus status() const override { return ended_ ? media::ReaderStatus::completed : inner_->status(); }
    std::optional<std::string> error() const override { return ended_ ? std::nullopt : inner_->error(); }

private:
    // Drops the reader that started too late and reads the track from its beginning.
    void startOver() {
        inner_->cancelReading();
        inner_ = asset_.makeReader();
        const bool added = audioSettings_ ? inner_->addAudioOutput(track_, *audioSettings_)
                                          : inner_->addVideoOutput(track_, *videoSettings_);
        // A reader that refuses now fails on its own and reports why.
        if (!added) return;
        limitToEnd();
        inner_->startReading();
    }

    // A reader that knows where the range ends stops there instead of decoding and
    // converting pictures past it; the end is checked here all the same.
    void limitToEnd() {
        if (range_.end && videoSettings_) inner_->setEndTime(*range_.end);
    }

    void end() {
        inner_->cancelReading();
        ended_ = true;
    }

    media::SampleRef cutPcm(media::SampleRef sample) {
        const media::FormatDescription* format = sample->formatDescription();
        const media::Time pts = sample->presentationTime();
        if (!format || !format->audio || !pts.isNumeric()) return sample;
        const size_t frameBytes = size_t(format->audio->channelsPerFrame) * 2;
        if (frameBytes == 0) return sample;
        const auto count = static_cast<int64_t>(sample->bytes().size() / frameBytes);
        const auto [first, last] = range_.pcmWindow(pts, count);
        if (first == 0 && last == count) return sample;
        if (first >= last) return nullptr;
        return std::make_unique<PcmCut>(std::move(sample), size_t(first) * frameBytes,
                                        size_t(last - first) * frameBytes, media::Time::make(pts.value + first, pts.timescale),
                                        media::Time::make(last - first, pts.timescale));
    }

    media::Asset& asset_;
    const DecodeRange range_;
    std::unique_ptr<media::AssetReader> inner_;
    media::Track track_;
    std::optional<media::VideoOutputSettings> videoSettings_;
    std::optional<media::PcmOutputSettings> audioSettings_;
    // Where the reader was asked to start, until the first sample has shown that it did.
    std::optional<media::Time> seekTarget_;
    bool ended_ = false;
};

}  // namespace

DecodeRange DecodeRange::fromArguments(const Arguments& arguments, int32_t timescale) {
    DecodeRange range{secondsOption(arguments, "start"), secondsOption(arguments, "end")};
    if (range.start && range.end && media::compare(*range.end, *range.start) <= 0)
        throw HelperError("--end must be after --start");
    if (timescale > 0) {
        // Far times stay as they are: past every frame either way.
        for (std::optional<media::Time>* bound : {&range.start, &range.end})
            if (*bound)
                if (const media::Time ticks = (*bound)->convertScale(timescale); ticks.isNumeric()) **bound = ticks;
        // A range open by less than a tick still holds the picture shown at its start.
        if (range.start && range.end && media::compare(*range.end, *range.start) <= 0)
            range.end = media::add(*range.start, media::Time::make(1, timescale));
    }
    return range;
}

bool DecodeRange::endsBefore(media::Time pts, media::Time duration) const {
    if (!start) return false;
    const bool lasts = duration.isNumeric() && duration.value > 0;
    const media::Time over = lasts ? media::add(pts, duration) : pts;
    // A picture shown for an instant belongs to the range when that instant does.
    return lasts ? media::compare(over, *start) <= 0 : media::compare(over, *start) < 0;
}

bool DecodeRange::startsAfter(media::Time pts) const { return end && media::compare(pts, *end) >= 0; }

std::pair<int64_t, int64_t> DecodeRange::pcmWindow(media::Time pts, int64_t count) const {
    const int64_t rate = pts.timescale;
    int64_t first = start ? ceilTicks(*start, rate) - pts.value : 0;
    int64_t last = end ? ceilTicks(*end, rate) - pts.value : count;
    first = std::clamp<int64_t>(first, 0, count);
    last = std::clamp<int64_t>(last, first, count);
    return {first, last};
}

std::unique_ptr<media::AssetReader> makeRangeReader(media::Asset& asset, const DecodeRange& range) {
    if (range.whole()) return asset.makeReader();
    return std::make_unique<RangeReader>(asset, range);
}

DecodeRange audioRangeFor(const AssetInfo& info, const DecodeRange& range, bool withVideo) {
    if (range.whole() || !withVideo || !info.video || !info.video->decodable) return range;
    RangeReader pictures(*info.asset, range);
    if (!pictures.addVideoOutput(info.video->track, media::VideoOutputSettings{media::pixel_format::nv12VideoRange}) ||
        !pictures.startReading())
        return range;
    DecodeRange audio = range;
    if (media::SampleRef first = pictures.copyNextSampleBuffer()) audio.start = first->presentationTime();
    pictures.cancelReading();
    return audio;
}

Json withRangeEstimate(Json header, const DecodeRange& range, const VideoTrackInfo& video) {
    if (range.whole()) return header;
    // The nominal rate over the part of [0, duration] inside the range.
    const double from = range.start ? std::max(range.start->seconds(), 0.0) : 0.0;
    const double to = range.end ? std::min(range.end->seconds(), video.duration) : video.duration;
    const double frames = std::round(video.nominalFrameRate * (to - from));
    header["frames"] = video.nominalFrameRate > 0 && frames > 0 ? static_cast<int64_t>(frames) : int64_t{0};
    return header;
}

}  // namespace tavrino
