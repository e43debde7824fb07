#pragma once

#include <string>
#include <vector>

namespace tavrino::test {

/// Path of a named media fixture, made with the ffmpeg tool on first use and kept in
/// the build tree (safe when several test processes ask at once). Fails the calling
/// test with an exception when the fixture cannot be made. Known names:
///   h264_aac.mp4      320x240 25 fps 2 s H.264 (BT.709 tagged) + 48 kHz stereo AAC
///   video_only.mp4    320x240 25 fps 1 s H.264, no audio
///   audio_only.m4a    1 s 48 kHz stereo AAC, no video
///   mono44k.mp4       320x240 H.264 + 44.1 kHz mono AAC, 1 s
///   surround51.mp4    320x240 H.264 + 48 kHz 5.1 AAC, 1 s
///   hevc10_hlg.mov    320x240 10-bit HEVC (hvc1) BT.2020 / HLG / BT.2020nc, 1 s
///   hevc10_pq.mov     the same with the PQ transfer
///   h264_10bit.mp4    320x240 10-bit H.264, 1 s
///   hevc10_322.mp4    322x242 10-bit HEVC, 0.4 s: rows of P010 that are no multiple of 64 bytes
///   prores_hq.mov     64x48 25 fps 0.2 s ProRes 422 HQ, 10-bit 4:2:2, BT.709 tagged
///   ffv1_10bit_odd.mkv 321x241 10-bit FFV1 (lossless, odd sizes allowed), 0.4 s
///   rotated90.mp4     video_only.mp4 with the track matrix (0, 1, -1, 0)
///   subtitle.mp4      320x240 H.264 + one mov_text subtitle track, 1 s
///   two_video.mp4     two H.264 tracks: 320x240 first, 160x120 second, 1 s
///   full_range.mp4    320x240 H.264 flagged full range, 1 s
///   vfr.mp4           H.264 with irregular frame times (40 ms, then 100 ms steps)
///   long_gop.mp4      320x240 25 fps 4 s H.264 with B-frames, keyframes every 2 s, + 48 kHz stereo AAC
///   long_gop.ts       the same streams in MPEG-TS
///   edit_list.mp4     long_gop.mp4 from 0.5 s by stream copy: its edit list starts inside a GOP
///   odd_size.mp4      321x241 MPEG-4 Part 2, 1 s
///   odd_<O>.mp4       odd_size.mp4 shown turned: O is rotated90 (0,1,-1,0), rotated180
///                     (-1,0,0,-1), rotated270 (0,-1,1,0), mirrored (-1,0,0,1) or mirrored90
///                     (0,-1,-1,0), the track matrix's a, b, c, d
///   truncated.mp4     h264_aac.mp4 with its index first, cut at 60 % of its size
///   not_media.txt     a text file
///   empty.mp4         an empty file
///   stereo48k.wav     1 s 16-bit stereo WAV at 48 kHz
///   mono44k.wav       1 s 16-bit mono WAV at 44.1 kHz
///   six_channel.wav   1 s 16-bit 5.1 WAV at 48 kHz
///   captions.mov      160x120 H.264 + one CEA-608 closed-caption track (c608), 1 s
///   cover_art.m4a     1 s stereo AAC with a 64x64 JPEG attached picture (cover art)
///   late_audio.mp4    320x240 25 fps 2 s H.264 + 48 kHz mono AAC that starts 0.478 s late
///                     (its first packet, with the encoder's priming, at 0.456 s) and is
///                     silent but for a 1.5 ms click at 1.0 s of the movie
///   anamorphic.mp4    320x240 H.264 with 16:11 pixels (in the bitstream and the 'pasp' box), 1 s
///   anamorphic_rotated90.mp4  anamorphic.mp4 with the track matrix (0, 1, -1, 0)
///   no_samples.mp4    a fragmented H.264 movie's header alone: a video track without samples
///   cut_before_picture.mp4  a 320x240 H.264 movie, index first, cut 16 bytes into its media data
///   empty_tables.mp4  video_only.mp4 with every sample table's entry count zeroed
///   mjpeg_bad_size.avi 0.2 s of MJPEG whose pictures' frame headers say 0x0
///   hevc10_hdr10.mov  hevc10_pq.mov with mastering-display and light-level SEI in its
///                     pictures: primaries G(0.265,0.69) B(0.15,0.06) R(0.68,0.32),
///                     white point (0.3127,0.329), 0.005 to 1000 cd/m2, MaxCLL 1000, MaxFALL 400
///   source_<F>_<M>_<R>_<W>x<H>.mkv  three lossless FFV1 pictures (0.12 s at 25 fps) of
///                     size WxH in pixel format F (yuv420p, yuv422p10le, ...), tagged with
///                     matrix M (bt709, smpte170m or bt2020nc, with its primaries and
///                     transfer) and range R (tv or pc)
/// and the other containers and layouts of container_fixtures.h, and the movies with more
/// than pictures and one sound of source_fixtures.h.
std::string fixture(const std::string& name);

/// Runs the ffmpeg or ffprobe tool (no shell) with `-v error` added; returns stdout.
/// Throws when the tool fails.
std::string runTool(const std::string& tool, const std::vector<std::string>& arguments);

}  // namespace tavrino::test
