#pragma once

#include <string>

namespace tavrino::test {

/// Makes the named fixture of movies with more than pictures and one sound at `out`
/// with the ffmpeg tool (patched in a few bytes where the tool cannot write what is
/// wanted); false for a name it does not know. `fixture()` (fixtures.h) calls it:
///   languages.mp4   160x120 25 fps 3 s H.264 + AAC stereo "eng" (default) + AC-3 5.1
///                   "fra", and three chapters: 0-0.5 "Intro", 0.5-1.5 "Middle", 1.5-3 "End"
///   pcm.mov         160x120 25 fps 1 s H.264 + 16-bit stereo PCM, QuickTime
///   texts.mkv       160x120 25 fps 1 s H.264 + Opus stereo + a SubRip track ("hello"
///                   0-0.5 s) + a track declared as PGS (bitmap) subtitles
///   no_opus_head.mkv 160x120 25 fps 1 s H.264 + Opus stereo without its set-up record
///   opus_family_one.mkv the same, its set-up record naming channel mapping family 1
///                   without the mapping table that family needs
///   repeated_sound.mkv 160x120 25 fps 1 s H.264 + AC-3 mono whose fourth packet has
///                   the third one's time, as a damaged file may
///   vorbis.mkv      160x120 25 fps 1 s H.264 + Vorbis 5.1
///   phone.mov       160x120 25 fps 1 s H.264 + AAC, a mov_text subtitle track, the movie
///                   tags of a phone (title, creation time, ISO 6709 location, make,
///                   model) and a mirrored quarter turn as its display matrix (0,1,1,0)
bool makeSourceFixture(const std::string& name, const std::string& out);

}  // namespace tavrino::test
