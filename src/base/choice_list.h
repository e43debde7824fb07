#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavrino {

/// The names as a message lists alternatives: "a", "a or b", "a, b or c".
inline std::string choiceList(const std::vector<std::string_view>& names) {
    std::string text;
    for (size_t index = 0; index < names.size(); ++index) {
        if (index > 0) text += index + 1 == names.size() ? " or " : ", ";
        text += names[index];
    }
    return text;
}

}  // namespace tavrino
