#pragma once

#include <string>

#include "media/movie_writer.h"

namespace tavrino {

/// QuickTime for a path whose extension is "mov" in any case, MPEG-4 for every other
/// extension and for none.
media::FileType containerFor(const std::string& path);

/// Removes the regular file or link at `path` if there is one, and nothing else; every
/// failure (a missing file included) is ignored, since the writer reports whatever still
/// stands in its way.
void removeOldOutput(const std::string& path);

}  // namespace tavrino
