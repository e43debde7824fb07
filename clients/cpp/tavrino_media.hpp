// Header-only client for tavrino-media: runs the helper as a child process and reads or
// writes its frame stream. Needs C++20, POSIX and nlohmann/json (Debian:
// nlohmann-json3-dev); link nothing else.
//
//   tavrino_media::Decoder in("tavrino-media", "in.mp4");
//   tavrino_media::Encoder out("tavrino-media", "out.mp4", in.header(), {"--codec", "h264"});
//   std::vector<uint8_t> pixels(in.frameBytes());
//   while (auto frame = in.next(pixels)) {
//       /* work on pixels */
//       out.write(*frame, pixels);
//   }
//   in.finish();
//   nlohmann::json report = out.finish();
//
// Frame payloads travel between the pipe and the caller's own buffer; this file keeps
// no copy of them. Failures of the helper arrive as HelperError with the helper's own
// message, and so do a helper that cannot be started and output that cannot be used;
// failures of the pipes as std::system_error. An empty binary means the TAVRINO_BINARY
// environment variable, else tavrino-media on PATH.
#pragma once

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace tavrino_media {

/// The frame-stream revision this client speaks; `version()["stream"]` must equal it.
inline constexpr std::string_view protocol = "tavrino-media/1";

/// The helper ended in failure: `what()` is its message without the program-name
/// prefix; `exitStatus()` its exit status, or -1 when a signal (`signal()`) ended it.
/// A helper that could not be started has status 127 (not found) or 126 (not runnable),
/// as in a shell, and a message naming the program looked for.
class HelperError : public std::runtime_error {
public:
    HelperError(const std::string& message, int exitStatus, int signal)
        : std::runtime_error(message), exitStatus_(exitStatus), signal_(signal) {}
    int exitStatus() const { return exitStatus_; }
    int signal() const { return signal_; }

private:
    int exitStatus_;
    int signal_;
};

/// The helper to run: `binary` when given, else the TAVRINO_BINARY environment variable,
/// else tavrino-media, looked for on PATH.
inline std::string helperBinary(const std::string& binary = {}) {
    if (!binary.empty()) return binary;
    const char* named = std::getenv("TAVRINO_BINARY");
    return named && *named ? named : "tavrino-media";
}

/// The longest stream header line the protocol allows, line feed not counted.
inline constexpr size_t streamHeaderLimit = 65536;

/// The 16 bytes before every payload: little-endian, no padding.
struct FrameHeader {
    static constexpr size_t size = 16;
    int64_t pts = 0;       ///< presentation time in ticks of the header's "timescale"
    int32_t duration = 0;  ///< in the same ticks; 0 means the frame carries none
    uint32_t length = 0;   ///< payload bytes that follow

    std::array<uint8_t, size> bytes() const {
        std::array<uint8_t, size> out{};
        const auto put = [&out](size_t at, uint64_t value, size_t count) {
            for (size_t i = 0; i < count; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
        };
        put(0, static_cast<uint64_t>(pts), 8);
        put(8, static_cast<uint32_t>(duration), 4);
        put(12, length, 4);
        return out;
    }

    static FrameHeader parse(const uint8_t* in) {
        const auto get = [in](size_t at, size_t count) {
            uint64_t value = 0;
            for (size_t i = 0; i < count; ++i) value |= uint64_t{in[at + i]} << (8 * i);
            return value;
        };
        return {static_cast<int64_t>(get(0, 8)), static_cast<int32_t>(static_cast<uint32_t>(get(8, 4))),
                static_cast<uint32_t>(get(12, 4))};
    }
};

/// One plane of a payload: `rows` rows of exactly `rowBytes` bytes.
struct Plane {
    size_t rowBytes = 0;
    size_t rows = 0;
};

/// One frame format: bytes per sample and, per plane, the samples side by side at each
/// position and the subsampling shifts across and down (docs/protocol.md).
struct FrameFormat {
    std::string_view name;
    size_t bytesPerSample;
    std::vector<std::array<size_t, 3>> planes;  // {samples, shift across, shift down}
};

inline const FrameFormat& frameFormat(std::string_view format) {
    static const std::array<size_t, 3> full{1, 0, 0}, half{1, 1, 0}, quarter{1, 1, 1};
    static const std::vector<FrameFormat> formats = {
        {"nv12", 1, {full, {2, 1, 1}}},        {"p010le", 2, {full, {2, 1, 1}}},
        {"rgb24", 1, {{3, 0, 0}}},             {"bgr24", 1, {{3, 0, 0}}},
        {"rgba", 1, {{4, 0, 0}}},              {"bgra", 1, {{4, 0, 0}}},
        {"rgb48le", 2, {{3, 0, 0}}},           {"gray", 1, {full}},
        {"yuv420p", 1, {full, quarter, quarter}}, {"yuv422p", 1, {full, half, half}},
        {"yuv444p", 1, {full, full, full}},    {"yuv420p10le", 2, {full, quarter, quarter}},
        {"yuv422p10le", 2, {full, half, half}}, {"yuv444p10le", 2, {full, full, full}},
        {"gbrpf32le", 4, {full, full, full}},
    };
    for (const FrameFormat& candidate : formats)
        if (candidate.name == format) return candidate;
    throw std::invalid_argument("unknown frame format " + std::string(format));
}

inline size_t bytesPerSample(std::string_view format) { return frameFormat(format).bytesPerSample; }

/// The planes of `format` in stream order (nv12/p010le: luma, then interleaved Cb/Cr);
/// odd sizes round subsampled planes up.
inline std::vector<Plane> planes(size_t width, size_t height, std::string_view format) {
    const FrameFormat& layout = frameFormat(format);
    std::vector<Plane> result;
    for (const auto& [samples, across, down] : layout.planes) {
        const size_t columns = (width + (size_t{1} << across) - 1) >> across;
        const size_t rows = (height + (size_t{1} << down) - 1) >> down;
        result.push_back({columns * samples * layout.bytesPerSample, rows});
    }
    return result;
}

inline size_t payloadSize(size_t width, size_t height, std::string_view format) {
    size_t total = 0;
    for (const Plane& plane : planes(width, height, format)) total += plane.rowBytes * plane.rows;
    return total;
}

/// Payload size for a stream header (defaults as `encode` applies them).
inline size_t payloadSize(const nlohmann::json& header) {
    return payloadSize(header.at("width").get<size_t>(), header.at("height").get<size_t>(),
                       header.value("format", std::string("nv12")));
}

/// An owned file descriptor.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

/// Reads until `count` bytes are in or the pipe ends; returns how many arrived.
inline size_t readFull(int fd, void* buffer, size_t count) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    size_t got = 0;
    while (got < count) {
        const ssize_t n = ::read(fd, bytes + got, count - got);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            throw std::system_error(errno, std::generic_category(), "read");
        }
    }
    return got;
}

