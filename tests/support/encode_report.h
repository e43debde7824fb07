#pragma once

#include <string>
#include <vector>

#include "base/json.h"

namespace tavrino::test {

/// Runs the built helper's `encode` with `words` on the frame stream `stream`, for an
/// encode that must succeed: a failure, or anything on stderr, fails the calling test,
/// which then gets a null report.
Json encodeReport(const std::string& stream, const std::vector<std::string>& words);

}  // namespace tavrino::test
