#include "commands/inspect/asset_inspection.h"

namespace tavrino {

std::string fourCC(uint32_t code) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto byte = static_cast<uint8_t>(code >> shift);
        if (byte >= 0x80) return "????";
        text.push_back(static_cast<char>(byte));
    }
    // Only horizontal white space is padding in these codes ('aac ' is AAC); other
    // control characters, NUL included, are kept as they are.
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

}  // namespace tavrino