/// Writes all of `count` bytes. A reader that has gone away gives std::system_error with
/// EPIPE rather than killing the calling process: SIGPIPE is held back in this thread
/// for the write and a signal it raised is taken off again.
inline void writeFull(int fd, const void* buffer, size_t count) {
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    sigset_t pendingBefore;
    sigpending(&pendingBefore);
    const bool alreadyPending = sigismember(&pendingBefore, SIGPIPE) == 1;
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);

    const auto* bytes = static_cast<const uint8_t*>(buffer);
    size_t done = 0;
    int failure = 0;
    while (done < count) {
        const ssize_t n = ::write(fd, bytes + done, count - done);
        if (n >= 0) {
            done += static_cast<size_t>(n);
        } else if (errno != EINTR) {
            failure = errno;
            break;
        }
    }
    if (failure == EPIPE && !alreadyPending) {
        const timespec noWait{};
        while (sigtimedwait(&pipeOnly, nullptr, &noWait) == -1 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (failure != 0) throw std::system_error(failure, std::generic_category(), "write");
}

/// Reads a frame stream from a descriptor: the header line, then frames into the
/// caller's buffer.
class FrameReader {
public:
    /// Every header it cannot use (too long, not UTF-8 or JSON, no object, another
    /// revision, no size or an unknown format for video) is a std::runtime_error.
    explicit FrameReader(int fd) : fd_(fd) {
        // Byte by byte, so that nothing after the line feed is taken from the pipe.
        std::string line;
        char byte = 0;
        while (readFull(fd_, &byte, 1) == 1 && byte != '\n') {
            if (line.size() == streamHeaderLimit)
                throw std::runtime_error("the stream header is longer than " + std::to_string(streamHeaderLimit) +
                                         " bytes");
            line += byte;
        }
        if (line.empty()) throw std::runtime_error("no stream header");
        const std::string shown = line.substr(0, 80);
        try {
            header_ = nlohmann::json::parse(line);
        } catch (const nlohmann::json::exception&) {
            // nlohmann checks UTF-8 as it reads, so bytes that are not UTF-8 end here too.
            throw std::runtime_error("the stream header is not JSON (or not UTF-8): " + shown);
        }
        if (!header_.is_object()) throw std::runtime_error("the stream header is not a JSON object: " + shown);
        if (header_.value("stream", std::string()) != protocol)
            throw std::runtime_error("unexpected stream revision in " + shown);
        if (header_.value("video", false)) {
            try {
                frameBytes_ = payloadSize(header_);
            } catch (const std::exception& error) {
                throw std::runtime_error("the stream header gives no usable frame size and format (" +
                                         std::string(error.what()) + "): " + shown);
            }
        }
    }

    const nlohmann::json& header() const { return header_; }
    /// Payload bytes of every frame (0 for a stream without video).
    size_t frameBytes() const { return frameBytes_; }

    /// Reads the next frame's payload into `payload`, which must hold exactly
    /// `frameBytes()` bytes. None at the clean end of the stream.
    std::optional<FrameHeader> next(std::span<uint8_t> payload) {
        std::array<uint8_t, FrameHeader::size> head{};
        const size_t got = readFull(fd_, head.data(), head.size());
        if (got == 0) return std::nullopt;
        if (got < head.size()) throw std::runtime_error("truncated frame header");
        const FrameHeader frame = FrameHeader::parse(head.data());
        if (frame.length != frameBytes_)
            throw std::runtime_error("frame of " + std::to_string(frame.length) + " bytes, expected " +
                                     std::to_string(frameBytes_));
        if (payload.size() != frame.length)
            throw std::invalid_argument("the buffer holds " + std::to_string(payload.size()) + " bytes, frames " +
                                        std::to_string(frame.length));
        if (readFull(fd_, payload.data(), payload.size()) != payload.size())
            throw std::runtime_error("truncated frame");
        return frame;
    }

private:
    int fd_;
    nlohmann::json header_;
    size_t frameBytes_ = 0;
};

/// Writes a frame stream to a descriptor: the header line at once, then frames.
class FrameWriter {
public:
    FrameWriter(int fd, const nlohmann::json& header) : fd_(fd), frameBytes_(payloadSize(header)) {
        const std::string line = header.dump() + "\n";
        writeFull(fd_, line.data(), line.size());
    }

    size_t frameBytes() const { return frameBytes_; }

    /// Sends one frame; the header's length is set from the payload.
    void write(FrameHeader frame, std::span<const uint8_t> payload) {
        if (payload.size() != frameBytes_)
            throw std::invalid_argument("payload of " + std::to_string(payload.size()) + " bytes, frames need " +
                                        std::to_string(frameBytes_));
        frame.length = static_cast<uint32_t>(payload.size());
        const auto head = frame.bytes();
        writeFull(fd_, head.data(), head.size());
        writeFull(fd_, payload.data(), payload.size());
    }

private:
    int fd_;
    size_t frameBytes_;
};

/// A child process with pipes to its standard input and output (each optional) and
/// always to its standard error. The destructor closes the pipes, stops a child still
/// running and waits for it, so no child is ever left behind.
class Child {
public:
    Child(const std::vector<std::string>& argv, bool pipeIn, bool pipeOut) {
        Fd inRead, inWrite, outRead, outWrite, errRead, errWrite;
        makePipe(errRead, errWrite);
        if (pipeIn) makePipe(inRead, inWrite);
        if (pipeOut) makePipe(outRead, outWrite);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (pipeIn)
            posix_spawn_file_actions_adddup2(&actions, inRead.get(), 0);
        else
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        if (pipeOut)
            posix_spawn_file_actions_adddup2(&actions, outWrite.get(), 1);
        else
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, errWrite.get(), 2);

        // The child starts with SIGPIPE at its default action and nothing blocked, even
        // if this process ignores or blocks it: the helper relies on that to end when
        // its reader goes away.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none, pipeOnly;
        sigemptyset(&none);
        sigemptyset(&pipeOnly);
        sigaddset(&pipeOnly, SIGPIPE);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &pipeOnly);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        const int status = posix_spawnp(&pid_, args[0], &actions, &attributes, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        if (status != 0) {
            waited_ = true;
            const std::string where =
                argv[0].find('/') == std::string::npos ? argv[0] + " (looked for on PATH)" : argv[0];
            throw HelperError("cannot run the helper " + where + ": " + std::strerror(status) +
                                  "; pass its path as the binary argument, set TAVRINO_BINARY, or put the folder "
                                  "that holds tavrino-media on PATH",
                              status == ENOENT ? 127 : 126, 0);
        }

        in_ = std::move(inWrite);
        out_ = std::move(outRead);
        err_ = std::move(errRead);
    }

    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    ~Child() {
        if (waited_) return;
        in_.reset();
        out_.reset();
        if (!exited()) ::kill(pid_, SIGTERM);
        try {
            wait();
        } catch (...) {
        }
    }

    int in() const { return in_.get(); }
    int out() const { return out_.get(); }
    void closeIn() { in_.reset(); }
    void closeOut() { out_.reset(); }

    /// Everything the child wrote to standard output, until it closes it.
    std::string readAllOut() {
        std::string text;
        char buffer[4096];
        while (size_t n = readFull(out_.get(), buffer, sizeof buffer)) text.append(buffer, n);
        return text;
    }

    /// Waits for the child and returns its wait status; its standard error is then in
    /// `errorText()`.
    int wait() {
        // The helper writes at most one line there, far below a pipe's capacity, so
        // reading it to the end before waiting cannot block on a full pipe. It is read
        // even when a check on the way has reaped the child already.
        if (err_) {
            char buffer[4096];
            while (size_t n = readFull(err_.get(), buffer, sizeof buffer)) error_.append(buffer, n);
            err_.reset();
        }
        if (waited_) return status_;
        while (::waitpid(pid_, &status_, 0) == -1) {
            if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "waitpid");
        }
        waited_ = true;
        return status_;
    }

    const std::string& errorText() const { return error_; }

    /// The child's own line on standard error, without the program-name prefix.
    std::string ownWords() const {
        std::string message = error_;
        while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
        constexpr std::string_view prefix = "tavrino-media: ";
        if (message.starts_with(prefix)) message.erase(0, prefix.size());
        return message;
    }

    /// For output that cannot be used: stops the child, waits for it, and gives the
    /// error to throw, in its own words where it left any, else `description`.
    HelperError unusable(const std::string& description) {
        closeOut();
        if (!waited_ && !exited()) ::kill(pid_, SIGKILL);
        const int status = wait();
        const std::string words = ownWords();
        return HelperError(words.empty() ? description : words, WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                           WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    }

    /// Asks a child that is still running to stop (SIGTERM); `wait` then reaps it.
    void stop() {
        if (!waited_ && !exited()) ::kill(pid_, SIGTERM);
    }

    /// The helper's failure as an exception, or nothing after exit status 0.
    std::optional<HelperError> failure() {
        const int status = wait();
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
        std::string message = ownWords();
        if (WIFSIGNALED(status)) {
            if (message.empty()) message = "tavrino-media ended by signal " + std::to_string(WTERMSIG(status));
            return HelperError(message, -1, WTERMSIG(status));
        }
        if (message.empty()) message = "tavrino-media ended with status " + std::to_string(WEXITSTATUS(status));
        return HelperError(message, WEXITSTATUS(status), 0);
    }

private:
    static void makePipe(Fd& readEnd, Fd& writeEnd) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
        readEnd = Fd(fds[0]);
        writeEnd = Fd(fds[1]);
    }

    bool exited() {
        const pid_t done = ::waitpid(pid_, &status_, WNOHANG);
        if (done == pid_) waited_ = true;
        return done == pid_;
    }

    pid_t pid_ = -1;
    Fd in_, out_, err_;
    std::string error_;
    int status_ = 0;
    bool waited_ = false;
};

