#include "cli/constants.h"

#include "commands/pcm_format.h"
#include "stream/stream_tag.h"

namespace tavrino {

void buildConstants() {
    // helperVersion and streamTag are compile-time constants; touching them here keeps
    // the order of the list visible. The PCM settings are built on first use, so building
    // them now means no subcommand ever pays for (or races on) their construction.
    static_cast<void>(helperVersion);
    static_cast<void>(streamTag);
    pcmOutputSettings();
}

}  // namespace tavrino
