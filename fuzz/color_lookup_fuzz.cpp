// Colour lookup on extension values as a movie may carry them: any string (constant
// names, "<anything>#<code>" forms, garbage), and the other kinds of value. The answer
// must be empty or a short name of the table asked, and a short name must lead back to
// a constant (or a code) that gives the same name.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "media/color_tables.h"

namespace {

using namespace tavrino;

bool inTable(const ColorNamesTable& names, const ColorCodesTable& codes, const std::string& name) {
    for (const auto& [constant, shortName] : names)
        if (shortName == name) return true;
    for (const auto& [code, shortName] : codes)
        if (shortName == name) return true;
    return false;
}

void check(const ColorNamesTable& names, const ColorCodesTable& codes, const media::ExtensionValue& value) {
    const std::string name = lookup(names, codes, value);
    if (name.empty()) return;
    if (!inTable(names, codes, name)) __builtin_trap();
    if (auto constant = reverse(names, name); constant && lookup(names, codes, *constant) != name) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    media::ExtensionValue value;
    switch (data[0] % 4) {
        case 0:
            value = text;
            break;
        case 1: {
            double number = 0;
            std::memcpy(&number, text.data(), std::min(sizeof number, text.size()));
            value = number;
            break;
        }
        case 2:
            value = !text.empty() && (text[0] & 1) != 0;
            break;
        default:
            value = media::Bytes(text.begin(), text.end());
            break;
    }
    check(primariesNames(), primariesCodes(), value);
    check(transferNames(), transferCodes(), value);
    check(matrixNames(), matrixCodes(), value);

    // The same values as a whole format description, the way inspection reads them.
    media::FormatDescription description;
    namespace key = media::extension;
    description.extensions.emplace(std::string(key::colorPrimaries), value);
    description.extensions.emplace(std::string(key::transferFunction), text);
    description.extensions.emplace(std::string(key::yCbCrMatrix), value);
    description.extensions.emplace(std::string(key::fullRangeVideo), value);
    const ColorTags tags = colorTags(description);
    if (tags.fullRange && !std::holds_alternative<bool>(value)) __builtin_trap();
    (void)tags.json();
    (void)tags.hdr();
    return 0;
}
