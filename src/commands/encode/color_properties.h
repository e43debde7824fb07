#pragma once

#include <optional>
#include <string>

#include "media/movie_writer.h"
#include "media/color_tags.h"
#include "media/pixel_buffer.h"

namespace tavrino {

/// The colour signalling of an encode: BT.2020 with HLG or PQ for `hdr` "HLG"/"PQ",
/// otherwise the SDR names that are names of their aspect's colour table, the others
/// empty (unspecified); none when not one of the three is.
std::optional<media::ColorProperties> colorProperties(const ColorTags& tags, const std::string& hdr);

}  // namespace tavrino
