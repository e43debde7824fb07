#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tavrino {

/// Longest entry of a path list, in bytes; longer than any path the system opens.
inline constexpr size_t maxPathListEntryBytes = 65536;

/// The entries of a list of paths read from a descriptor: each ends at `separator` (a
/// line feed, or NUL so that any path can be given), and a last entry without one still
/// counts. Entries are taken byte for byte: nothing is trimmed and an empty entry is an
/// entry. An entry is handed out as soon as its separator has arrived, so a caller that
/// writes one path and waits for its answer is served.
class PathList {
public:
    PathList(int descriptor, char separator) : descriptor_(descriptor), separator_(separator) {}

    /// The next entry, or nothing at the end of the input. Raises HelperError "read
    /// failed: <reason>", and "path list entry is longer than 65536 bytes".
    std::optional<std::string> next();

    struct Entry {
        /// The entry; only its first 65536 bytes when it is too long.
        std::string path;
        /// Longer than any path; the rest of it, up to its separator, is skipped.
        bool tooLong = false;
    };
    /// The next entry, or nothing at the end of the input; an entry too long to be a path
    /// is handed out marked as such rather than ending the list. Raises HelperError
    /// "read failed: <reason>".
    std::optional<Entry> nextEntry();

    /// "path list entry is longer than 65536 bytes".
    static std::string tooLongMessage();

private:
    int descriptor_;
    char separator_;
    std::vector<char> buffer_ = std::vector<char>(16384);
    size_t begin_ = 0;
    size_t end_ = 0;
    bool ended_ = false;
};

}  // namespace tavrino
