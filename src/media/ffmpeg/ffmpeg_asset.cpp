#include "media/ffmpeg/ffmpeg_asset.h"

#include "media/ffmpeg/ffmpeg_log.h"
#include "media/ffmpeg/format_description_builder.h"
#include "media/ffmpeg/movie_opening.h"
#include "media/ffmpeg/movie_reader.h"
#include "media/ffmpeg/read_ahead_reader.h"
#include "media/ffmpeg/track_properties.h"
#include "media/platform_error.h"

namespace tavrino::media::ffmpeg {
namespace {

// Samples decoded ahead of the caller: enough to keep the decoder busy while one is
// being written into a slow pipe, few enough to stay a small part of the memory
// (12 MB of 1080p NV12 pictures, 100 MB of 4K P010 ones).
constexpr size_t readAheadSamples = 4;

// The file is opened and probed once, when the asset is made; the loads only read what
// probing found, so they never fail for a readable file.
class MovieAsset final : public Asset {
public:
    explicit MovieAsset(const std::string& path) : movie_(std::make_shared<ProbedMovie>(probeMovie(path))) {}

    AssetProperties loadProperties() override {
        const AVFormatContext* context = movie_->context.get();
        if (!context) return {};
        AssetProperties properties;
        properties.isReadable = true;
        if (context->duration != AV_NOPTS_VALUE) properties.duration = Time::make(context->duration, AV_TIME_BASE);
        properties.tracks = allTracks();
        return properties;
    }

    std::vector<Track> loadTracks(MediaType type) override {
        std::vector<Track> tracks;
        for (const Track& track : allTracks())
            if (track.mediaType == type) tracks.push_back(track);
        return tracks;
    }

    VideoTrackProperties loadVideoTrackProperties(const Track& track) override {
        const AVStream& stream = streamOf(track);
        const AVCodecParameters& parameters = *stream.codecpar;
        VideoTrackProperties properties;
        properties.formatDescriptions.push_back(describeStream(stream));
        properties.naturalSize = {double(parameters.width), double(parameters.height)};
        properties.preferredTransform = preferredTransform(stream);
        properties.nominalFrameRate = nominalFrameRate(stream);
        // Ticks of num/den seconds are whole ticks of 1/den seconds.
        properties.naturalTimeScale = stream.time_base.den;
        properties.timeRange = streamTimeRange(stream);
        properties.isDecodable = isDecodable(stream);
        return properties;
    }

    AudioTrackProperties loadAudioTrackProperties(const Track& track) override {
        const AVStream& stream = streamOf(track);
        return {{describeStream(stream)}, isDecodable(stream)};
    }

    std::vector<FormatDescription> loadFormatDescriptions(const Track& track) override {
        return {describeStream(streamOf(track))};
    }

    std::unique_ptr<AssetReader> makeReader() override {
        return std::make_unique<ReadAheadReader>(std::make_unique<MovieReader>(movie_), readAheadSamples);
    }

private:
    std::vector<Track> allTracks() const {
        std::vector<Track> tracks;
        const AVFormatContext* context = movie_->context.get();
        if (!context) return tracks;
        for (unsigned i = 0; i < context->nb_streams; ++i) tracks.push_back({int(i), mediaTypeOf(*context->streams[i])});
        return tracks;
    }

    const AVStream& streamOf(const Track& track) const {
        const AVFormatContext* context = movie_->context.get();
        if (!context) throw PlatformError(movie_->error);
        if (track.index < 0 || unsigned(track.index) >= context->nb_streams)
            throw PlatformError("no track " + std::to_string(track.index) + " in " + movie_->path);
        return *context->streams[track.index];
    }

    std::shared_ptr<const ProbedMovie> movie_;
};

}  // namespace

AssetRef openAsset(const std::string& path) {
    installQuietLogging();
    return std::make_shared<MovieAsset>(path);
}

}  // namespace tavrino::media::ffmpeg