namespace detail {

// The one JSON object of a helper's answer; anything else is a HelperError in the
// helper's own words where it left any.
inline nlohmann::json jsonObject(const std::string& text, const std::string& what, const Child& child) {
    nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded() || !value.is_object()) {
        const std::string words = child.ownWords();
        throw HelperError(words.empty() ? "the helper's " + what + " is not a JSON object: " + text.substr(0, 80) : words,
                          0, 0);
    }
    return value;
}

inline nlohmann::json runForJson(std::vector<std::string> argv) {
    argv[0] = helperBinary(argv[0]);
    Child child(argv, false, true);
    const std::string out = child.readAllOut();
    if (auto error = child.failure()) throw *error;
    return jsonObject(out, "answer", child);
}

}  // namespace detail

/// The `version` answer.
inline nlohmann::json version(const std::string& binary) { return detail::runForJson({binary, "version"}); }

/// The probe report of a movie.
inline nlohmann::json probe(const std::string& binary, const std::string& path) {
    return detail::runForJson({binary, "probe", path});
}

/// Many movies probed by one helper process (`probe --each --null`, on all cores): one
/// JSON object per path, in the order given, from `next()` or a range-for loop. Each is
/// the probe report with a "path" member, or {"error": <the helper's message>, "path": ...}
/// for a path that could not be probed; one bad file does not end the loop. A path
/// holding a NUL byte raises std::invalid_argument at construction; a failure of the
/// helper itself (rather than of a file) raises HelperError from `next()`. Destroying the
/// object early stops the helper.
class ProbeMany {
public:
    ProbeMany(const std::string& binary, std::vector<std::string> paths)
        : paths_(checked(std::move(paths))), child_({helperBinary(binary), "probe", "--each", "--null"}, true, true) {
        // The paths go in on a thread of their own, so that a long list cannot fill the
        // helper's input while its answers fill the output.
        feeder_ = std::thread([this] {
            try {
                for (const std::string& path : paths_) writeFull(child_.in(), path.c_str(), path.size() + 1);
            } catch (const std::system_error&) {
                // The helper stopped taking paths; how it ended is reported by next().
            }
            child_.closeIn();
        });
    }
    ProbeMany(const ProbeMany&) = delete;
    ProbeMany& operator=(const ProbeMany&) = delete;
    ~ProbeMany() {
        if (feeder_.joinable()) {
            child_.closeOut();
            child_.stop();
            feeder_.join();
        }
    }

