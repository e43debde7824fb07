#pragma once

#include "media/asset.h"

extern "C" {
#include <libavformat/avformat.h>
}

// What a probed stream says about itself as a track, in the media layer's terms.
namespace tavrino::media::ffmpeg {

/// Video, audio, subtitle, closed caption (CEA-608 tracks) or other. Attached pictures
/// (cover art) are not video; data and timecode streams are other.
MediaType mediaTypeOf(const AVStream& stream);

/// The display matrix of the stream (16.16 fixed point entries a, b, c, d, tx, ty), or
/// the identity when the stream has none.
AffineTransform preferredTransform(const AVStream& stream);

/// The average frame rate, else the real base frame rate, else 0.
float nominalFrameRate(const AVStream& stream);

/// Start and duration in the stream's time base (start 0 when unknown; the duration is
/// invalid when unknown).
TimeRange streamTimeRange(const AVStream& stream);

/// Whether a decoder for the stream opens and its output converts to the delivered
/// forms: NV12/P010 pictures for video, 16-bit PCM for audio.
bool isDecodable(const AVStream& stream);

}  // namespace tavrino::media::ffmpeg
