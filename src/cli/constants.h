#pragma once

#include <cstdint>
#include <string_view>

namespace tavrino {

inline constexpr int64_t helperVersion = 1;
inline constexpr std::string_view helperName = "tavrino-media";
inline constexpr std::string_view usageText = "usage: tavrino-media version|probe|decode|encode ...";

/// Builds the process-wide constants (tables included) in their fixed order. Called once
/// by the entry point before the arguments are looked at.
void buildConstants();

}  // namespace tavrino
