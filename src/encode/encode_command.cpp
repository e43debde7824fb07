/*
 * Raises HelperError on every call without looking at its arguments.
 */
#include "encode/encode_command.h"

#include "app/helper_error.h"

namespace tavrino {

void encode(const Arguments&, platform::MediaServices&) { throw HelperError("encode is not built yet"); }

}  // namespace tavrino
