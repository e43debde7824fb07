#pragma once

#include "base/json.h"
#include "media/carried_over.h"

namespace tavrino {

/// The report's "source" member: {"audio":[{"channels":..,"codec":..,"copied":..,
/// "language":..}],"chapters":..,"left_out":[..],"subtitles":..,"tags":..}.
Json sourceReport(const media::CarriedOver& carried);

}  // namespace tavrino
