/*
 * Reads a format description's colour extensions into ColorTags, and gives such tags as JSON and
 * as an HDR label. Each text goes through the colour table of its aspect, so tags read here hold
 * exact table names or nothing, which suits hdr's plain comparisons.
 */
#include "media/color_tags.h"

#include "media/color_table.h"

namespace tavrino {
namespace {

// A miss yields the "none" row, whose empty name becomes the result.
std::string nameOf(media::ColorAspect aspect, const media::ExtensionValue& value) {
    const std::string* text = std::get_if<std::string>(&value);
    return text == nullptr ? "" : std::string(media::colorByName(aspect, *text).name);
}

}  // namespace

Json ColorTags::json() const {
    return Json{{"primaries", primaries}, {"transfer", transfer}, {"matrix", matrix}};
}

std::string ColorTags::hdr() const {
    if (transfer == "arib-std-b67") return "HLG";
    if (transfer == "smpte2084") return "PQ";
    return "";
}

ColorTags colorTags(const media::FormatDescription& description) {
    namespace key = media::extension;
    using media::ColorAspect;
    ColorTags tags;
    tags.primaries = nameOf(ColorAspect::primaries, description.extension(key::colorPrimaries));
    tags.transfer = nameOf(ColorAspect::transfer, description.extension(key::transferFunction));
    tags.matrix = nameOf(ColorAspect::matrix, description.extension(key::yCbCrMatrix));
    const media::ExtensionValue fullRange = description.extension(key::fullRangeVideo);
    const bool* flag = std::get_if<bool>(&fullRange);
    // An extension of another type leaves flag null and reads as false.
    tags.fullRange = flag != nullptr && *flag;
    return tags;
}

}  // namespace tavrino
