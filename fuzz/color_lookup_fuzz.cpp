// Colour lookup on extension values as a format description may carry them: any string
// (names, other spellings, garbage) and the other kinds of value. The answer must be
// empty or a name of the aspect's table, and that name must lead to a code that leads
// back to the same name.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "media/color_table.h"
#include "media/color_tags.h"

namespace {

using namespace tavrino;

void check(media::ColorAspect aspect, const std::string& name) {
    if (name.empty()) return;
    const media::ColorCode& row = media::colorByName(aspect, name);
    if (row.none() || row.name != name) __builtin_trap();
    if (media::colorByCode(aspect, row.code).name != name) __builtin_trap();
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

    // The values as a whole format description, the way inspection reads them.
    media::FormatDescription description;
    namespace key = media::extension;
    description.extensions.emplace(std::string(key::colorPrimaries), value);
    description.extensions.emplace(std::string(key::transferFunction), text);
    description.extensions.emplace(std::string(key::yCbCrMatrix), value);
    description.extensions.emplace(std::string(key::fullRangeVideo), value);
    const ColorTags tags = colorTags(description);
    check(media::ColorAspect::primaries, tags.primaries);
    check(media::ColorAspect::transfer, tags.transfer);
    check(media::ColorAspect::matrix, tags.matrix);
    if (tags.fullRange && !std::holds_alternative<bool>(value)) __builtin_trap();
    (void)tags.json();
    (void)tags.hdr();

    // Any number as a code point: none, or a row whose name leads back to it.
    int64_t code = 0;
    std::memcpy(&code, text.data(), std::min(sizeof code, text.size()));
    for (media::ColorAspect aspect : {media::ColorAspect::primaries, media::ColorAspect::transfer,
                                      media::ColorAspect::matrix}) {
        const media::ColorCode& row = media::colorByCode(aspect, code);
        if (!row.none() && media::colorByName(aspect, row.name).code != code) __builtin_trap();
    }
    return 0;
}
