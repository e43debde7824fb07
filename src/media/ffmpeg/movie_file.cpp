#include "media/ffmpeg/movie_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <string_view>

#include "media/color_table.h"
#include "media/ffmpeg/errors.h"
#include "media/ffmpeg/movie_reader.h"
#include "media/ffmpeg/picture_finder.h"
#include "media/ffmpeg/picture_metadata.h"
#include "media/ffmpeg/read_ahead_reader.h"
#include "media/ffmpeg/track_timing.h"
#include "media/ffmpeg/unknown_color_codes.h"
#include "media/ffmpeg/video_track_output.h"
#include "media/platform_error.h"

extern "C" {
#include <libavcodec/codec_desc.h>
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
}

namespace tavrino::media::ffmpeg {
namespace {

// --- Opening ---------------------------------------------------------------------------

// Demuxers that read other files or resources named inside the file (or beside it), or
// that read no file at all. A movie is one self-contained local file.
constexpr std::array<std::string_view, 14> refusedDemuxers{
    "hls",         "dash",        "concat", "image2", "imf", "sdp", "rtsp", "rtp", "webm_dash_manifest",
    "avisynth",    "vapoursynth", "vobsub", "mlv",
    "tty",  // text art: a text file is not a movie
};

bool refused(const AVInputFormat& format) {
    if (format.flags & AVFMT_NOFILE) return true;
    // A demuxer's name may list several aliases ("mov,mp4,m4a,...").
    std::string_view names = format.name;
    while (!names.empty()) {
        const size_t comma = names.find(',');
        const std::string_view name = names.substr(0, comma);
        for (std::string_view denied : refusedDemuxers)
            if (name == denied) return true;
        if (comma == std::string_view::npos) break;
        names.remove_prefix(comma + 1);
    }
    return false;
}

// Every demuxer but the refused ones. FFmpeg checks this list after probing and before
// the demuxer reads its header, so a refused demuxer never gets to open anything.
std::string allowedDemuxers() {
    std::string list;
    void* state = nullptr;
    while (const AVInputFormat* format = av_demuxer_iterate(&state)) {
        if (refused(*format)) continue;
        if (!list.empty()) list += ',';
        list += format->name;
    }
    return list;
}

const std::string& demuxerWhitelist() {
    static const std::string list = allowedDemuxers();
    return list;
}

// One demuxer's reading of a movie's descriptor: its own position, so that demuxers of
// the same movie never move each other's.
struct DescriptorReader {
    std::shared_ptr<const MovieSource> source;
    int64_t position = 0;
};

int readDescriptor(void* opaque, uint8_t* buffer, int size) {
    auto& reader = *static_cast<DescriptorReader*>(opaque);
    if (reader.source->expired()) return AVERROR_EXIT;
    for (;;) {
        const ssize_t read = ::pread(reader.source->descriptor(), buffer, size_t(size), reader.position);
        if (read < 0 && errno == EINTR) continue;
        if (read < 0) return AVERROR(errno);
        if (read == 0) return AVERROR_EOF;
        reader.position += read;
        return int(read);
    }
}

int64_t seekDescriptor(void* opaque, int64_t offset, int whence) {
    auto& reader = *static_cast<DescriptorReader*>(opaque);
    whence &= ~AVSEEK_FORCE;
    // The end, for a regular file and a block device alike; only pread moves data, so
    // the descriptor's own offset is free to use.
    const auto end = [&] { return int64_t(::lseek(reader.source->descriptor(), 0, SEEK_END)); };
    int64_t position = 0;
    switch (whence) {
        case AVSEEK_SIZE:
            return end() < 0 ? AVERROR(errno) : end();
        case SEEK_SET:
            position = offset;
            break;
        case SEEK_CUR:
            position = reader.position + offset;
            break;
        case SEEK_END: {
            const int64_t size = end();
            if (size < 0) return AVERROR(errno);
            position = size + offset;
            break;
        }
        default:
            return AVERROR(EINVAL);
    }
    if (position < 0) return AVERROR(EINVAL);
    reader.position = position;
    return position;
}

int interruptedByDeadline(void* opaque) { return static_cast<DescriptorReader*>(opaque)->source->expired() ? 1 : 0; }

// Bytes each demuxer reads at once, as FFmpeg's file protocol reads them.
constexpr int readBufferBytes = 32768;

struct OwnInputDeleter {
    void operator()(AVIOContext* io) const { releaseOwnInput(io); }
};

// Every stream's colour codes, as the readers left them, cut to the ones FFmpeg names.
void forgetUnknownColorCodes(AVFormatContext& context) {
    for (unsigned index = 0; index < context.nb_streams; ++index)
        if (AVCodecParameters* parameters = context.streams[index]->codecpar) ffmpeg::forgetUnknownColorCodes(*parameters);
}

// A demuxer on `source`. Raises PlatformError "<path>: <FFmpeg's text>" when the movie
// cannot be opened.
InputContext open(const std::string& path, const std::shared_ptr<const MovieSource>& source,
                  const AVInputFormat* format) {
    auto reader = std::make_unique<DescriptorReader>(DescriptorReader{source, 0});
    auto* buffer = static_cast<uint8_t*>(av_malloc(readBufferBytes));
    if (!buffer) raise(path, AVERROR(ENOMEM));
    std::unique_ptr<AVIOContext, OwnInputDeleter> io(
        avio_alloc_context(buffer, readBufferBytes, 0, reader.get(), readDescriptor, nullptr, seekDescriptor));
    if (!io) {
        av_free(buffer);
        raise(path, AVERROR(ENOMEM));
    }
    DescriptorReader* opaque = reader.release();  // the I/O context's own now
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) raise(path, AVERROR(ENOMEM));
    raw->pb = io.get();
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    raw->interrupt_callback = {interruptedByDeadline, opaque};

