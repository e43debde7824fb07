#pragma once

#include "app/arguments.h"
#include "app/json.h"
#include "inspect/asset_inspection.h"
#include "platform/media_services.h"

namespace tavrino {

/// The five-key probe report of an inspected asset.
Json probeReport(const AssetInfo& info);

/// `probe <file>`: prints the report line; raises "probe needs a file".
void probe(const Arguments& arguments, platform::MediaServices& services);

}  // namespace tavrino
