#include "commands/decode/decode_command.h"

#include <algorithm>
#include <optional>
#include <string>

#include "base/helper_error.h"
#include "base/interruption.h"
#include "base/json.h"
#include "base/output.h"
#include "base/same_file.h"
#include "commands/decode/audio_extraction.h"
#include "commands/decode/decode_header.h"
#include "commands/decode/frame_packer.h"
#include "commands/decode/frame_timing.h"
#include "commands/decode/moment_frames.h"
#include "commands/decode/moment_plan.h"
#include "commands/decode/picture_geometry.h"
#include "commands/decode/reader_failure.h"
#include "commands/decode/time_range.h"
#include "commands/inspect/asset_inspection.h"
#include "media/pixel_buffer_lock.h"
#include "media/platform_error.h"
#include "media/platform_name.h"
#include "stream/frame_header.h"
#include "stream/pixel_layout.h"

namespace tavrino {
namespace {

constexpr int standardOutput = 1;

// Every frame is megabytes; with the default 64 KiB pipe each one takes dozens of
// wake-ups of both the helper and its reader. 1 MiB is what an unprivileged process
// may ask for by default.
constexpr int framePipeBytes = 1 << 20;

// Pictures of a list of moments given out of order may wait for their turn up to this
// much memory (a few 4K pictures).
constexpr size_t heldPictureBytes = 64u << 20;

std::string platformText() { return std::string(media::platformName); }

PixelLayout chooseLayout(const Arguments& arguments, const VideoTrackInfo& video) {
    const std::string* format = arguments.option("format");
    const std::string name = format ? *format : (video.tenBit() ? "p010le" : "nv12");
    return PixelLayout::forStream(name, video.color.fullRange);
}

// Writes every picture the reader delivers as one frame, until the track ends or
// `maxFrames` (when positive) frames have gone out; then cancels the reader so that
// nothing more is decoded. A caught signal stops it before the next frame. True when it
// stopped at `maxFrames`.
bool writeFrames(media::AssetReader& reader, FramePacker& packer, int32_t timescale, int64_t maxFrames) {
    const auto length = static_cast<uint32_t>(packer.size());
    int64_t written = 0;
    while (media::SampleRef sample = reader.copyNextSampleBuffer()) {
        if (const int signal = interruptingSignal(); signal != 0) throw Interrupted(signal);
        media::PixelBuffer* picture = sample->imageBuffer();
        if (picture == nullptr) continue;
        const FrameHeader header = frameHeaderFor(*sample, timescale, length);
        const media::PixelBufferLock lock(*picture, media::lockReadOnly);
        const FramePacker::Payload payload = packer.pack(*picture);
        writeAll(standardOutput, header.data());
        for (const std::span<const uint8_t> piece : payload) writeAll(standardOutput, piece);
        ++written;
        if (maxFrames > 0 && written >= maxFrames) {
            reader.cancelReading();
            return true;
        }
    }
    return false;
}

}  // namespace

void decode(const Arguments& arguments, media::MediaServices& services) {
    // SIGINT, SIGTERM and SIGHUP stop the run between two frames (or two audio
    // samples, leaving a finished WAV file) with one line; SIGPIPE keeps its default.
    const InterruptionHandling interruptions;
    if (arguments.positional.empty()) throw HelperError("decode needs a file");
    const std::string& path = arguments.positional.front();
    const std::string* wavPath = arguments.hasFlag("no-audio") ? nullptr : arguments.option("audio");
    if (wavPath) refuseOverwritingInput(*wavPath, path);

    const AssetInfo info = inspect(path, services);
    if (!info.readable) throw HelperError(platformText() + " cannot read " + path);
    const int64_t maxFrames = arguments.intOption("max-frames", 0);
    const DecodeRange range = DecodeRange::fromArguments(arguments, info.video ? info.video->timescale : 0);
    const std::optional<MomentRequest> moments = MomentRequest::fromArguments(arguments);

    // The header carries the extraction report, so the audio goes first.
    std::optional<Json> audio;
    if (wavPath)
        audio = decodeAudio(info, *wavPath, audioRangeFor(info, range, !arguments.hasFlag("no-video")));

    if (arguments.hasFlag("no-video")) {
        printJSON(noVideoStreamHeader(orNull(audio)));
        return;
    }
    if (!info.video) throw HelperError("no video track in " + path);
    const VideoTrackInfo& video = *info.video;
    if (!video.decodable && video.noReadablePictures)
        throw HelperError("the " + video.codec + " video in " + path + " has no readable pictures");
    if (!video.decodable)
        throw HelperError(platformText() + " has no decoder for the " + video.codec + " video in " + path);
    const PixelLayout layout = chooseLayout(arguments, video);
    media::PictureMetadata metadata = info.asset->loadPictureMetadata(video.track);
    media::VideoOutputSettings settings{layout.fourCC};
    PictureShape shape{video.width, video.height, metadata.pixelAspectRatio};
    const bool upright = arguments.hasFlag("upright");
    if (upright) {
        settings.orientation = uprightTransform(video.rotation, video.mirrored);
        // A matrix at a quarter-turn angle may still scale or skew the picture.
        checkUprightMatrix(video.transform);
        if (video.rotation % 180 != 0) {
            // A quarter turn swaps the pixel's sides as it swaps the picture's.
            shape = turnedShape(shape);
            metadata.pixelAspectRatio = shape.pixelAspect;
        }
    }
    if (const std::string* size = arguments.option("size")) {
        shape = scaledShape(shape, parseSizeRequest(*size), *layout.format, *size);
        settings.width = static_cast<int>(shape.width);
        settings.height = static_cast<int>(shape.height);
        metadata.pixelAspectRatio = shape.pixelAspect;
    }
    // A picture too large for one frame is refused while standard output is still empty.
    layout.checkFrameSize(shape.width, shape.height);

    if (moments) {
        const auto momentReader = [&](media::DecoderThreads threads) {
            std::unique_ptr<media::MomentReader> reader;
            try {
                reader = info.asset->makeMomentReader(video.track, settings, threads);
            } catch (const media::PlatformError& error) {
                throw HelperError("video decode failed: " + error.description());
            }
            if (!reader) throw HelperError("cannot read the video track");
            return reader;
        };
        const std::unique_ptr<media::MomentReader> finder = momentReader(media::DecoderThreads::own);
        // Every moment is checked while standard output is still empty.
        const std::vector<media::Time> times =
            moments->resolve(info.asset->loadVideoTrackProperties(video.track).timeRange, video.timescale, path,
                             [&] { return finder->pictureEnd(); });
        widenPipe(standardOutput, framePipeBytes);
        Json header = videoStreamHeader(video, layout, orNull(audio));
        describeDeliveredPictures(header, shape, upright);
        addPictureMetadata(header, metadata);
        const size_t count = maxFrames > 0 ? std::min(times.size(), size_t(maxFrames)) : times.size();
        header["frames"] = static_cast<int64_t>(count);
        printJSON(header);
        FramePacker packer(layout, shape.width, shape.height);
        const MomentReaderMaker makeReader = [&] { return momentReader(media::DecoderThreads::none); };
        writeMomentFrames(*finder, makeReader, times, moments->keyFrames, packer, video.timescale, maxFrames,
                          heldPictureBytes);
        return;
    }

    std::unique_ptr<media::AssetReader> reader = makeRangeReader(*info.asset, range);
    if (!reader->addVideoOutput(video.track, settings)) throw HelperError("cannot read the video track");
    if (!reader->startReading()) throw readerFailure("video decode failed: ", *reader);

    widenPipe(standardOutput, framePipeBytes);
    Json header = videoStreamHeader(video, layout, orNull(audio));
    describeDeliveredPictures(header, shape, upright);
    addPictureMetadata(header, metadata);
    printJSON(withRangeEstimate(header, range, video));
    FramePacker packer(layout, shape.width, shape.height);
    // Once the frames asked for are out, whatever the reader met ahead of them is not
    // the run's concern.
    if (writeFrames(*reader, packer, video.timescale, maxFrames)) return;
    if (reader->status() == media::ReaderStatus::failed) throw readerFailure("video decode failed: ", *reader);
}

}  // namespace tavrino