    Dictionary options;
    // Whatever a demuxer opens by itself stays a local file.
    options.set("protocol_whitelist", "file");
    options.set("format_whitelist", demuxerWhitelist().c_str());
    // The explicit protocol prefix keeps FFmpeg from reading a protocol out of the name,
    // which here only names the movie; its bytes come from the descriptor.
    const std::string url = "file:" + path;
    clearLoggedError();
    // On failure the library frees the context but not the I/O, which `io` still owns.
    const int error = avformat_open_input(&raw, url.c_str(), format, options.slot());
    if (error < 0) raise(path, error);
    io.release();
    InputContext context(raw);
    forgetUnknownColorCodes(*context);
    return context;
}

// Opens `path` for reading without waiting on it (a FIFO without a writer, a device that
// blocks), and keeps it only when it is a regular file or a block device: its reads never
// wait either, so the descriptor stays non-blocking. Returns the descriptor, or -1 with
// the reason in `error`.
int openMovieDescriptor(const std::string& path, std::string& error) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0) {
        error = path + ": " + std::strerror(errno);
        return -1;
    }
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !(S_ISREG(status.st_mode) || S_ISBLK(status.st_mode))) {
        ::close(descriptor);
        error = path + ": not a regular file";
        return -1;
    }
    return descriptor;
}

// --- Media subtypes --------------------------------------------------------------------

// Shortest records that hold the fixed fields of ISO/IEC 14496-15 configurations.
constexpr int hevcRecordMinimum = 23;
constexpr int avcRecordMinimum = 7;

struct CodecCode {
    AVCodecID codec;
    uint32_t code;
};

