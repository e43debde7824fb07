/*
 * Builds the JSON report from an inspected asset and prints it for a single path, or hands the
 * whole run to the batch variant.
 */
#include "commands/inspect/probe.h"

#include <optional>

#include "base/helper_error.h"
#include "commands/inspect/batch_probe.h"

namespace tavrino {

Json probeReport(const AssetInfo& info) {
    Json report = Json::object();
    report["readable"] = info.readable;
    report["duration"] = info.duration;
    report["subtitle_tracks"] = info.subtitleTracks;
    report["audio_tracks"] = info.audioTracks;
    report["video"] = orNull(info.video ? std::optional<Json>(info.video->json()) : std::nullopt);
    report["audio"] = orNull(info.audio ? std::optional<Json>(info.audio->json()) : std::nullopt);
    return report;
}

void probe(const Arguments& arguments, media::MediaServices& services) {
    // Tested before the positional arguments, so a batch run is not refused for naming no file.
    if (arguments.hasFlag("each")) return probeEach(arguments, services);
    if (arguments.positional.empty()) throw HelperError("probe needs a file");
    printJSON(probeReport(inspect(arguments.positional.front(), services)));
}

}  // namespace tavrino
