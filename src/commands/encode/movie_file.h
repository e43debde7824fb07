#pragma once

#include <string>

#include "media/movie_writer.h"

namespace tavrino {

/// By the path's extension in any case: QuickTime for "mov", Matroska for "mkv", WebM
/// for "webm", MPEG-4 for every other extension and for none.
media::FileType containerFor(const std::string& path);

/// The file a new movie is written to until it may take the output path's place, so
/// that a run which fails before its first frame leaves an earlier movie at that path
/// exactly as it was.
///
/// When the path holds a regular file, a link or nothing, the movie is written to a new
/// hidden file beside it (".<name>.<process id>.part", made here with the caller's
/// umask); `replace` renames it over the path in one step, and destroying the object
/// without `replace` removes it. Anything else at the path (a device such as /dev/null,
/// a pipe, a directory) is written to in place, and neither call touches it.
///
/// Beside the file being written, a second name is kept free for the finishing step
/// (".<name>.<process id>.finishing"): the writer makes the finished movie there and
/// moves it over the file being written.
///
/// When those names would be longer than the folder allows, the output's name in them is
/// cut short: any output name the system takes can be written.
class PendingOutput {
public:
    /// Raises HelperError "cannot start writing <path>: <reason>" when the file beside
    /// the path cannot be made.
    explicit PendingOutput(std::string path);
    ~PendingOutput();
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;

    /// Where the writer writes.
    const std::string& writingPath() const { return writing_; }
    /// True when the file beside the output was left empty: the writer had not
    /// completed the first part of the movie when it stopped (a full disk).
    bool holdsNothing() const;
    /// The free name beside it for the finishing step; empty when writing in place.
    const std::string& finishingPath() const { return finishing_; }
    /// Puts the new movie at the output path; raises HelperError "cannot put the movie
    /// <writing path> at <path>: <reason>" when it cannot be moved there, and leaves it
    /// where it is. Later calls do nothing.
    void replace();

private:
    std::string path_;
    std::string writing_;
    std::string finishing_;
    bool pending_ = false;
};

}  // namespace tavrino
