#pragma once

#include <string_view>

namespace tavrino::media {

/// The platform's name as `version` reports it and as messages such as
/// "Linux cannot read <path>" start.
inline constexpr std::string_view platformName = "Linux";

}  // namespace tavrino::media
