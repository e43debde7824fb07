#pragma once

#include "base/arguments.h"
#include "media/media_services.h"

namespace tavrino {

/// `decode <file> [--start S] [--end E] [--max-frames N] [--format <name>]
/// [--size <W>x<H>|<W>x|x<H>] [--upright] [--audio <wav>] [--no-audio] [--no-video] [--at T1,T2,… | --sample N]
/// [--key-frames]`: the frame stream on standard output.
void decode(const Arguments& arguments, media::MediaServices& services);

}  // namespace tavrino
