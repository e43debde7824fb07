#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What a source movie gives the movie being written besides its pictures: the request
// and the account of what was taken.
namespace tavrino::media {

/// What to take from the source movie.
struct SourceRequest {
    std::string path;
    /// False when another sound replaces the source's audio tracks.
    bool audio = true;
    /// True when the frames are one part of the source, to be joined with the parts
    /// before and after it by stream copy: every copied sound packet then goes into
    /// exactly one part, and the part's sound ends with its pictures.
    bool part = false;
};

/// One audio track of the source as it goes into the movie.
struct CarriedAudio {
    /// The source's codec, in FFmpeg's short name ("aac", "ac3", "pcm_s16le", "opus").
    std::string codec;
    /// True when the packets are copied unchanged; false when re-encoded as AAC.
    bool copied = false;
    int64_t channels = 0;
    /// The track's language code, empty when it names none.
    std::string language;
};

/// The account of a source carried over: its audio tracks in the source's order, how
/// many subtitle tracks, chapters and movie tags went in, and what had to be left out
/// ("pgs subtitle track 3": codec, kind and the source's stream index).
struct CarriedOver {
    std::vector<CarriedAudio> audio;
    int64_t subtitles = 0;
    int64_t chapters = 0;
    int64_t tags = 0;
    std::vector<std::string> leftOut;
};

}  // namespace tavrino::media
