#include "commands/encode/color_properties.h"

#include "media/color_table.h"

namespace tavrino {
namespace {

// The name when its aspect's table has it (every code there can be written), else none.
std::optional<std::string> writable(media::ColorAspect aspect, const std::string& name) {
    const media::ColorCode& color = media::colorByName(aspect, name);
    if (color.none()) return std::nullopt;
    return std::string(color.name);
}

}  // namespace

std::optional<media::ColorProperties> colorProperties(const ColorTags& tags,
                                                      const std::string& hdr) {
    if (hdr == "HLG" || hdr == "PQ") {
        // HDR output is always BT.2020; the stream's own tags do not matter.
        return media::ColorProperties{"bt2020", hdr == "HLG" ? "arib-std-b67" : "smpte2084",
                                      "bt2020nc"};
    }
    // Each name the header gives is written; the others stay unspecified, which tells a
    // player to guess only those. A header with none of them leaves the movie untagged.
    using media::ColorAspect;
    media::ColorProperties properties{writable(ColorAspect::primaries, tags.primaries).value_or(""),
                                      writable(ColorAspect::transfer, tags.transfer).value_or(""),
                                      writable(ColorAspect::matrix, tags.matrix).value_or("")};
    if (properties == media::ColorProperties{}) return std::nullopt;
    return properties;
}

}  // namespace tavrino
