// `probe` and `decode --max-frames 3` (with the audio extracted too) on a movie file
// made of the input bytes, in process, through the real FFmpeg media services. What
// the commands write to standard output is swallowed through the system-call seam; the
// WAV goes to /dev/null. The only acceptable endings are success and the helper's own
// or the platform's reported errors. The frame stream decode writes is followed as it
// goes: every frame header must be whole and followed by its payload, and a decode
// cannot write more pictures than the file has video packets.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/arguments.h"
#include "base/helper_error.h"
#include "base/system_calls.h"
#include "cli/constants.h"
#include "commands/decode/decode_command.h"
#include "commands/inspect/probe.h"
#include "media/media_services.h"
#include "media/platform_error.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

/// Follows the bytes of a frame stream without keeping them: the header line, then
/// 16-byte frame headers and the payloads they announce.
struct StreamFollower {
    bool inHeaderLine = true;
    uint8_t frameHeader[16] = {};
    size_t headerBytes = 0;
    uint64_t payloadLeft = 0;
    int64_t frames = 0;

    void take(const uint8_t* data, size_t count) {
        for (size_t at = 0; at < count;) {
            if (inHeaderLine) {
                inHeaderLine = data[at++] != '\n';
            } else if (payloadLeft > 0) {
                const size_t n = static_cast<size_t>(std::min<uint64_t>(payloadLeft, count - at));
                payloadLeft -= n;
                at += n;
            } else {
                frameHeader[headerBytes++] = data[at++];
                if (headerBytes == sizeof frameHeader) {
                    headerBytes = 0;
                    ++frames;
                    payloadLeft = uint64_t{frameHeader[12]} | uint64_t{frameHeader[13]} << 8 |
                                  uint64_t{frameHeader[14]} << 16 | uint64_t{frameHeader[15]} << 24;
                }
            }
        }
    }
    bool whole() const { return headerBytes == 0 && payloadLeft == 0; }
};
StreamFollower follower;

ssize_t passRead(int descriptor, void* buffer, size_t count) { return ::read(descriptor, buffer, count); }

ssize_t swallowStdout(int descriptor, const void* buffer, size_t count) {
    if (descriptor == 1) {
        follower.take(static_cast<const uint8_t*>(buffer), count);
        return static_cast<ssize_t>(count);
    }
    return ::write(descriptor, buffer, count);
}

/// Packets of the file's video streams, counted by the demuxer alone (no decoding).
int64_t videoPackets(const std::string& path) {
    AVFormatContext* context = nullptr;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const int opened = avformat_open_input(&context, path.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) return -1;
    int64_t packets = 0;
    if (avformat_find_stream_info(context, nullptr) >= 0) {
        AVPacket* packet = av_packet_alloc();
        while (packet != nullptr && av_read_frame(context, packet) >= 0) {
            if (context->streams[packet->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) ++packets;
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
    }
    avformat_close_input(&context);
    return packets;
}

const tavrino::SystemCalls quietCalls{passRead, swallowStdout};

/// Where the input is written for the media layer, which opens files by name. One per
/// process, so that parallel fuzzing jobs do not share it.
const std::string& moviePath() {
    static const std::string path = [] {
        const char* directory = std::getenv("TMPDIR");
        return std::string(directory != nullptr ? directory : "/tmp") + "/tavrino-fuzz-" +
               std::to_string(::getpid()) + ".mov";
    }();
    return path;
}

/// Removes the movie file when the fuzzer ends normally. It keeps its own copy of the
/// name: the path's static is made after it, so it is gone by the time this one runs.
struct MovieCleanup {
    std::string path = moviePath();
    ~MovieCleanup() { ::unlink(path.c_str()); }
};

bool writeMovie(const uint8_t* data, size_t size) {
    const int descriptor = ::open(moviePath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (descriptor < 0) return false;
    size_t done = 0;
    while (done < size) {
        const ssize_t written = ::write(descriptor, data + done, size - done);
        if (written <= 0) break;
        done += static_cast<size_t>(written);
    }
    ::close(descriptor);
    return done == size;
}

template <typename Command>
bool runCommand(Command command, const std::vector<std::string>& words) {
    try {
        command(tavrino::Arguments::parse(words), tavrino::media::systemMediaServices());
        return true;
    } catch (const tavrino::HelperError&) {
    } catch (const tavrino::media::PlatformError&) {
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tavrino::buildConstants();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static MovieCleanup cleanup;
    if (!writeMovie(data, size)) return 0;
    tavrino::ScopedSystemCalls calls(quietCalls);
    runCommand(tavrino::probe, {moviePath()});
    follower = StreamFollower{};
    const bool decoded = runCommand(tavrino::decode, {moviePath(), "--max-frames", "3", "--audio", "/dev/null"});
    // Frames are written whole or not at all, whatever happens after them.
    if (!follower.whole()) __builtin_trap();
    if (decoded && follower.frames > 0) {
        const int64_t packets = videoPackets(moviePath());
        if (packets >= 0 && follower.frames > packets) __builtin_trap();
    }
    return 0;
}
