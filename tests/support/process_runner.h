#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace tavrino::test {

struct ProcessResult {
    std::string out;      // everything the child wrote to stdout
    std::string err;      // everything the child wrote to stderr
    int status = -1;      // exit status, or -1 when it ended by a signal
    int signal = 0;       // the terminating signal, or 0
    bool timedOut = false;
};

/// Path of the built helper binary.
std::string helperBinary();

/// Runs `program` with `arguments` (no shell), feeds `input` to its stdin (then closes
/// it), and collects stdout and stderr. A child still running after `timeout` is killed
/// and reported with `timedOut`.
ProcessResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& input = {},
                         std::chrono::seconds timeout = std::chrono::seconds(120));

/// A child started with pipes on its standard input, output and error, for tests that
/// act on it while it runs: feed part of a stream, wait until it has been taken, send a
/// signal. The destructor kills and reaps a child that is still running.
class RunningProcess {
public:
    RunningProcess(const std::string& program, const std::vector<std::string>& arguments);
    ~RunningProcess();
    RunningProcess(const RunningProcess&) = delete;
    RunningProcess& operator=(const RunningProcess&) = delete;

    /// Writes all of `bytes` to the child's standard input; false when the child has
    /// stopped reading it.
    bool write(const std::string& bytes);
    /// Waits until the child has read everything written to its standard input so far;
    /// false when `timeout` passes first.
    bool waitUntilInputTaken(std::chrono::seconds timeout);
    /// Waits until at least `bytes` bytes of the child's standard output are waiting to be
    /// read; false when `timeout` passes first.
    bool waitForOutput(size_t bytes, std::chrono::seconds timeout);
    /// Bytes of the child's standard output waiting to be read.
    size_t outputBacklog() const;
    void signal(int number);
    /// Waits until the child has ended, without reading its output (so a child blocked
    /// on a full pipe stays blocked) and without reaping it; false when `timeout`
    /// passes first.
    bool waitForExit(std::chrono::seconds timeout);
    void closeInput();
    /// Writes `input` to standard input and closes it, collects standard output and error
    /// until the child ends (killed and reported with `timedOut` after `timeout`) and
    /// reaps it.
    ProcessResult finish(std::chrono::seconds timeout = std::chrono::seconds(120), const std::string& input = {});

private:
    int pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    int err_ = -1;
};

/// The frame stream of `decode <path> <extra...>` run through the helper binary; throws
/// std::runtime_error with the helper's stderr when it fails.
std::string decodedStream(const std::string& path, const std::vector<std::string>& extra = {});

/// Runs `decode <words...>` through the helper binary, its result whatever it is.
ProcessResult runDecode(const std::vector<std::string>& words,
                        std::chrono::seconds timeout = std::chrono::seconds(60));

/// Runs the helper binary with `arguments`.
ProcessResult runHelper(const std::vector<std::string>& arguments, const std::string& input = {},
                        std::chrono::seconds timeout = std::chrono::seconds(120));

}  // namespace tavrino::test
