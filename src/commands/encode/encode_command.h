#pragma once

#include "base/arguments.h"
#include "media/media_services.h"

namespace tavrino {

/// `encode --output <path> --codec h264|hevc [--hdr HLG|PQ] [--quality Q] [--bitrate B]
/// [--aac-bitrate A] [--rotation D] [--audio <wav>]`: a movie from the frame stream on
/// standard input, then the one-line report.
void encode(const Arguments& arguments, media::MediaServices& services);

}  // namespace tavrino
