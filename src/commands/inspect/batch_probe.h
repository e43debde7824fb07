#pragma once

#include "base/arguments.h"
#include "media/media_services.h"

namespace tavrino {

/// `probe --each [--null]`: reads paths from standard input, one per line (NUL-ended
/// with `--null`), and writes one JSON line per path in the order given: `probe`'s report
/// with a "path" member, or {"error": <the message probe would fail with>, "path": ...}.
/// Paths are probed on as many threads as the process may use cores, with a bounded
/// number of paths in flight, so that any length of list streams through in bounded
/// memory. A failed path never stops the others; once every line is written, raises
/// HelperError "could not probe <n> of <m> files" when any failed. A failure of the
/// input or the output stops the batch after the lines already written.
void probeEach(const Arguments& arguments, media::MediaServices& services);

}  // namespace tavrino
