/*
 * Builds the error for a failed asset reader and returns it, leaving the throw to the caller.
 */
#include "commands/decode/reader_failure.h"

namespace tavrino {

HelperError readerFailure(const std::string& prefix, const media::AssetReader& reader) {
    const std::optional<std::string> error = reader.error();
    return HelperError(prefix + (error ? *error : std::string("unknown error")));
}

}  // namespace tavrino