    /// The next path's object, or nothing once every path has had its own.
    std::optional<nlohmann::json> next() {
        std::string line;
        for (;;) {
            const size_t end = pending_.find('\n');
            if (end != std::string::npos) {
                line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                ++answered_;
                nlohmann::json answer = nlohmann::json::parse(line, nullptr, false);
                if (answer.is_discarded() || !answer.is_object()) {
                    // Once the helper is gone, the feeder's writes fail and it ends.
                    HelperError error = child_.unusable("the helper's line for a path is not a JSON object: " +
                                                        line.substr(0, 80));
                    if (feeder_.joinable()) feeder_.join();
                    throw error;
                }
                return answer;
            }
            char buffer[4096];
            const ssize_t n = ::read(child_.out(), buffer, sizeof buffer);
            if (n > 0) {
                pending_.append(buffer, size_t(n));
            } else if (n == 0) {
                break;
            } else if (errno != EINTR) {
                throw std::system_error(errno, std::generic_category(), "read");
            }
        }
        if (feeder_.joinable()) feeder_.join();
        // Status 1 with an answer for every path only says that some files failed, which
        // their objects tell.
        if (auto error = child_.failure(); error && (answered_ != paths_.size() || error->exitStatus() != 1)) throw *error;
        return std::nullopt;
    }

