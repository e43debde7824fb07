#pragma once

#include "base/arguments.h"
#include "base/json.h"
#include "commands/inspect/asset_inspection.h"
#include "media/media_services.h"

namespace tavrino {

/// The six-key probe report of an inspected asset.
Json probeReport(const AssetInfo& info);

/// `probe <file>`: prints the report line; raises "probe needs a file". With `--each`,
/// probes the paths listed on standard input instead (batch_probe.h).
void probe(const Arguments& arguments, media::MediaServices& services);

}  // namespace tavrino
