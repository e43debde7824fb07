#include "support/process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <stdexcept>

extern char** environ;

namespace tavrino::test {
namespace {

struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() {
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    }
    ~Pipe() {
        closeEnd(0);
        closeEnd(1);
    }
    void closeEnd(int end) {
        if (fds[end] >= 0) ::close(fds[end]);
        fds[end] = -1;
    }
};

}  // namespace

std::string helperBinary() { return TAVRINO_BINARY; }

ProcessResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& input, std::chrono::seconds timeout) {
    Pipe in, out, err;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.fds[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out.fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err.fds[1], 2);

    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    // The child must see the default SIGPIPE action even if the test runner ignores it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) throw std::runtime_error("cannot start " + program);
    in.closeEnd(0);
    out.closeEnd(1);
    err.closeEnd(1);

    // Writing to a child that has exited must not kill the test process.
    ::signal(SIGPIPE, SIG_IGN);
    ::fcntl(in.fds[1], F_SETFL, O_NONBLOCK);
    if (input.empty()) in.closeEnd(1);

    ProcessResult result;
    size_t fed = 0;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::array<char, 65536> chunk;
    while (out.fds[0] >= 0 || err.fds[0] >= 0) {
        std::array<pollfd, 3> polls{pollfd{out.fds[0], POLLIN, 0}, pollfd{err.fds[0], POLLIN, 0},
                                    pollfd{in.fds[1], POLLOUT, 0}};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            ::kill(pid, SIGKILL);
            break;
        }
        if (::poll(polls.data(), polls.size(), static_cast<int>(left.count())) < 0 && errno != EINTR) break;
        for (int stream = 0; stream < 2; ++stream) {
            if (!(polls[stream].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            Pipe& source = stream == 0 ? out : err;
            const ssize_t got = ::read(source.fds[0], chunk.data(), chunk.size());
            if (got > 0) {
                (stream == 0 ? result.out : result.err).append(chunk.data(), static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                source.closeEnd(0);
            }
        }
        if (polls[2].revents & (POLLOUT | POLLERR | POLLHUP)) {
            const ssize_t put = ::write(in.fds[1], input.data() + fed, input.size() - fed);
            if (put > 0) fed += static_cast<size_t>(put);
            if (put < 0 && errno != EAGAIN && errno != EINTR) fed = input.size();  // child closed stdin
            if (fed == input.size()) in.closeEnd(1);
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

ProcessResult runHelper(const std::vector<std::string>& arguments, const std::string& input,
                        std::chrono::seconds timeout) {
    return runProgram(helperBinary(), arguments, input, timeout);
}

}  // namespace tavrino::test
