#pragma once

#include <string>

#include "app/helper_error.h"
#include "platform/asset.h"

namespace tavrino {

/// `prefix` followed by the reader's own description of its failure, or by
/// "unknown error" when it gives none ("video decode failed: ...").
HelperError readerFailure(const std::string& prefix, const platform::AssetReader& reader);

}  // namespace tavrino
