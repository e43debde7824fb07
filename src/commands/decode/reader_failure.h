#pragma once

#include <string>

#include "base/helper_error.h"
#include "media/asset.h"

namespace tavrino {

/// `prefix` followed by the reader's own description of its failure, or by
/// "unknown error" when it gives none ("video decode failed: ...").
HelperError readerFailure(const std::string& prefix, const media::AssetReader& reader);

}  // namespace tavrino
