/*
 * Splits the bytes read from a descriptor into entries at a separator. `nextEntry` does the work
 * and marks an overlong entry, while `next` wraps it and throws for one. The buffer offsets
 * outlive a call, so bytes after a separator wait there for the next one.
 */
#include "commands/inspect/path_list.h"

#include <algorithm>

#include "base/descriptor_input.h"
#include "base/helper_error.h"

namespace tavrino {

std::string PathList::tooLongMessage() {
    return "path list entry is longer than " + std::to_string(maxPathListEntryBytes) + " bytes";
}

std::optional<std::string> PathList::next() {
    std::optional<Entry> entry = nextEntry();
    if (!entry) return std::nullopt;
    if (entry->tooLong) throw HelperError(tooLongMessage());
    return std::move(entry->path);
}

std::optional<PathList::Entry> PathList::nextEntry() {
    Entry entry;
    for (;;) {
        const auto first = buffer_.begin() + static_cast<std::ptrdiff_t>(begin_);
        const auto last = buffer_.begin() + static_cast<std::ptrdiff_t>(end_);
        const auto separator = std::find(first, last, separator_);
        // Past the longest entry only the separator is looked for: the memory stays bounded.
        if (!entry.tooLong) {
            entry.path.append(first, separator);
            if (entry.path.size() > maxPathListEntryBytes) {
                entry.path.resize(maxPathListEntryBytes);
                entry.tooLong = true;
            }
        }
        if (separator != last) {
            begin_ = static_cast<size_t>(separator - buffer_.begin()) + 1;
            return entry;
        }
        // The bytes left are already in the entry, so the buffer can be refilled: "a/b" and then
        // "c\n" give "a/bc".
        begin_ = end_ = 0;
        // A list that ends in a separator yields no extra empty entry, and later calls stop here
        // without reading again.
        if (ended_) return entry.path.empty() ? std::nullopt : std::optional<Entry>(std::move(entry));
        end_ = readAvailable(descriptor_, buffer_.data(), buffer_.size());
        ended_ = end_ == 0;
    }
}

}  // namespace tavrino