constexpr std::array codecCodes{
    CodecCode{AV_CODEC_ID_H264, fourCharCode("avc1")},  CodecCode{AV_CODEC_ID_HEVC, fourCharCode("hvc1")},
    CodecCode{AV_CODEC_ID_AV1, fourCharCode("av01")},   CodecCode{AV_CODEC_ID_VP9, fourCharCode("vp09")},
    CodecCode{AV_CODEC_ID_VP8, fourCharCode("vp08")},   CodecCode{AV_CODEC_ID_MPEG4, fourCharCode("mp4v")},
    CodecCode{AV_CODEC_ID_MJPEG, fourCharCode("jpeg")}, CodecCode{AV_CODEC_ID_MPEG2VIDEO, fourCharCode("mp2v")},
    CodecCode{AV_CODEC_ID_MPEG1VIDEO, fourCharCode("mp1v")}, CodecCode{AV_CODEC_ID_H263, fourCharCode("h263")},
    CodecCode{AV_CODEC_ID_AAC, fourCharCode("aac ")},   CodecCode{AV_CODEC_ID_AAC_LATM, fourCharCode("aac ")},
    CodecCode{AV_CODEC_ID_MP3, fourCharCode(".mp3")},   CodecCode{AV_CODEC_ID_MP2, fourCharCode(".mp2")},
    CodecCode{AV_CODEC_ID_MP1, fourCharCode(".mp1")},   CodecCode{AV_CODEC_ID_AC3, fourCharCode("ac-3")},
    CodecCode{AV_CODEC_ID_EAC3, fourCharCode("ec-3")},  CodecCode{AV_CODEC_ID_ALAC, fourCharCode("alac")},
    CodecCode{AV_CODEC_ID_FLAC, fourCharCode("flac")},  CodecCode{AV_CODEC_ID_OPUS, fourCharCode("opus")},
    CodecCode{AV_CODEC_ID_AMR_NB, fourCharCode("samr")}, CodecCode{AV_CODEC_ID_AMR_WB, fourCharCode("sawb")},
    CodecCode{AV_CODEC_ID_PCM_ALAW, fourCharCode("alaw")}, CodecCode{AV_CODEC_ID_PCM_MULAW, fourCharCode("ulaw")},
};

// ProRes sample entries by profile, proxy to XQ.
constexpr std::array<uint32_t, 6> proResCodes{fourCharCode("apco"), fourCharCode("apcs"), fourCharCode("apcn"),
                                              fourCharCode("apch"), fourCharCode("ap4h"), fourCharCode("ap4x")};

bool isPrintable(uint32_t byte) { return byte >= 0x20 && byte <= 0x7E; }

// FFmpeg stores tags with the first character in the lowest byte.
uint32_t containerCode(uint32_t tag) {
    uint32_t code = 0;
    for (int i = 0; i < 4; ++i) {
        const uint32_t byte = (tag >> (8 * i)) & 0xFF;
        if (!isPrintable(byte)) return 0;
        code = (code << 8) | byte;
    }
    return code;
}

bool isPcm(AVCodecID codec) { return codec >= AV_CODEC_ID_PCM_S16LE && codec < AV_CODEC_ID_ADPCM_IMA_QT; }

uint32_t codeFromName(AVCodecID codec) {
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec);
    std::string_view name = descriptor ? descriptor->name : "none";
    uint32_t code = 0;
    for (size_t i = 0; i < 4; ++i) code = (code << 8) | uint8_t(i < name.size() ? name[i] : ' ');
    return code;
}

// The code an MP4 sample entry carries for the codec, where the codes table has none:
// FFmpeg's own table of QuickTime sample-entry codes, else 0.
uint32_t sampleEntryCodeOf(const AVCodecParameters& parameters) {
    const AVCodecTag* const video[] = {avformat_get_mov_video_tags(), nullptr};
    const AVCodecTag* const audio[] = {avformat_get_mov_audio_tags(), nullptr};
    const AVCodecTag* const* tables = parameters.codec_type == AVMEDIA_TYPE_VIDEO   ? video
                                      : parameters.codec_type == AVMEDIA_TYPE_AUDIO ? audio
                                                                                     : nullptr;
    return tables ? containerCode(av_codec_get_tag(tables, parameters.codec_id)) : 0;
}

// HEVC whose parameter sets travel in a decoder configuration record is "hvc1", HEVC
// that carries them in the stream (MPEG-TS, raw streams) "hev1".
bool hasHevcRecord(const AVCodecParameters& parameters) {
    return parameters.extradata && parameters.extradata_size >= hevcRecordMinimum && parameters.extradata[0] == 1;
}

}  // namespace

