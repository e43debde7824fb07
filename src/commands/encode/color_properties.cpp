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
    // All three or nothing: a partial description would let the encoder guess the rest.
    using media::ColorAspect;
    std::optional<std::string> primaries = writable(ColorAspect::primaries, tags.primaries);
    if (!primaries) return std::nullopt;
    std::optional<std::string> transfer = writable(ColorAspect::transfer, tags.transfer);
    if (!transfer) return std::nullopt;
    std::optional<std::string> matrix = writable(ColorAspect::matrix, tags.matrix);
    if (!matrix) return std::nullopt;
    return media::ColorProperties{*primaries, *transfer, *matrix};
}

}  // namespace tavrino
