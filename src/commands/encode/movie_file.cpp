#include "commands/encode/movie_file.h"

#include <sys/stat.h>

#include <filesystem>

#include "base/system_calls.h"

namespace tavrino {

media::FileType containerFor(const std::string& path) {
    std::string extension = std::filesystem::path(path).extension().string();
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return extension == ".mov" ? media::FileType::quickTimeMovie : media::FileType::mpeg4;
}

void removeOldOutput(const std::string& path) {
    // Only a file or a link can be an earlier movie; a device or a pipe named as the
    // output (/dev/null, say) must survive, even for a caller allowed to remove it.
    struct stat status {};
    const SystemCalls& calls = systemCalls();
    if (calls.lstat(path.c_str(), &status) != 0) return;
    if (S_ISREG(status.st_mode) || S_ISLNK(status.st_mode)) static_cast<void>(calls.unlink(path.c_str()));
}

}  // namespace tavrino