// Video keeps an MP4 or QuickTime file's own sample-entry tag when it is a printable code
// (avc1, hev1, apcn, ...); audio names the coding format itself ('aac ', 'lpcm', ...),
// because its container tags ('mp4a', 'sowt', ...) name the wrapping rather than the
// audio format. Other containers' tags (AVI's "H264", MPEG-TS's "HEVC", ...) name the
// codec in their own vocabulary, so their tracks get the code an MP4 sample entry would
// carry instead. Codecs without a code of their own get the first four letters of
// FFmpeg's codec name.
uint32_t mediaSubType(const AVCodecParameters& parameters, bool ownSampleEntry) {
    const AVCodecID codec = parameters.codec_id;
    if (parameters.codec_type == AVMEDIA_TYPE_VIDEO) {
        if (ownSampleEntry)
            if (const uint32_t code = containerCode(parameters.codec_tag)) return code;
        if (codec == AV_CODEC_ID_PRORES) {
            const int profile = parameters.profile;
            return profile >= 0 && profile < int(proResCodes.size()) ? proResCodes[size_t(profile)]
                                                                      : fourCharCode("apcn");
        }
        if (codec == AV_CODEC_ID_HEVC && !ownSampleEntry && !hasHevcRecord(parameters)) return fourCharCode("hev1");
    }
    for (const CodecCode& entry : codecCodes)
        if (entry.codec == codec) return entry.code;
    if (parameters.codec_type == AVMEDIA_TYPE_AUDIO && isPcm(codec)) return fourCharCode("lpcm");
    if (parameters.codec_type != AVMEDIA_TYPE_VIDEO && ownSampleEntry)
        if (const uint32_t code = containerCode(parameters.codec_tag)) return code;
    if (!ownSampleEntry)
        if (const uint32_t code = sampleEntryCodeOf(parameters)) return code;
    return codeFromName(codec);
}

namespace {

// --- Format descriptions ---------------------------------------------------------------

void addColor(FormatDescription& description, std::string_view key, ColorAspect aspect, int code) {
    const ColorCode& color = colorByCode(aspect, code);
    if (!color.none()) description.extensions.emplace(key, std::string(color.name));
}

void addConfigurationRecord(FormatDescription& description, const AVCodecParameters& parameters) {
    const uint8_t* data = parameters.extradata;
    const int size = parameters.extradata_size;
    if (!data || size < 1 || data[0] != 1) return;
    const char* atom = nullptr;
    if (parameters.codec_id == AV_CODEC_ID_HEVC && size >= hevcRecordMinimum) atom = "hvcC";
    if (parameters.codec_id == AV_CODEC_ID_H264 && size >= avcRecordMinimum) atom = "avcC";
    if (!atom) return;
    AtomDictionary atoms;
    atoms.emplace(atom, Bytes(data, data + size));
    description.extensions.emplace(extension::sampleDescriptionExtensionAtoms, std::move(atoms));
}

void describeVideo(FormatDescription& description, const AVCodecParameters& parameters) {
    description.width = parameters.width;
    description.height = parameters.height;
    // The coded depth: what the bitstream declares, else what the decoder's pictures hold.
    const AVPixFmtDescriptor* format = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(parameters.format));
    if (parameters.bits_per_raw_sample > 0) {
        description.bitsPerComponent = parameters.bits_per_raw_sample;
    } else if (format) {
        description.bitsPerComponent = format->comp[0].depth;
    }
    description.rgbPictures = format && (format->flags & AV_PIX_FMT_FLAG_RGB);
    addColor(description, extension::colorPrimaries, ColorAspect::primaries, parameters.color_primaries);
    addColor(description, extension::transferFunction, ColorAspect::transfer, parameters.color_trc);
    addColor(description, extension::yCbCrMatrix, ColorAspect::matrix, parameters.color_space);
    const bool fullRange = parameters.color_range == AVCOL_RANGE_JPEG || isFullRangeFormat(parameters.format);
    description.extensions.emplace(extension::fullRangeVideo, fullRange);
    addConfigurationRecord(description, parameters);
}

// --- Track properties ------------------------------------------------------------------

constexpr double fixedPointOne = 65536.0;

// The display matrix of the stream (16.16 fixed point entries a, b, c, d, tx, ty), or
// the identity when the stream has none.
AffineTransform preferredTransform(const AVStream& stream) {
    size_t size = 0;
    const uint8_t* data = av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (!data || size < 9 * sizeof(int32_t)) return {};
    int32_t matrix[9];
    std::memcpy(matrix, data, sizeof matrix);
    return {matrix[0] / fixedPointOne, matrix[1] / fixedPointOne, matrix[3] / fixedPointOne,
            matrix[4] / fixedPointOne, matrix[6] / fixedPointOne, matrix[7] / fixedPointOne};
}

