#include "commands/encode/encode_command.h"

#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/choice_list.h"
#include "base/descriptor_input.h"
#include "base/helper_error.h"
#include "base/interruption.h"
#include "base/json.h"
#include "base/same_file.h"
#include "commands/encode/audio_feeder.h"
#include "commands/encode/codec_label.h"
#include "commands/encode/color_properties.h"
#include "commands/encode/encode_options.h"
#include "commands/encode/movie_file.h"
#include "commands/encode/source_report.h"
#include "commands/encode/video_feed.h"
#include "commands/encode/video_settings.h"
#include "media/audio_codecs.h"
#include "media/platform_name.h"
#include "media/video_codecs.h"
#include "stream/encode_header.h"
#include "stream/frame_header.h"

namespace tavrino {
namespace {

constexpr int standardInput = 0;

// The most media a kill or a full disk may cost: the fragment being written, and the
// pictures inside the video encoder, which are bounded to the rest.
constexpr double longestLoss = 1.0;
const media::Time fragmentInterval = media::Time::make(1, 4);

// The frame size is vetted by the header parser, before the output is touched.
EncodeHeader readStreamHeader(const EncodeOptions& options) {
    const Json object = parseHeaderLine(readLine(standardInput));
    EncodeHeader header = EncodeHeader::fromJson(object);
    if (!options.hdr.empty() && header.layout.name != "p010le") {
        throw HelperError("HDR export needs p010le frames");
    }
    return header;
}

// Quality mode first; when the writer refuses it and no bit rate was asked for, the
// average bit rate of the fallback rule. The second question is asked in every case.
media::VideoSettings acceptedVideoSettings(media::MovieWriter& writer, const EncodeOptions& options,
                                           const EncodeHeader& header) {
    media::VideoSettings settings =
        videoSettings(options.codec, header,
                      compressionProperties(options.quality, options.bitRate, header.fps, options.hdr),
                      colorProperties(header.color, options.hdr));
    if (!writer.canEncode(settings) && options.bitRate == 0) applyFallbackBitRate(settings, header.fps);
    if (!writer.canEncode(settings)) {
        throw HelperError(std::string(media::platformName) + " cannot encode " + codecLabel(options.codec) +
                          (options.hdr.empty() ? "" : " " + options.hdr) + " at " + std::to_string(header.width) +
                          "x" + std::to_string(header.height));
    }
    return settings;
}

media::AffineTransform displayTransform(int64_t rotation) {
    if (rotation == 0) return media::AffineTransform();
    return media::AffineTransform::rotation(static_cast<double>(rotation) * std::numbers::pi / 180.0);
}

// Feeds whichever input is behind on the movie's timeline until both have ended, so
// neither runs ahead of the other and the muxer's interleaving buffer stays small.
// The video goes first on a tie. The first failure of either feed, or a signal, stops
// both: nothing more is taken, and the movie is finished with what came before.
void feedBoth(Feed& video, Feed* audio) {
    for (;;) {
        if (interruptingSignal() != 0 || video.error() || (audio != nullptr && audio->error())) return;
        const bool audioLeft = audio != nullptr && !audio->finished();
        if (video.finished() && !audioLeft) return;
        if (!audioLeft || (!video.finished() && media::compare(video.position(), audio->position()) <= 0)) {
            video.step();
        } else {
            audio->step();
        }
    }
}

// The display matrix of the source's first video track, mirror included; the identity
// for a source without video.
media::AffineTransform sourceTransform(const std::string& path, media::MediaServices& services) {
    const media::AssetRef asset = services.openAsset(path);
    if (!asset->loadProperties().isReadable) throw HelperError("cannot read the source " + path);
    const std::vector<media::Track> tracks = asset->loadTracks(media::MediaType::video);
    if (tracks.empty()) return media::AffineTransform();
    return asset->loadVideoTrackProperties(tracks.front()).preferredTransform;
}

// --rotation wins over everything. Without it, a source gives its display matrix, unless
// the header says the frames as sent are shown otherwise: decode --upright has turned
// them already and says so with the identity, and the source's matrix, which describes
// its stored pictures, would turn them twice. The source's own matrix (its translation
// included) is kept whenever the header agrees with its turn. The source is opened in
// every case, so that one that cannot be read fails before the output is touched.
// Without a source or --rotation the picture is upright.
media::AffineTransform trackTransform(const EncodeOptions& options, const EncodeHeader& header,
                                      media::MediaServices& services) {
    if (options.source && !options.rotationGiven) {
        const media::AffineTransform fromSource = sourceTransform(*options.source, services);
        if (!header.transform) return fromSource;
        const media::AffineTransform& sent = *header.transform;
        const bool sameTurn =
            sent.a == fromSource.a && sent.b == fromSource.b && sent.c == fromSource.c && sent.d == fromSource.d;
        return sameTurn ? fromSource : sent;
    }
    return displayTransform(options.rotation);
}

HelperError interruption(int signal, int64_t frames) {
    return HelperError("interrupted by " + signalName(signal) + " after " + std::to_string(frames) +
                       (frames == 1 ? " frame" : " frames"));
}

// Why the feeding stopped early, if it did: a signal first (a read it cut short is
// the feed's failure too), then the video's failure, then the sound's.
std::optional<HelperError> earlyStop(const VideoFeed& video, const AudioFeeder* audio) {
    if (const int signal = interruptingSignal(); signal != 0) return interruption(signal, video.frames());
    if (video.error()) return video.error();
    if (audio != nullptr && audio->error()) return audio->error();
    return std::nullopt;
}

// Once a frame is in, a failure no longer costs the movie: the writer drains its
// encoders and writes the index of everything accepted, and the session ends where
// the last accepted frame ends. Whatever finishing raises (the writer's own first
// failure, or a file that can take no more) gives way to the reason for the stop.
void finishCutShort(media::MovieWriter& writer, const VideoFeed& video) {
    if (video.frames() == 0) return;
    try {
        writer.finish(video.lastEnd());
    } catch (const media::PlatformError&) {
    }
}

// A codec the output's container cannot hold is refused before anything is read or
// written.
void refuseUnfitContainer(const EncodeOptions& options) {
    const media::FileType container = containerFor(options.output);
    const media::VideoCodec& codec = *media::videoCodecNamed(options.codec);
    const std::string name(media::containerName(container));
    if (!codec.fitsIn(container)) {
        std::vector<std::string_view> holders;
        for (const media::VideoCodec& row : media::videoCodecs())
            if (row.fitsIn(container)) holders.push_back(row.name);
        throw HelperError("cannot write " + std::string(codec.label) + " into a " + name + " file: " + name +
                          " files hold " + choiceList(holders));
    }
}

// A part of a longer movie begins with the sound packet that straddles its start, which
// only a container that can start a track within a packet plays from the right moment:
// elsewhere the whole part would move later by that packet's lead.
void refuseUnfitPart(const EncodeOptions& options) {
    const media::FileType container = containerFor(options.output);
    if (!options.sourcePart || media::container(container).startsWithinAPacket) return;
    std::vector<std::string_view> holders;
    for (const media::Container& row : media::containers())
        if (row.startsWithinAPacket) holders.push_back(row.name);
    const std::string name(media::containerName(container));
    throw HelperError("cannot write a --source-part into a " + name + " file: only " + choiceList(holders) +
                      " files start a track within a sound packet");
}

// Frames announced closer together than the container's tick would share times there;
// they are refused before anything is written. (Frames that come closer than announced
// are refused one by one by the writer.)
void refuseFramesFinerThanTheTick(const EncodeOptions& options, const EncodeHeader& header) {
    const media::Container& container = media::container(containerFor(options.output));
    if (container.ticksPerSecond <= 0 || !(header.fps > static_cast<double>(container.ticksPerSecond))) return;
    const std::string name(container.name);
    const std::string tick = "1/" + std::to_string(container.ticksPerSecond) + " s";
    throw HelperError("cannot write frames less than " + tick + " apart into a " + name + " file: " + name +
                      " files keep times in whole steps of " + tick);
}

// A container without a display matrix would play a turned picture unturned: --rotation
// is refused there before anything is written. (The source's own matrix is named in the
// report's left_out instead.)
void refuseUnstoredRotation(const EncodeOptions& options) {
    const media::Container& container = media::container(containerFor(options.output));
    if (container.storesDisplayMatrix || options.rotation % 360 == 0) return;
    const std::string name(container.name);
    throw HelperError("cannot store --rotation " + std::to_string(options.rotation) + " in a " + name + " file: " +
                      name + " files keep no display matrix");
}

void encodeStream(const Arguments& arguments, media::MediaServices& services) {
    const EncodeOptions options = EncodeOptions::fromArguments(arguments);
    refuseUnfitContainer(options);
    refuseUnfitPart(options);
    if (options.audio) refuseOverwritingInput(options.output, *options.audio);
    if (options.source) refuseOverwritingInput(options.output, *options.source);
    const EncodeHeader header = readStreamHeader(options);
    refuseFramesFinerThanTheTick(options, header);
    refuseUnstoredRotation(options);

    // A source that cannot be read fails before the output is touched.
    const media::AffineTransform transform = trackTransform(options, header, services);
    // Declared before the writer, so that the writer has closed the file by the time an
    // unfinished one is removed.
    PendingOutput output(options.output);
    const std::unique_ptr<media::MovieWriter> writer =
        services.makeWriter(output.writingPath(), containerFor(options.output));
    writer->setOptimizeForNetworkUse(true);
    if (!output.finishingPath().empty()) writer->setFragmentedWriting(fragmentInterval, output.finishingPath());
    media::VideoSettings settings = acceptedVideoSettings(*writer, options, header);
    if (!output.finishingPath().empty())
        settings.compression.longestHold = longestLoss - fragmentInterval.seconds();
    if (!writer->addVideoTrack(settings, {header.layout.fourCC, header.width, header.height},
                               transform)) {
        throw HelperError("cannot add the video track");
    }
    std::optional<AudioFeeder> audio;
    if (options.audio)
        audio.emplace(*options.audio, *writer, media::audioCodecFor(containerFor(options.output)), options.aacBitRate,
                      services, options.audioStart);
    if (options.source) {
        try {
            writer->addSource({*options.source, !options.audio, options.sourcePart});
        } catch (const media::PlatformError& error) {
            throw HelperError("cannot read the source " + *options.source + ": " + reasonOf(error));
        }
    }
    try {
        writer->startWriting();
    } catch (const media::PlatformError& error) {
        throw HelperError("cannot start writing " + options.output + ": " + reasonOf(error));
    }

    const std::optional<FrameHeader> first = FrameHeader::read(standardInput);
    if (!first) throw HelperError("no frames were received");
    writer->startSession(media::Time::make(first->pts, header.timescale));
    VideoFeed video(header, *writer, options.codec, *first);
    feedBoth(video, audio ? &*audio : nullptr);
    if (const std::optional<HelperError> stop = earlyStop(video, audio ? &*audio : nullptr)) {
        finishCutShort(*writer, video);
        // A movie with at least one frame replaces the old one; without, the old one stays.
        // So it does when the disk filled before a first whole fragment was on it, and
        // when the writer refused the movie itself.
        if (video.frames() > 0 && writer->keepsWhatItWrote() && !output.holdsNothing()) output.replace();
        throw *stop;
    }

    media::Time end = video.lastEnd();
    if (audio && media::compare(audio->fedUntil(), end) > 0) end = audio->fedUntil();
    try {
        writer->finish(end);
    } catch (const media::PlatformError& error) {
        if (writer->keepsWhatItWrote()) output.replace();
        throw HelperError("finishing " + options.output + " failed: " + reasonOf(error));
    }
    output.replace();
    Json report{{"codec", options.codec}, {"frames", video.frames()}, {"hdr", options.hdr}, {"output", options.output}};
    if (options.source) {
        media::CarriedOver carried = writer->carriedOver();
        if (!transform.isIdentity() && !media::container(containerFor(options.output)).storesDisplayMatrix)
            carried.leftOut.push_back("the display matrix (a turn or a mirror), which " +
                                      std::string(media::containerName(containerFor(options.output))) +
                                      " cannot hold");
        report["source"] = sourceReport(carried);
    }
    printJSON(report);
}

}  // namespace

void encode(const Arguments& arguments, media::MediaServices& services) {
    const InterruptionHandling interruptions;
    try {
        encodeStream(arguments, services);
    } catch (const Interrupted&) {
        // Only a read before the first frame gets here; later ones stop the feeds.
        throw interruption(interruptingSignal(), 0);
    }
}

}  // namespace tavrino
