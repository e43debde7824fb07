#include "media/ffmpeg/movie_opening.h"

#include <sys/stat.h>

#include <array>
#include <string_view>

#include "media/ffmpeg/ffmpeg_error.h"
#include "media/ffmpeg/ffmpeg_log.h"
#include "media/platform_error.h"

namespace tavrino::media::ffmpeg {
namespace {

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

struct Opened {
    InputContext context;
    int error = 0;
};

Opened open(const std::string& path, const AVInputFormat* format) {
    Dictionary options;
    options.set("protocol_whitelist", "file");
    options.set("format_whitelist", demuxerWhitelist().c_str());
    // The explicit protocol prefix keeps FFmpeg from reading a protocol out of the name.
    const std::string url = "file:" + path;
    AVFormatContext* raw = nullptr;
    clearLoggedError();
    const int error = avformat_open_input(&raw, url.c_str(), format, options.slot());
    if (error < 0) return {nullptr, error};
    return {InputContext(raw), 0};
}

bool isRegularFile(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

ProbedMovie probeMovie(const std::string& path) {
    // Devices and pipes could block or never end; a movie is a regular file.
    if (!isRegularFile(path)) return {path, nullptr, path + ": not a regular file"};
    Opened opened = open(path, nullptr);
    if (!opened.context) return {path, nullptr, path + ": " + errorText(opened.error)};
    // Stream details a header leaves open (pixel format, ...) come from decoding the
    // first packets; a failure here leaves what the header said, which is still usable.
    avformat_find_stream_info(opened.context.get(), nullptr);
    return {path, std::move(opened.context), {}};
}

InputContext reopenMovie(const ProbedMovie& movie) {
    if (!movie.context) throw PlatformError(movie.error);
    Opened opened = open(movie.path, movie.context->iformat);
    if (!opened.context) raise(movie.path, opened.error);
    return std::move(opened.context);
}

}  // namespace tavrino::media::ffmpeg
