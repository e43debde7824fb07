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

/// Runs the helper binary with `arguments`.
ProcessResult runHelper(const std::vector<std::string>& arguments, const std::string& input = {},
                        std::chrono::seconds timeout = std::chrono::seconds(120));

}  // namespace tavrino::test
