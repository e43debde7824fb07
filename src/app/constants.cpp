#include "app/constants.h"

#include "inspect/color_tables.h"

namespace tavrino {

const platform::PcmOutputSettings& pcmOutputSettings() {
    static const platform::PcmOutputSettings settings{
        .formatID = platform::fourCharCode("lpcm"),
        .bitDepth = 16,
        .isFloat = false,
        .isBigEndian = false,
        .isNonInterleaved = false,
        .numberOfChannels = std::nullopt,
    };
    return settings;
}

void buildConstants() {
    // helperVersion and streamTag are compile-time constants; touching them here keeps
    // the order of the list visible. The tables are built on first use, so building
    // them now means no subcommand ever pays for (or races on) their construction.
    static_cast<void>(helperVersion);
    static_cast<void>(streamTag);
    primariesNames();
    transferNames();
    matrixNames();
    primariesCodes();
    transferCodes();
    matrixCodes();
    pcmOutputSettings();
}

}  // namespace tavrino
