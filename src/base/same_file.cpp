/*
 * Compares the file identity behind two paths and throws when they match.
 */
#include "base/same_file.h"

#include <sys/stat.h>

#include "base/helper_error.h"

namespace tavrino {

void refuseOverwritingInput(const std::string& output, const std::string& input) {
    struct stat written {};
    struct stat read {};
    if (::stat(output.c_str(), &written) != 0 || ::stat(input.c_str(), &read) != 0) return;
    // Inode numbers repeat across file systems, so the device must match too.
    if (written.st_dev == read.st_dev && written.st_ino == read.st_ino)
        throw HelperError("cannot write " + output + ": it is the same file as the input " + input);
}

}  // namespace tavrino
