#pragma once

#include "media/asset.h"
#include "media/ffmpeg/movie_file.h"

// When a track's samples start and end, and the rate a player would show for it, for
// every container FFmpeg reads: what the container declares where that can be trusted,
// else what the track's packets say.
namespace tavrino::media::ffmpeg {

struct TrackTiming {
    /// Start and duration of the track's samples (duration invalid when unknown).
    TimeRange timeRange;
    /// Frames per second; 0 when unknown.
    float nominalFrameRate = 0;
};

/// The timing of stream `index` of a readable movie. MP4 and QuickTime files keep their
/// sample tables' duration and FFmpeg's average rate. A duration that is missing or the
/// all-ones "unknown" value (Matroska, WebM and FLV tracks, fragmented MP4s written
/// before their length was known), and a rate that is missing or a tick of the time base
/// rather than a picture rate, come from one pass over the track's packets instead:
/// their times and count, read without decoding. Never fails: a pass that cannot read
/// leaves what the container said.
TrackTiming trackTiming(const MovieFile& movie, int index);

/// Gives stream `index` of `demuxer` (a movie's file opened again without probing) the
/// frame rate probing found, from which the demuxer times and lasts packets that the
/// container leaves without (raw streams, some Matroska and MPEG-TS packets).
void lendProbedRate(const MovieFile& movie, AVFormatContext& demuxer, int index);

/// True when an MP4 or QuickTime track's duration is the value written when the length
/// was not known yet: all ones in 32 or 64 bits.
bool hasUnknownDuration(const AVFormatContext& context, const AVStream& stream);

}  // namespace tavrino::media::ffmpeg
