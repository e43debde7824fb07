/*
 * Turns the record of what was carried over from the source into one JSON object, building the two
 * lists first and moving them in.
 */
#include "commands/encode/source_report.h"

namespace tavrino {

Json sourceReport(const media::CarriedOver& carried) {
    Json audio = Json::array();
    for (const media::CarriedAudio& track : carried.audio)
        audio.push_back({{"channels", track.channels},
                         {"codec", track.codec},
                         {"copied", track.copied},
                         {"language", track.language}});
    // Starting from an explicit array keeps this member a list even when nothing was left out.
    Json leftOut = Json::array();
    for (const std::string& what : carried.leftOut) leftOut.push_back(what);
    return Json{{"audio", std::move(audio)},
                {"chapters", carried.chapters},
                {"left_out", std::move(leftOut)},
                {"subtitles", carried.subtitles},
                {"tags", carried.tags}};
}

}  // namespace tavrino
