#pragma once

#include <cstdint>
#include <string_view>

#include "platform/asset.h"

namespace tavrino {

inline constexpr int64_t helperVersion = 1;
/// The frame-stream protocol revision this helper speaks.
inline constexpr std::string_view streamTag = "tavrino-media/1";
inline constexpr std::string_view helperName = "tavrino-media";
inline constexpr std::string_view usageText = "usage: tavrino-media version|probe|decode|encode ...";

/// 16-bit signed little-endian interleaved PCM at the track's own rate.
const platform::PcmOutputSettings& pcmOutputSettings();

/// Builds the process-wide constants (tables included) in their fixed order. Called once
/// by the entry point before the arguments are looked at.
void buildConstants();

}  // namespace tavrino
