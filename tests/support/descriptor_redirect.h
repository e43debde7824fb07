#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "support/temp_dir.h"

namespace tavrino::test {

/// Points `descriptor` of this process at a temporary file holding `contents` for the
/// lifetime of the object, then restores it. For code that reads standard input or
/// writes standard output directly.
class DescriptorRedirect {
public:
    DescriptorRedirect(int descriptor, const std::string& contents)
        : descriptor_(descriptor), file_(directory_.file("descriptor")) {
        writeFile(file_, contents);
        std::fflush(stdout);
        saved_ = ::dup(descriptor_);
        const int opened = ::open(file_.c_str(), O_RDWR);
        if (saved_ < 0 || opened < 0 || ::dup2(opened, descriptor_) < 0) {
            throw std::runtime_error("cannot redirect descriptor " + std::to_string(descriptor));
        }
        ::close(opened);
    }

    ~DescriptorRedirect() {
        std::fflush(stdout);
        ::dup2(saved_, descriptor_);
        ::close(saved_);
    }

    DescriptorRedirect(const DescriptorRedirect&) = delete;
    DescriptorRedirect& operator=(const DescriptorRedirect&) = delete;

    /// The file's current contents (what was written to the descriptor).
    std::string contents() const { return readFile(file_); }
    /// Bytes not yet read from the descriptor.
    off_t remaining() const {
        const off_t position = ::lseek(descriptor_, 0, SEEK_CUR);
        const off_t end = ::lseek(descriptor_, 0, SEEK_END);
        ::lseek(descriptor_, position, SEEK_SET);
        return end - position;
    }

private:
    int descriptor_;
    TempDir directory_;
    std::string file_;
    int saved_ = -1;
};

}  // namespace tavrino::test
