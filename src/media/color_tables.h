#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "media/color_tags.h"
#include "media/format_description.h"

namespace tavrino {

/// Media-layer colour constant to short name.
using ColorNamesTable = std::map<std::string, std::string>;
/// Colour code point (ITU-T H.273) to short name.
using ColorCodesTable = std::map<int64_t, std::string>;

const ColorNamesTable& primariesNames();
const ColorNamesTable& transferNames();
const ColorNamesTable& matrixNames();
const ColorCodesTable& primariesCodes();
const ColorCodesTable& transferCodes();
const ColorCodesTable& matrixCodes();

/// Short name for an extension value: a names-table constant, or a string ending in
/// "#<code>" with the code in the codes table; empty for anything else. Never fails.
std::string lookup(const ColorNamesTable& names, const ColorCodesTable& codes,
                   const media::ExtensionValue& value);

/// The constant whose entry carries `name`, or none.
std::optional<std::string> reverse(const ColorNamesTable& names, const std::string& name);

/// The colour tags of a video format description.
ColorTags colorTags(const media::FormatDescription& description);

}  // namespace tavrino
