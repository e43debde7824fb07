/*
 * Starts a child process with pipes on its three standard streams and lets a test drive it while
 * it runs. The constructor spawns the child and keeps the parent's pipe ends; the waiting methods
 * look only at pipe backlogs or the exit state, so they take nothing from the output. A call to
 * finish comes last: it feeds its input, gathers both outputs, reaps the child and clears pid_.
 * The free run functions wrap construction and finish into one call.
 */
#include "support/process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tavrino::test {
namespace {

struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() {
        // Close-on-exec keeps the parent's ends out of the child. If the child inherited the write
        // end of its own standard input, it would not see end of file there. The copies that dup2
        // makes on 0, 1 and 2 do not carry the flag.
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    }
    ~Pipe() {
        closeEnd(0);
        closeEnd(1);
    }
    void closeEnd(int end) {
        if (fds[end] >= 0) ::close(fds[end]);
        // The -1 makes a second close harmless, so the destructor can follow an earlier closeEnd.
        fds[end] = -1;
    }
};

}  // namespace

std::string helperBinary() { return TAVRINO_BINARY; }

ProcessResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& input, std::chrono::seconds timeout) {
    RunningProcess child(program, arguments);
    return child.finish(timeout, input);
}

namespace {

// Bytes waiting unread in the pipe behind `descriptor` (either end), or -1.
int pipeBacklog(int descriptor) {
    int waiting = 0;
    return ::ioctl(descriptor, FIONREAD, &waiting) == 0 ? waiting : -1;
}

// Polls `condition` every few milliseconds until it holds or `timeout` passes.
template <typename Condition>
bool waitFor(Condition condition, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the clock, so it gets one check even with a zero timeout.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace

RunningProcess::RunningProcess(const std::string& program, const std::vector<std::string>& arguments) {
    Pipe in, out, err;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.fds[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out.fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err.fds[1], 2);
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // These pointers refer into the strings of words, which must stay unchanged until the spawn.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    // The child must see the default actions even if the test runner ignores or
    // catches these signals.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int each : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, each);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // A throw here leaves the members unset; the Pipe destructors close all six descriptors.
    if (spawned != 0) throw std::runtime_error("cannot start " + program);
    // Writing to a child that has exited must not kill the test process.
    ::signal(SIGPIPE, SIG_IGN);
    pid_ = pid;
    // Each swap puts -1 into the Pipe, whose destructor then closes just the child's end. The
    // parent must drop its copies of the output write ends, or finish would not reach end of file.
    std::swap(in_, in.fds[1]);
    std::swap(out_, out.fds[0]);
    std::swap(err_, err.fds[0]);
}

RunningProcess::~RunningProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        // Waiting is repeated when a signal interrupts it, so that no zombie is left behind.
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    for (const int descriptor : {in_, out_, err_})
        if (descriptor >= 0) ::close(descriptor);
}

bool RunningProcess::write(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // The descriptor is blocking until finish changes it, so this waits while the pipe is full
        // and continues after a partial write.
        const ssize_t put = ::write(in_, bytes.data() + done, bytes.size() - done);
        if (put > 0) {
            done += static_cast<size_t>(put);
        } else if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

bool RunningProcess::waitUntilInputTaken(std::chrono::seconds timeout) {
    return waitFor([&] { return pipeBacklog(in_) == 0; }, timeout);
}

bool RunningProcess::waitForOutput(size_t bytes, std::chrono::seconds timeout) {
    // Nothing is read while waiting, so a count above the pipe's capacity can only time out.
    return waitFor([&] { return pipeBacklog(out_) >= static_cast<int>(bytes); }, timeout);
}

size_t RunningProcess::outputBacklog() const { return static_cast<size_t>(std::max(pipeBacklog(out_), 0)); }

void RunningProcess::signal(int number) { ::kill(pid_, number); }

bool RunningProcess::waitForExit(std::chrono::seconds timeout) {
    return waitFor(
        [&] {
            // The zeroed info matters: with WNOHANG, waitid also returns 0 while the child is
            // still running, and si_pid then stays 0 instead of matching pid_.
            siginfo_t info{};
            // WNOWAIT leaves the child to be reaped by finish.
            return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                   info.si_pid == pid_;
        },
        timeout);
}

void RunningProcess::closeInput() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
}

ProcessResult RunningProcess::finish(std::chrono::seconds timeout, const std::string& input) {
    if (input.empty()) closeInput();
    // Non-blocking writes take what fits. A blocking write could hang for good while the child,
    // stuck on a full output pipe, waits for this loop to read.
    if (in_ >= 0) ::fcntl(in_, F_SETFL, O_NONBLOCK);
    size_t fed = 0;
    ProcessResult result;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::array<char, 65536> chunk;
    while (out_ >= 0 || err_ >= 0) {
        // The set is rebuilt on each pass because descriptors close along the way; poll skips
        // entries that are -1.
        std::array<pollfd, 3> polls{pollfd{out_, POLLIN, 0}, pollfd{err_, POLLIN, 0}, pollfd{in_, POLLOUT, 0}};
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            ::kill(pid_, SIGKILL);
            break;
        }
        // After an interruption revents are still zero, so the pass does nothing and the time left
        // is worked out again.
        if (::poll(polls.data(), polls.size(), static_cast<int>(left.count())) < 0 && errno != EINTR) break;
        for (int stream = 0; stream < 2; ++stream) {
            // A closed write end may report POLLHUP without POLLIN. The read then returns 0, which
            // closes the descriptor and lets the loop end.
            if (!(polls[stream].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            int& source = stream == 0 ? out_ : err_;
            const ssize_t got = ::read(source, chunk.data(), chunk.size());
            if (got > 0) {
                (stream == 0 ? result.out : result.err).append(chunk.data(), static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(source);
                source = -1;
            }
        }
        if (polls[2].revents & (POLLOUT | POLLERR | POLLHUP)) {
            const ssize_t put = ::write(in_, input.data() + fed, input.size() - fed);
            // If the pipe takes 65536 of 100000 bytes, fed becomes 65536 and the next write offers
            // the remaining 34464.
            if (put > 0) fed += static_cast<size_t>(put);
            if (put < 0 && errno != EAGAIN && errno != EINTR) fed = input.size();  // the child closed stdin
            if (fed == input.size()) closeInput();
        }
    }
    closeInput();
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // The process number may be reused once reaped, so the destructor must no longer kill it.
    pid_ = -1;
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

ProcessResult runHelper(const std::vector<std::string>& arguments, const std::string& input,
                        std::chrono::seconds timeout) {
    return runProgram(helperBinary(), arguments, input, timeout);
}

ProcessResult runDecode(const std::vector<std::string>& words, std::chrono::seconds timeout) {
    std::vector<std::string> arguments = {"decode"};
    arguments.insert(arguments.end(), words.begin(), words.end());
    return runHelper(arguments, {}, timeout);
}

std::string decodedStream(const std::string& path, const std::vector<std::string>& extra) {
    std::vector<std::string> arguments = {"decode", path};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    const ProcessResult result = runHelper(arguments, {}, std::chrono::seconds(120));
    // A child ended by a signal keeps status -1, so a timeout throws here too.
    if (result.status != 0) throw std::runtime_error("decode failed: " + result.err);
    return result.out;
}

}  // namespace tavrino::test
