#pragma once

#include <optional>
#include <string>

#include "base/json.h"
#include "commands/decode/time_range.h"
#include "commands/inspect/asset_inspection.h"

namespace tavrino {

/// Decodes the first audio track to a 16-bit PCM WAV file at `wavPath` and returns the
/// report ("path", "sample_rate", "channels", "bits", "bytes", "start"), or nothing when
/// there is no decodable audio or no sample at all. Only the samples in `range` are
/// written, and "start" is the time of the first of them. When anything stops it after
/// the first sample (the reader fails, a write fails, a signal caught by
/// `InterruptionHandling`), the WAV file is finished with the samples written so far
/// before the failure is raised.
std::optional<Json> decodeAudio(const AssetInfo& info, const std::string& wavPath, const DecodeRange& range = {});

}  // namespace tavrino
