#include "commands/inspect/path_list.h"

#include <algorithm>

#include "base/descriptor_input.h"
#include "base/helper_error.h"

namespace tavrino {

std::optional<std::string> PathList::next() {
    std::string entry;
    for (;;) {
        const auto first = buffer_.begin() + static_cast<std::ptrdiff_t>(begin_);
        const auto last = buffer_.begin() + static_cast<std::ptrdiff_t>(end_);
        const auto separator = std::find(first, last, separator_);
        entry.append(first, separator);
        if (entry.size() > maxPathListEntryBytes)
            throw HelperError("path list entry is longer than " + std::to_string(maxPathListEntryBytes) + " bytes");
        if (separator != last) {
            begin_ = static_cast<size_t>(separator - buffer_.begin()) + 1;
            return entry;
        }
        begin_ = end_ = 0;
        if (ended_) return entry.empty() ? std::nullopt : std::optional<std::string>(std::move(entry));
        end_ = readAvailable(descriptor_, buffer_.data(), buffer_.size());
        ended_ = end_ == 0;
    }
}

}  // namespace tavrino
