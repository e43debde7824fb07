#pragma once

#include "app/arguments.h"
#include "platform/media_services.h"

namespace tavrino {

/// `decode <file> [--max-frames N] [--format nv12|p010le] [--audio <wav>] [--no-audio]
/// [--no-video]`: the frame stream on standard output.
void decode(const Arguments& arguments, platform::MediaServices& services);

}  // namespace tavrino