    struct Sentinel {};
    class Iterator {
    public:
        explicit Iterator(ProbeMany& batch) : batch_(&batch), current_(batch.next()) {}
        const nlohmann::json& operator*() const { return *current_; }
        Iterator& operator++() {
            current_ = batch_->next();
            return *this;
        }
        bool operator==(Sentinel) const { return !current_; }

    private:
        ProbeMany* batch_;
        std::optional<nlohmann::json> current_;
    };
    Iterator begin() { return Iterator(*this); }
    Sentinel end() { return {}; }

private:
    static std::vector<std::string> checked(std::vector<std::string> paths) {
        for (const std::string& path : paths)
            if (path.find('\0') != std::string::npos) throw std::invalid_argument("a path cannot hold a NUL byte");
        return paths;
    }

    std::vector<std::string> paths_;
    Child child_;
    std::thread feeder_;
    std::string pending_;
    size_t answered_ = 0;
};

/// A running `decode`: its header, then frames into the caller's buffer.
/// `options` are further decode arguments, e.g. {"--max-frames", "10"}.
class Decoder {
public:
    Decoder(const std::string& binary, const std::string& path, const std::vector<std::string>& options = {})
        : child_(arguments(binary, path, options), false, true) {
        try {
            reader_.emplace(child_.out());
        } catch (const std::exception& unusable) {
            // Without a usable header the helper has failed, or is no helper this client
            // can follow: it is stopped and waited for, and its own message says why
            // where it left one.
            throw child_.unusable(unusable.what());
        }
    }

