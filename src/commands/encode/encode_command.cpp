#include "commands/encode/encode_command.h"

#include <future>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <utility>

#include "base/descriptor_input.h"
#include "base/helper_error.h"
#include "base/json.h"
#include "commands/encode/audio_feeder.h"
#include "commands/encode/codec_label.h"
#include "commands/encode/color_properties.h"
#include "commands/encode/dispatch_group.h"
#include "commands/encode/encode_options.h"
#include "commands/encode/movie_file.h"
#include "commands/encode/video_feed.h"
#include "commands/encode/video_settings.h"
#include "media/platform_name.h"
#include "media/serial_queue.h"
#include "stream/encode_header.h"
#include "stream/frame_header.h"

namespace tavrino {
namespace {

constexpr int standardInput = 0;

EncodeHeader readStreamHeader(const EncodeOptions& options) {
    const Json object = parseHeaderLine(readLine(standardInput));
    EncodeHeader header = EncodeHeader::fromJson(object);
    if (!options.hdr.empty() && header.layout.name != "p010le") {
        throw HelperError("HDR export needs p010le frames");
    }
    // Refused here, before the output is touched, rather than when the feed sizes its buffer.
    header.layout.checkFrameSize(header.width, header.height);
    return header;
}

// Quality mode first; when the writer refuses it and no bit rate was asked for, the
// average bit rate of the fallback rule. The second question is asked in every case.
media::VideoSettings acceptedVideoSettings(media::AssetWriter& writer, const EncodeOptions& options,
                                              const EncodeHeader& header,
                                              const std::optional<media::ColorProperties>& colors) {
    media::VideoSettings settings = videoSettings(
        options.codec, header, compressionProperties(options.quality, options.bitRate, header.fps, options.hdr),
        colors);
    if (!writer.canApplyOutputSettings(settings) && options.bitRate == 0) {
        applyFallbackBitRate(settings, header.fps);
    }
    if (!writer.canApplyOutputSettings(settings)) {
        throw HelperError(std::string(media::platformName) + " cannot encode " + codecLabel(options.codec) +
                          (options.hdr.empty() ? "" : " " + options.hdr) + " at " + std::to_string(header.width) +
                          "x" + std::to_string(header.height));
    }
    return settings;
}

struct VideoTrack {
    std::shared_ptr<media::WriterInput> input;
    std::shared_ptr<media::PixelBufferAdaptor> adaptor;
};

VideoTrack addVideoTrack(media::AssetWriter& writer, const media::VideoSettings& settings,
                         const EncodeOptions& options, const EncodeHeader& header) {
    VideoTrack track;
    track.input = writer.makeVideoInput(settings);
    track.input->setExpectsMediaDataInRealTime(false);
    if (options.rotation != 0) {
        track.input->setTransform(
            media::AffineTransform::rotation(static_cast<double>(options.rotation) * std::numbers::pi / 180.0));
    }
    track.adaptor = writer.makePixelBufferAdaptor(track.input, {header.layout.fourCC, header.width, header.height});
    if (!writer.canAddInput(*track.input)) throw HelperError("cannot add the video track");
    writer.addInput(track.input);
    return track;
}

// The block holds the feed weakly: the input keeps the block until the end of writing,
// and a strong reference would tie feed, input and block in a cycle.
template <typename Feed>
void feedFromQueue(media::WriterInput& input, media::SerialQueue& queue, const std::shared_ptr<Feed>& feed,
                   const media::AssetWriter& writer, DispatchGroup& group) {
    group.enter();
    input.requestMediaDataWhenReady(queue, [weak = std::weak_ptr<Feed>(feed), &writer, &group] {
        if (const std::shared_ptr<Feed> strong = weak.lock()) {
            if (strong->pump(writer)) group.leave();
        }
    });
}

void finishWriting(media::AssetWriter& writer) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    writer.finishWriting([done] { done->set_value(); });
    finished.wait();
}

}  // namespace

void encode(const Arguments& arguments, media::MediaServices& services) {
    const EncodeOptions options = EncodeOptions::fromArguments(arguments);
    const EncodeHeader header = readStreamHeader(options);

    // Declared before the writer: the writer may still post to the queues while it
    // goes away, and the queues' blocks leave the group.
    DispatchGroup group;
    std::optional<media::SerialQueue> videoQueue;
    std::optional<media::SerialQueue> audioQueue;

    removeOldOutput(options.output);
    std::unique_ptr<media::AssetWriter> writer =
        services.makeWriter(options.output, containerFor(options.output));
    writer->setShouldOptimizeForNetworkUse(true);

    const std::optional<media::ColorProperties> colors = colorProperties(header.color, options.hdr);
    const media::VideoSettings settings = acceptedVideoSettings(*writer, options, header, colors);
    const VideoTrack video = addVideoTrack(*writer, settings, options, header);

    std::shared_ptr<AudioFeeder> audio;
    if (options.audio) audio = std::make_shared<AudioFeeder>(*options.audio, *writer, options.aacBitRate, services);

    if (!writer->startWriting()) {
        throw HelperError("cannot start writing " + options.output + ": " +
                          writer->error().value_or("unknown error"));
    }

    const std::optional<FrameHeader> first = FrameHeader::read(standardInput);
    if (!first) throw HelperError("no frames were received");
    writer->startSession(media::Time::make(first->pts, header.timescale));

    auto feed = std::make_shared<VideoFeed>(header, video.input, video.adaptor, colors, options.codec, *first);
    videoQueue.emplace("tavrino.media.video");
    feedFromQueue(*video.input, *videoQueue, feed, *writer, group);
    if (audio) {
        audioQueue.emplace("tavrino.media.audio");
        feedFromQueue(*audio->input(), *audioQueue, audio, *writer, group);
    }
    group.wait();

    if (feed->error()) throw *feed->error();
    if (audio && audio->error()) throw *audio->error();

    media::Time end = feed->lastEnd();
    if (audio && media::compare(audio->fedUntil(), end) > 0) end = audio->fedUntil();
    writer->endSession(end);

    finishWriting(*writer);
    if (writer->status() != media::WriterStatus::completed) {
        throw HelperError("finishing " + options.output + " failed: " + writer->error().value_or("unknown error"));
    }
    printJSON(Json{{"codec", options.codec},
                   {"frames", feed->frames()},
                   {"hdr", options.hdr},
                   {"output", options.output}});
}

}  // namespace tavrino
