#pragma once

#include <string_view>

namespace tavrino {

/// The frame-stream protocol revision this helper speaks: decode writes it as the
/// header's "stream" member, encode refuses a header that carries another.
inline constexpr std::string_view streamTag = "tavrino-media/1";

}  // namespace tavrino
