#pragma once

#include <string>

namespace tavrino::test {

/// Makes the named fixture of other containers and layouts at `out` with the ffmpeg tool
/// (patched in a few bytes where the tool cannot write the layout); false for a name it
/// does not know. `fixture()` (fixtures.h) calls it, so tests ask for these by name too:
///   frag_h264.mp4     320x240 29.97 fps 2 s H.264 with B-frames, fragmented (frag_keyframe,
///                     empty_moov), a fragment every half second
///   frag_hevc.mp4     the same picture as HEVC with B-frames, fragmented the same way
///   frag_unknown.mp4  frag_h264.mp4 with the track and movie durations set to all ones,
///                     the "unknown" value
///   clip.mkv          320x240 30 fps 2 s H.264 with B-frames + 48 kHz AAC, Matroska
///   clip_no_rate.mkv  clip.mkv without the track's default frame duration, so that only
///                     the millisecond packet times tell the rate
///   clip_vp9.webm     320x240 30 fps 2 s VP9 + Opus
///   clip_vp8.webm     320x240 30 fps 2 s VP8 + Vorbis
///   clip.flv          320x240 30 fps 2 s H.264 + AAC in FLV
///   clip.ts           320x240 29.97 fps 2 s H.264 with B-frames + AAC in MPEG-TS
///   clip.avi          320x240 25 fps 2 s H.264 + MP3 in AVI
///   no_audio_packets.avi clip.avi with its audio chunks renamed: an audio track that
///                     gives no packets
///   wrong_length.avi  320x240 25 fps 2 s MPEG-4 Part 2 + 2 s 48 kHz mono PCM whose
///                     stream header states a length of one block
///   raw.h264          320x240 30 fps 2 s H.264 elementary stream, no container times
///   hevc10.ts         320x240 25 fps 1 s 10-bit HEVC in MPEG-TS
///   hevc10.mkv        the same stream in Matroska
///   av1.mkv           128x96 25 fps 0.4 s AV1 in Matroska
///   xvid.avi          128x96 25 fps 0.4 s MPEG-4 Part 2 in AVI under the tag "XVID"
///   damaged.mp3       2 s 44.1 kHz mono MP3 with three frames overwritten in the middle
///                     and garbage before and after the stream
bool makeContainerFixture(const std::string& name, const std::string& out);

}  // namespace tavrino::test
