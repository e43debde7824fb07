#pragma once

#include "app/arguments.h"
#include "platform/media_services.h"

namespace tavrino {

/// `encode --output <path> --codec h264|hevc [--hdr HLG|PQ] [--quality Q] [--bitrate B]
/// [--aac-bitrate A] [--rotation D] [--audio <wav>]`: a movie from the frame stream on
/// standard input, then the one-line report.
void encode(const Arguments& arguments, platform::MediaServices& services);

}  // namespace tavrino
