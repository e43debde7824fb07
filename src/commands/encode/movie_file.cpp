#include "commands/encode/movie_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "base/file_syncer.h"
#include "base/helper_error.h"
#include "base/system_calls.h"

namespace tavrino {
namespace {

// Attempts at a free name beside the output: a name left by a killed run whose process
// id has come round again is stepped over.
constexpr int nameAttempts = 100;

// Only a file or a link can be an earlier movie, which a new one may replace; a device
// or a pipe named as the output must be written to as it is, and survive.
bool isReplaceable(const std::string& path) {
    struct stat status {};
    if (systemCalls().lstat(path.c_str(), &status) != 0) return true;
    return S_ISREG(status.st_mode) || S_ISLNK(status.st_mode);
}

// The endings of the names beside the output; the longest decides how much room is left.
constexpr std::string_view writingEnding = ".part";
constexpr std::string_view finishingEnding = ".finishing";

// The longest name the output's folder takes (NAME_MAX where the system does not say).
size_t longestName(const std::filesystem::path& folder) {
    const long longest = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    return longest > 0 ? static_cast<size_t>(longest) : NAME_MAX;
}

// The names beside the output share this stem; each adds its own ending. The process id
// and the attempt keep it unique, so the output's own name is only a reminder, cut short
// (between characters) when the whole would be longer than the folder allows.
std::string besideStem(const std::string& path, int attempt) {
    const std::filesystem::path output(path);
    std::string mark(1, '.');
    mark += std::to_string(::getpid());
    if (attempt > 0) {
        mark += '-';
        mark += std::to_string(attempt);
    }
    std::string base = output.filename().string();
    const size_t fixed = 1 + mark.size() + std::max(writingEnding.size(), finishingEnding.size());
    const size_t longest = longestName(output.parent_path());
    const size_t room = longest > fixed ? longest - fixed : 0;
    if (base.size() > room) {
        size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
        base.resize(cut);
    }
    return (output.parent_path() / ("." + base + mark)).string();
}

bool isFree(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) != 0 && errno == ENOENT;
}

}  // namespace

media::FileType containerFor(const std::string& path) {
    std::string extension = std::filesystem::path(path).extension().string();
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (extension == ".mov") return media::FileType::quickTimeMovie;
    if (extension == ".mkv") return media::FileType::matroska;
    if (extension == ".webm") return media::FileType::webm;
    return media::FileType::mpeg4;
}

PendingOutput::PendingOutput(std::string path) : path_(std::move(path)), writing_(path_) {
    if (!isReplaceable(path_)) return;
    int error = EEXIST;
    for (int attempt = 0; attempt < nameAttempts && error == EEXIST; ++attempt) {
        const std::string stem = besideStem(path_, attempt);
        const std::string candidate = stem + std::string(writingEnding);
        // Made here, exclusively, so that nothing already standing at the name (a link
        // planted in a shared folder) is written through.
        const int descriptor = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor >= 0) {
            ::close(descriptor);
            // The finishing name, left by a killed run, is stepped over the same way.
            if (!isFree(stem + std::string(finishingEnding))) {
                static_cast<void>(systemCalls().unlink(candidate.c_str()));
                continue;
            }
            writing_ = candidate;
            finishing_ = stem + std::string(finishingEnding);
            pending_ = true;
            // The name is the folder's, which reaches the disk on its own schedule: synced
            // now, the fragments synced later cannot be left nameless by a power cut. A
            // folder the system cannot sync costs that promise, not the movie.
            static_cast<void>(syncFolderOf(candidate));
            return;
        }
        error = errno;
    }
    throw HelperError("cannot start writing " + path_ + ": " + std::strerror(error));
}

PendingOutput::~PendingOutput() {
    if (pending_) static_cast<void>(systemCalls().unlink(writing_.c_str()));
}

bool PendingOutput::holdsNothing() const {
    struct stat status {};
    return pending_ && ::stat(writing_.c_str(), &status) == 0 && status.st_size == 0;
}

void PendingOutput::replace() {
    if (!pending_) return;
    pending_ = false;
    // The new movie stays where it is when it cannot be moved: it is the user's work.
    if (std::rename(writing_.c_str(), path_.c_str()) != 0) {
        const int error = errno;
        throw HelperError("cannot put the movie " + writing_ + " at " + path_ + ": " + std::strerror(error));
    }
    // So that after a power cut the output is the new movie, as the run reported.
    static_cast<void>(syncFolderOf(path_));
}

}  // namespace tavrino
