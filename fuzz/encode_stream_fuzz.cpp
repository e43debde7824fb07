// `encode` end to end, in process, through the real FFmpeg writer: a frame stream on
// standard input (through the system-call seam, in pieces the input chooses) and, when
// the input asks for sound, a WAV file made of part of the input. The movie goes to a
// scratch folder. Only success and the helper's or the platform's reported errors may
// come out, and a movie that encode reported as written must open and probe again.
//
// Input layout: byte 0 picks the options (bit 0 HEVC, bit 1 QuickTime, bit 2 sound,
// bits 3-7 the largest piece per read, 0 for any size); bytes 1-2 give the WAV's length
// (little-endian); then the WAV bytes; the rest is standard input.

#include <unistd.h>

#include <algorithm>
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
#include "commands/inspect/probe.h"
#include "media/media_services.h"
#include "media/platform_error.h"

namespace {

struct Input {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t at = 0;
    size_t piece = 0;
};
Input input;
bool reported = false;  // encode wrote its one-line report on standard output

ssize_t fuzzRead(int descriptor, void* buffer, size_t count) {
    if (descriptor != 0) return ::read(descriptor, buffer, count);
    size_t n = std::min(count, input.size - input.at);
    if (input.piece != 0) n = std::min(n, input.piece);
    std::memcpy(buffer, input.data + input.at, n);
    input.at += n;
    return static_cast<ssize_t>(n);
}

ssize_t swallowStdout(int descriptor, const void* buffer, size_t count) {
    if (descriptor != 1) return ::write(descriptor, buffer, count);
    reported = true;
    return static_cast<ssize_t>(count);
}

const tavrino::SystemCalls fuzzCalls{fuzzRead, swallowStdout};

/// One scratch folder per process, so that parallel jobs do not share files.
const std::string& scratch() {
    static const std::string folder = [] {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/tavrino-encode-fuzz-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        return pattern;
    }();
    return folder;
}

/// Empties and removes the scratch folder when the fuzzer ends normally. It keeps its own
/// copy of the name: statics made after it are gone by the time it runs.
struct ScratchCleanup {
    std::string folder = scratch();
    ~ScratchCleanup() {
        for (const char* name : {"/out.mp4", "/out.mov", "/sound.wav"}) ::unlink((folder + name).c_str());
        ::rmdir(folder.c_str());
    }
};

bool writeFile(const std::string& path, const uint8_t* data, size_t size) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tavrino::buildConstants();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ScratchCleanup cleanup;
    if (size < 3) return 0;
    const uint8_t options = data[0];
    const size_t wavBytes = std::min<size_t>(size - 3, size_t(data[1]) | size_t(data[2]) << 8);
    const std::string output = scratch() + ((options & 2) != 0 ? "/out.mov" : "/out.mp4");
    const std::string wav = scratch() + "/sound.wav";

    std::vector<std::string> words = {"--output", output, "--codec", (options & 1) != 0 ? "hevc" : "h264"};
    if ((options & 4) != 0) {
        if (!writeFile(wav, data + 3, wavBytes)) return 0;
        words.insert(words.end(), {"--audio", wav});
    }
    input = Input{data + 3 + wavBytes, size - 3 - wavBytes, 0, size_t(options >> 3)};
    reported = false;

    tavrino::ScopedSystemCalls calls(fuzzCalls);
    auto& services = tavrino::media::systemMediaServices();
    bool succeeded = false;
    try {
        tavrino::encode(tavrino::Arguments::parse(words), services);
        succeeded = true;
    } catch (const tavrino::HelperError&) {
    } catch (const tavrino::media::PlatformError&) {
    } catch (const nlohmann::json::exception&) {
        // The header line's own parse errors, reported in the reader's words.
    }
    // The report is written exactly when the movie was finished.
    if (succeeded != reported) __builtin_trap();
    if (succeeded) {
        try {
            tavrino::probe(tavrino::Arguments::parse({output}), services);
        } catch (...) {
            __builtin_trap();  // encode said it wrote a movie that cannot be read back
        }
    }
    ::unlink(output.c_str());
    return 0;
}
