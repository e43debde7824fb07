#pragma once

#include <string>
#include <string_view>

#include "media/ffmpeg/handles.h"
#include "media/ffmpeg/movie_file.h"
#include "media/picture_metadata.h"

// Pixel shape and HDR10 records between the media layer's terms and FFmpeg's: read from
// a stream or a decoded picture, written into a stream, and spelt for the encoders.
namespace tavrino::media::ffmpeg {

/// The stream's pixel shape as a player would take it (the container's, else the
/// bitstream's), in lowest terms; none when unknown or square.
std::optional<PixelAspectRatio> pixelAspectRatioOf(AVFormatContext& context, AVStream& stream);

/// The records the stream carries as side data (the container's boxes). A record whose
/// values do not fit the fixed-point fields is left out.
HdrMetadata hdrMetadataOf(const AVStream& stream);

/// The records attached to a decoded picture (the bitstream's SEI or metadata units).
HdrMetadata hdrMetadataOf(const AVFrame& frame);

/// The records of the first picture of stream `index`, decoded on a demuxer of its own;
/// none when the stream cannot be decoded. Reads a few dozen packets at most.
HdrMetadata firstPictureHdrMetadata(const MovieFile& movie, int index);

/// The full picture description of a probed video stream: pixel shape and HDR records,
/// the latter from the container first and, for an HLG or PQ stream, from the first
/// picture for a record the container lacks.
PictureMetadata pictureMetadataOf(const MovieFile& movie, int index);

/// Adds the records to a stream being written as side data, for a muxer that stores
/// them. Returns 0 or a negative FFmpeg error code.
int addHdrSideData(AVStream& stream, const HdrMetadata& hdr);

/// The encoder parameters that put the records into the bitstream's SEI, joined with
/// ':' in the syntax of x265-params ("master-display=G(x,y)B(x,y)R(x,y)WP(x,y)L(max,min)"
/// and "max-cll=cll,fall") or, with `x264` true, of x264-params ("mastering-display=",
/// "cll="). Chromaticities in steps of 0.00002, luminance in steps of 0.0001 cd/m².
/// Empty without records.
std::string encoderHdrParameters(const HdrMetadata& hdr, bool x264);

}  // namespace tavrino::media::ffmpeg
