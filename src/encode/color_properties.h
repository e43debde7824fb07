#pragma once

#include <optional>
#include <string>

#include "inspect/color_tags.h"
#include "platform/asset_writer.h"
#include "platform/pixel_buffer.h"

namespace tavrino {

/// The colour signalling of an encode: BT.2020 with HLG or PQ for `hdr` "HLG"/"PQ",
/// otherwise the constants of the three SDR names, or none when any name has none.
std::optional<platform::ColorProperties> colorProperties(const ColorTags& tags, const std::string& hdr);

/// Tags `buffer` with the three colour attachments; does nothing without properties.
void attachColor(platform::PixelBuffer& buffer, const std::optional<platform::ColorProperties>& colors);

}  // namespace tavrino