// --- The asset -------------------------------------------------------------------------

// Samples decoded ahead of the caller: enough to keep the decoder busy while one is
// being written into a slow pipe, few enough to stay a small part of the memory. Four
// 1080p NV12 pictures take 12 MB; a 4K P010 picture alone takes 25 MB, and one of those
// ahead already keeps the decoder busy, so the bytes are bounded too.
constexpr size_t readAheadSamples = 4;
constexpr size_t readAheadBytes = 16u << 20;

// The file is opened and probed once, when the asset is made; the loads only read what
// probing found, so they never fail for a readable file.
class MovieAsset final : public Asset {
public:
    MovieAsset(const std::string& path, Deadline deadline)
        : movie_(std::make_shared<MovieFile>(MovieFile::probe(path, deadline))) {}

    AssetProperties loadProperties() override {
        const AVFormatContext* context = movie_->context.get();
        if (!context) return {};
        AssetProperties properties;
        properties.isReadable = true;
        properties.tracks = allTracks();
        properties.duration = movieDuration(properties.tracks);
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
        properties.formatDescriptions.push_back(describe(stream));
        properties.naturalSize = {double(parameters.width), double(parameters.height)};
        properties.preferredTransform = preferredTransform(stream);
        const TrackTiming& timing = timingOf(track);
        properties.nominalFrameRate = timing.nominalFrameRate;
        // Ticks of num/den seconds are whole ticks of 1/den seconds.
        properties.naturalTimeScale = stream.time_base.den;
        properties.timeRange = timing.timeRange;
        properties.isDecodable = isDecodable(stream);
        properties.hasNoReadablePictures = !properties.isDecodable && hasNoReadablePictures(stream);
        return properties;
    }

    AudioTrackProperties loadAudioTrackProperties(const Track& track) override {
        const AVStream& stream = streamOf(track);
        const bool stated = stream.duration != AV_NOPTS_VALUE && stream.duration >= 0;
        return {{describe(stream)}, isDecodable(stream),
                stated ? streamTime(stream.duration, stream.time_base) : Time::invalid()};
    }

    std::vector<FormatDescription> loadFormatDescriptions(const Track& track) override {
        return {describe(streamOf(track))};
    }

    PictureMetadata loadPictureMetadata(const Track& track) override { return pictureMetadataOf(*movie_, track.index); }

    std::unique_ptr<AssetReader> makeReader() override {
        return std::make_unique<ReadAheadReader>(std::make_unique<MovieReader>(movie_), readAheadSamples,
                                                 readAheadBytes);
    }

    std::unique_ptr<MomentReader> makeMomentReader(const Track& track, const VideoOutputSettings& settings,
                                                   DecoderThreads threads) override {
        const AVStream& stream = streamOf(track);
        if (mediaTypeOf(stream) != MediaType::video || !VideoTrackOutput::supports(settings)) return nullptr;
        return std::make_unique<PictureFinder>(movie_, track.index, settings, threads);
    }

private:
    // Every container names a codec by the code of an MP4 sample entry; MP4 and QuickTime
    // files by their own.
    FormatDescription describe(const AVStream& stream) const {
        FormatDescription description = describeStream(stream);
        if (!isQuickTimeFamily(*movie_->context->iformat))
            description.mediaSubType = mediaSubType(*stream.codecpar, false);
        return description;
    }

    // The container's duration, unless a track declares the "unknown" one, which FFmpeg
    // then takes for the whole movie: the longest of the tracks' own spans instead.
    Time movieDuration(const std::vector<Track>& tracks) {
        const AVFormatContext* context = movie_->context.get();
        bool unknown = false;
        for (unsigned i = 0; i < context->nb_streams; ++i)
            unknown = unknown || hasUnknownDuration(*context, *context->streams[i]);
        if (!unknown) return context->duration != AV_NOPTS_VALUE ? Time::make(context->duration, AV_TIME_BASE) : Time{};
        Time longest;
        for (const Track& track : tracks) {
            if (track.mediaType != MediaType::video && track.mediaType != MediaType::audio) continue;
            const Time duration = timingOf(track).timeRange.duration;
            if (duration.isNumeric() && (!longest.isNumeric() || duration.seconds() > longest.seconds()))
                longest = duration;
        }
        return longest;
    }

