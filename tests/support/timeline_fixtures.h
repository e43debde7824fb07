#pragma once

#include <string>

namespace tavrino::test {

/// Makes the named fixture of sources whose times or tracks are awkward for the writing
/// side at `out` with the ffmpeg tool (patched in a few bytes where the tool cannot
/// write what is wanted); false for a name it does not know. `fixture()` calls it:
///   silent_programme.ts 160x120 25 fps 3 s MPEG-2 + an MPEG audio track the programme
///                   announces but whose packets never arrive (no rate, no channels)
///   adts.ts         160x120 25 fps 8 s H.264 + AAC mono in ADTS form, as a camcorder
///                   or a broadcast writes it
///   late_cues.mkv   160x120 25 fps 8 s H.264 + SubRip cues "first" 2.5-3.0 s and
///                   "second" 5.0-5.5 s
///   early_cue.mkv   160x120 25 fps 8 s H.264 + one SubRip cue "early" 0.2-0.7 s, and
///                   nothing more to say for the rest of the movie
///   long_cue.mkv    160x120 25 fps 8 s H.264 + one SubRip cue "long" 0.5-7.5 s
bool makeTimelineFixture(const std::string& name, const std::string& out);

}  // namespace tavrino::test