    const nlohmann::json& header() const { return reader_->header(); }
    size_t frameBytes() const { return reader_->frameBytes(); }

    /// The next frame into `payload` (exactly `frameBytes()` bytes); none at the end of
    /// the stream, after which `finish` reports how the helper ended.
    std::optional<FrameHeader> next(std::span<uint8_t> payload) {
        if (done_ || !header().value("video", false)) return std::nullopt;
        try {
            auto frame = reader_->next(payload);
            if (!frame) done_ = true;
            return frame;
        } catch (const std::runtime_error&) {
            // A broken stream means the helper failed mid-way; prefer its message.
            child_.closeOut();
            if (auto error = child_.failure()) throw *error;
            throw;
        }
    }

    /// Stops reading and waits for the helper. A helper that the closed pipe stopped
    /// (SIGPIPE after the caller quit early) is not a failure; any other is raised.
    void finish() {
        const bool early = !done_;
        child_.closeOut();
        if (auto error = child_.failure()) {
            if (early && error->signal() == SIGPIPE) return;
            throw *error;
        }
    }

private:
    static std::vector<std::string> arguments(const std::string& binary, const std::string& path,
                                              const std::vector<std::string>& options) {
        std::vector<std::string> all{helperBinary(binary), "decode", path};
        all.insert(all.end(), options.begin(), options.end());
        return all;
    }