    // Worked out once per track: it may take a pass over the track's packets.
    const TrackTiming& timingOf(const Track& track) {
        auto known = timings_.find(track.index);
        if (known == timings_.end()) known = timings_.emplace(track.index, trackTiming(*movie_, track.index)).first;
        return known->second;
    }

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

    std::shared_ptr<const MovieFile> movie_;
    std::map<int, TrackTiming> timings_;
};

}  // namespace

MovieFile MovieFile::probe(const std::string& path, Deadline deadline) {
    // Devices and pipes could block or never end; a movie is a regular file (or a disk).
    std::string error;
    const int descriptor = openMovieDescriptor(path, error);
    if (descriptor < 0) return {path, nullptr, nullptr, error};
    auto source = std::make_shared<const MovieSource>(descriptor, deadline);
    InputContext context;
    try {
        context = open(path, source, nullptr);
    } catch (const PlatformError& failure) {
        return {path, nullptr, nullptr, failure.description()};
    }
    // Stream details a header leaves open (pixel format, ...) come from decoding the
    // first packets; a failure here leaves what the header said, which is still usable.
    avformat_find_stream_info(context.get(), nullptr);
    forgetUnknownColorCodes(*context);
    return {path, std::move(source), std::move(context), {}};
}

InputContext MovieFile::reopen() const {
    if (!context || !source) throw PlatformError(error);
    return open(path, source, context->iformat);
}

MovieSource::~MovieSource() { ::close(descriptor_); }

void releaseOwnInput(AVIOContext* io) {
    delete static_cast<DescriptorReader*>(io->opaque);
    av_freep(&io->buffer);
    avio_context_free(&io);
}

AssetRef openAsset(const std::string& path, Deadline deadline) {
    installQuietLogging();
    return std::make_shared<MovieAsset>(path, deadline);
}

MediaType mediaTypeOf(const AVStream& stream) {
    switch (stream.codecpar->codec_type) {
        case AVMEDIA_TYPE_VIDEO:
            return (stream.disposition & AV_DISPOSITION_ATTACHED_PIC) ? MediaType::other : MediaType::video;
        case AVMEDIA_TYPE_AUDIO:
            return MediaType::audio;
        case AVMEDIA_TYPE_SUBTITLE:
            return stream.codecpar->codec_id == AV_CODEC_ID_EIA_608 ? MediaType::closedCaption : MediaType::subtitle;
        default:
            return MediaType::other;
    }
}

FormatDescription describeStream(const AVStream& stream) {
    const AVCodecParameters& parameters = *stream.codecpar;
    FormatDescription description;
    description.mediaSubType = mediaSubType(parameters, true);
    if (parameters.codec_type == AVMEDIA_TYPE_VIDEO) describeVideo(description, parameters);
    if (parameters.codec_type == AVMEDIA_TYPE_AUDIO && (parameters.sample_rate > 0 || parameters.ch_layout.nb_channels > 0))
        description.audio = AudioStreamDescription{double(parameters.sample_rate),
                                                   uint32_t(std::max(parameters.ch_layout.nb_channels, 0))};
    return description;
}

bool isQuickTimeFamily(const AVInputFormat& format) { return std::string_view(format.name).starts_with("mov,"); }

bool isFullRangeFormat(int format) {
    switch (format) {
        case AV_PIX_FMT_YUVJ420P:
        case AV_PIX_FMT_YUVJ422P:
        case AV_PIX_FMT_YUVJ444P:
        case AV_PIX_FMT_YUVJ440P:
        case AV_PIX_FMT_YUVJ411P:
            return true;
        default:
            return false;
    }
}

Time streamTime(int64_t ticks, AVRational timeBase) {
    if (ticks == AV_NOPTS_VALUE || timeBase.num <= 0 || timeBase.den <= 0) return Time::invalid();
    int64_t value = 0;
    if (__builtin_mul_overflow(ticks, int64_t(timeBase.num), &value)) return Time::invalid();
    return Time::make(value, timeBase.den);
}

}  // namespace tavrino::media::ffmpeg
