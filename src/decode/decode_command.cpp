/*
 * Raises HelperError on every call without looking at its arguments.
 */
#include "decode/decode_command.h"

#include "app/helper_error.h"

namespace tavrino {

void decode(const Arguments&, platform::MediaServices&) { throw HelperError("decode is not built yet"); }

}  // namespace tavrino