    Child child_;
    std::optional<FrameReader> reader_;
    bool done_ = false;
};

/// The moments `sample` asks pictures for: seconds on the movie's own timeline, in any
/// order and with repeats (`at`), or that many moments at the middles of equal parts of
/// the video (`spread`).
struct Moments {
    std::vector<double> times;
    size_t count = 0;

    static Moments at(std::vector<double> seconds) { return {std::move(seconds), 0}; }
    static Moments spread(size_t parts) { return {{}, parts}; }
};

/// One picture of a sample: its frame header and a payload of its own.
struct SampledFrame {
    FrameHeader frame;
    std::vector<uint8_t> payload;
};

/// What `sample` gives: the stream header and one frame per moment, in the order asked.
struct Sample {
    nlohmann::json header;
    std::vector<SampledFrame> frames;
};

/// The pictures shown at `moments` of the movie at `path`, from one helper run.
/// `options` are further decode arguments, e.g. {"--format", "rgb24", "--size",
/// "224x224"}, or {"--key-frames"} for the key frame at or before each moment. A moment
/// outside the video raises HelperError naming it; no moments give no frames and no run.
inline Sample sample(const std::string& binary, const std::string& path, const Moments& moments,
                     std::vector<std::string> options = {}) {
    if (moments.count > 0) {
        options.insert(options.end(), {"--sample", std::to_string(moments.count)});
    } else {
        if (moments.times.empty()) return {};
        std::string list;
        for (const double seconds : moments.times) {
            char text[32];
            // The shortest text that reads back as the same number.
            const auto written = std::to_chars(text, text + sizeof text, seconds);
            if (!list.empty()) list += ',';
            list.append(text, written.ptr);
        }
        options.insert(options.end(), {"--at", list});
    }
    Decoder in(binary, path, options);
    Sample out{in.header(), {}};
    std::vector<uint8_t> payload(in.frameBytes());
    while (auto frame = in.next(payload)) out.frames.push_back({*frame, payload});
    in.finish();
    return out;
}

/// A running `encode` fed through `write`. `finish` ends the stream and returns the
/// report; an Encoder destroyed without `finish` stops the helper (SIGTERM), which
/// finishes the movie with the frames it has taken. `options` must include the codec,
/// e.g. {"--codec", "h264"}.
class Encoder {
public:
    Encoder(const std::string& binary, const std::string& output, const nlohmann::json& header,
            const std::vector<std::string>& options)
        : child_(arguments(binary, output, options), true, true) {
        guard([&] { writer_.emplace(child_.in(), header); });
    }

    size_t frameBytes() const { return writer_->frameBytes(); }

    void write(const FrameHeader& frame, std::span<const uint8_t> payload) {
        guard([&] { writer_->write(frame, payload); });
    }

    nlohmann::json finish() {
        child_.closeIn();
        const std::string out = child_.readAllOut();
        if (auto error = child_.failure()) throw *error;
        return detail::jsonObject(out, "report", child_);
    }

private:
    static std::vector<std::string> arguments(const std::string& binary, const std::string& output,
                                              const std::vector<std::string>& options) {
        std::vector<std::string> all{helperBinary(binary), "encode", "--output", output};
        all.insert(all.end(), options.begin(), options.end());
        return all;
    }

    // A helper that stopped reading has failed; its message beats "broken pipe".
    template <typename Step>
    void guard(Step step) {
        try {
            step();
        } catch (const std::system_error& broken) {
            if (broken.code() != std::errc::broken_pipe) throw;
            child_.closeIn();
            child_.closeOut();
            if (auto error = child_.failure()) throw *error;
            throw;
        }
    }

    Child child_;
    std::optional<FrameWriter> writer_;
};

}  // namespace tavrino_media
