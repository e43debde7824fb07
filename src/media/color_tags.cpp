#include "media/color_tags.h"

namespace tavrino {

Json ColorTags::json() const {
    return Json{{"primaries", primaries}, {"transfer", transfer}, {"matrix", matrix}};
}

std::string ColorTags::hdr() const {
    if (transfer == "arib-std-b67") return "HLG";
    if (transfer == "smpte2084") return "PQ";
    return "";
}

}  // namespace tavrino
