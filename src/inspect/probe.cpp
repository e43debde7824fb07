/*
 * Raises HelperError on every call without looking at its arguments.
 */
#include "inspect/probe.h"

#include "app/helper_error.h"

namespace tavrino {

void probe(const Arguments&, platform::MediaServices&) { throw HelperError("probe is not built yet"); }

}  // namespace tavrino
