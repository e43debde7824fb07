/*
 * Chooses the container from the output path's extension and clears an old file from that path.
 */
#include "encode/movie_file.h"

#include <unistd.h>

#include <filesystem>

namespace tavrino {

platform::FileType containerFor(const std::string& path) {
    std::string extension = std::filesystem::path(path).extension().string();
    // Folds ASCII letters only, whatever the locale, so ".MOV" also selects QuickTime.
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return extension == ".mov" ? platform::FileType::quickTimeMovie : platform::FileType::mpeg4;
}

// The result is dropped, so a path with no file is not an error.
void removeOldOutput(const std::string& path) { static_cast<void>(::unlink(path.c_str())); }

}  // namespace tavrino
