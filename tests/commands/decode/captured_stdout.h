#pragma once

#include <stdio.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace tavrino::test {

/// Sends descriptor 1 to an anonymous temporary file from construction until `finish`
/// (or destruction), so that code writing to standard output with `write` can be run
/// in-process. Assertions must not run while it is active: their text would land in
/// the capture.
class CapturedStdout {
public:
    CapturedStdout() {
        std::fflush(stdout);
        file_ = std::tmpfile();
        saved_ = ::dup(1);
        if (file_ == nullptr || saved_ < 0 || ::dup2(::fileno(file_), 1) < 0)
            throw std::runtime_error("cannot capture standard output");
    }
    ~CapturedStdout() {
        restore();
        if (file_ != nullptr) std::fclose(file_);
    }
    CapturedStdout(const CapturedStdout&) = delete;
    CapturedStdout& operator=(const CapturedStdout&) = delete;

    /// Puts standard output back and returns everything written to it meanwhile.
    std::string finish() {
        restore();
        std::string bytes;
        std::rewind(file_);
        char buffer[65536];
        for (size_t count; (count = std::fread(buffer, 1, sizeof buffer, file_)) > 0;) bytes.append(buffer, count);
        return bytes;
    }

private:
    void restore() {
        if (saved_ < 0) return;
        ::dup2(saved_, 1);
        ::close(saved_);
        saved_ = -1;
    }

    FILE* file_ = nullptr;
    int saved_ = -1;
};

}  // namespace tavrino::test
