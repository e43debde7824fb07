#pragma once

#include "base/arguments.h"
#include "media/media_services.h"

namespace tavrino {

/// `decode <file> [--start S] [--end E] [--max-frames N] [--format <name>]
/// [--size <W>x<H>|<W>x|x<H>] [--upright] [--audio <wav>] [--no-audio] [--no-video]`: the frame stream on standard output.
void decode(const Arguments& arguments, media::MediaServices& services);

}  // namespace tavrino
