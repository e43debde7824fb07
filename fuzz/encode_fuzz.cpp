// `encode` in process, through the real FFmpeg writer: a frame stream made of the input
// bytes arrives on standard input through the system-call seam (in pieces whose sizes the
// input chooses, with interruptions in between), optionally with a sound file also made
// of input bytes, and the movie goes to a file in the temporary folder. The only
// acceptable endings are success and the helper's or the platform's reported errors;
// after either, a movie at the output must open with a video track.
//
// Input: byte 0 chooses the chunking (low 7 bits: largest piece per read, 0 = as asked;
// top bit: every other read is interrupted). Byte 1 holds flags (1: a sound file, 2:
// HEVC, 4: QuickTime, 8: a source movie to carry over; bits 16 to 64 as a number from 1
// to 7 pick a row of the codec table instead of bit 2, and 128 asks for Matroska, or
// WebM with bit 4). With a sound file, the next two
// bytes give its length (little-endian), and it follows; then, with a source movie, two
// more bytes and the movie, whose streams, tags, chapters and subtitles are copied into
// the output. The rest is the frame stream.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/arguments.h"
#include "base/helper_error.h"
#include "base/system_calls.h"
#include "cli/constants.h"
#include "commands/encode/encode_command.h"
#include "media/media_services.h"
#include "media/platform_error.h"
#include "media/video_codecs.h"
#include "stream/encode_header.h"

namespace {

// Frames beyond this many pixels are skipped: the writer would spend the run's time on
// encoder set-up and copies rather than on the paths that take the stream apart.
constexpr int64_t largestPicture = 128 * 128;

struct Stream {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t at = 0;
    uint8_t chunking = 0;
    unsigned calls = 0;
};
Stream input;

ssize_t fuzzRead(int descriptor, void* buffer, size_t count) {
    if (descriptor != 0) return ::read(descriptor, buffer, count);
    ++input.calls;
    if ((input.chunking & 0x80) != 0 && input.calls % 2 == 0) {
        errno = EINTR;
        return -1;
    }
    size_t piece = input.chunking & 0x7F;
    if (piece == 0) piece = count;
    const size_t n = std::min({count, piece, input.size - input.at});
    std::memcpy(buffer, input.data + input.at, n);
    input.at += n;
    return static_cast<ssize_t>(n);
}

ssize_t swallowStdout(int descriptor, const void* buffer, size_t count) {
    if (descriptor == 1) return static_cast<ssize_t>(count);
    return ::write(descriptor, buffer, count);
}

const tavrino::SystemCalls fuzzCalls{fuzzRead, swallowStdout};

// One movie and one sound file per process, so that parallel jobs do not share them.
std::string scratchPath(const std::string& name) {
    const char* directory = std::getenv("TMPDIR");
    return std::string(directory != nullptr ? directory : "/tmp") + "/tavrino-fuzz-encode-" +
           std::to_string(::getpid()) + "-" + name;
}

struct Cleanup {
    std::vector<std::string> paths;
    ~Cleanup() {
        for (const std::string& path : paths) ::unlink(path.c_str());
    }
};

bool writeFile(const std::string& path, const uint8_t* data, size_t size) {
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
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

// Whether the stream's header line asks for a picture small enough to be worth the run;
// a header that does not parse is run as it is, to reach the refusals.
bool smallEnough(const uint8_t* stream, size_t size) {
    const uint8_t* end = std::find(stream, stream + size, uint8_t{'\n'});
    try {
        const tavrino::EncodeHeader header = tavrino::EncodeHeader::fromJson(
            tavrino::parseHeaderLine(std::string(reinterpret_cast<const char*>(stream), end - stream)));
        return header.width * header.height <= largestPicture;
    } catch (...) {
        return true;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tavrino::buildConstants();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string sound = scratchPath("sound.wav");
    static const std::string movie = scratchPath("movie.mp4");
    static const std::string quickTime = scratchPath("movie.mov");
    static const std::string source = scratchPath("source.mov");
    static const std::string matroska = scratchPath("movie.mkv");
    static const std::string webm = scratchPath("movie.webm");
    static Cleanup cleanup{{sound, movie, quickTime, source, matroska, webm}};
    if (size < 2) return 0;
    const uint8_t flags = data[1];
    size_t at = 2;
    std::vector<std::string> words;
    // Bit 7 picks Matroska, which bit 2 makes WebM (Opus sound); else bit 2 picks QuickTime.
    const std::string& output = (flags & 128) != 0 ? ((flags & 4) != 0 ? webm : matroska)
                                : (flags & 4) != 0 ? quickTime
                                                   : movie;
    const auto codecs = tavrino::media::videoCodecs();
    const size_t row = (flags >> 4) & 7;
    const std::string codec = row > 0 && row <= codecs.size() ? std::string(codecs[row - 1].name)
                                                              : (flags & 2) != 0 ? "hevc" : "h264";
    words.insert(words.end(), {"--output", output, "--codec", codec});
    if ((flags & 1) != 0) {
        if (size < at + 2) return 0;
        const size_t length = std::min<size_t>(data[at] | size_t{data[at + 1]} << 8, size - at - 2);
        at += 2;
        if (!writeFile(sound, data + at, length)) return 0;
        at += length;
        words.insert(words.end(), {"--audio", sound});
    }
    if ((flags & 8) != 0) {
        if (size < at + 2) return 0;
        const size_t length = std::min<size_t>(data[at] | size_t{data[at + 1]} << 8, size - at - 2);
        at += 2;
        if (!writeFile(source, data + at, length)) return 0;
        at += length;
        words.insert(words.end(), {"--source", source});
    }
    if (!smallEnough(data + at, size - at)) return 0;
    input = Stream{data + at, size - at, 0, data[0], 0};

    bool succeeded = false;
    {
        const tavrino::ScopedSystemCalls calls(fuzzCalls);
        try {
            tavrino::encode(tavrino::Arguments::parse(words), tavrino::media::systemMediaServices());
            succeeded = true;
        } catch (const tavrino::HelperError&) {
        } catch (const tavrino::media::PlatformError&) {
        } catch (const nlohmann::json::exception&) {
            // A kind of JSON error that the header reader does not put in its own words.
        }
    }
    if (input.at > input.size) __builtin_trap();
    // Whatever the ending, a file at the output is a movie with pictures: this run's, or
    // one an earlier run left there.
    if (succeeded || ::access(output.c_str(), F_OK) == 0) {
        const tavrino::media::AssetRef asset = tavrino::media::systemMediaServices().openAsset(output);
        if (!asset->loadProperties().isReadable || asset->loadTracks(tavrino::media::MediaType::video).empty())
            __builtin_trap();
    }
    return 0;
}
