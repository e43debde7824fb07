#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "media/asset.h"
#include "media/ffmpeg/handles.h"

// A movie file as FFmpeg sees it: opened and probed once, and what each of its streams
// says about itself as a track, in the media layer's terms.
namespace tavrino::media::ffmpeg {

/// When reading a movie has to stop; the latest time by default.
using Deadline = std::chrono::steady_clock::time_point;

/// The descriptor a movie's file was opened on, once: every demuxer of the movie reads
/// it at a position of its own, so nothing is opened by name again. Reads fail once
/// `deadline` has passed.
class MovieSource {
public:
    MovieSource(int descriptor, Deadline deadline) : descriptor_(descriptor), deadline_(deadline) {}
    ~MovieSource();
    MovieSource(const MovieSource&) = delete;
    MovieSource& operator=(const MovieSource&) = delete;

    int descriptor() const { return descriptor_; }
    bool expired() const { return deadline_ != Deadline::max() && std::chrono::steady_clock::now() >= deadline_; }

private:
    int descriptor_;
    Deadline deadline_;
};

/// A movie file opened and probed for inspection. Readers open their own demuxer on the
/// same descriptor for their own read position and take their decoder parameters from
/// here, so they share it.
struct MovieFile {
    std::string path;
    /// Null when the file could not be opened.
    std::shared_ptr<const MovieSource> source;
    /// Null when the file cannot be opened or FFmpeg cannot understand it.
    InputContext context;
    /// Why the context is null.
    std::string error;

    /// Opens `path` (always a local file name: "http://x", "pipe:0" or "concat:a|b" name
    /// files, never protocols) once, without waiting on it, and probes its streams from
    /// that descriptor. Only a regular file or a block device is read. Only the file
    /// protocol is allowed for anything a demuxer might open by itself, and demuxers that
    /// pull in other files, devices or network resources (playlists, concat lists, image
    /// sequences, session descriptions, ...) are refused before they read a byte. Never
    /// fails: a file that cannot be read gives a movie without context. Past `deadline`
    /// every read of the movie fails.
    static MovieFile probe(const std::string& path, Deadline deadline = Deadline::max());

    /// A new demuxer on the readable movie's descriptor, with the demuxer found by
    /// probing, without probing again. Raises PlatformError when that fails.
    InputContext reopen() const;
};

/// Opens a local file as an asset on a probed MovieFile. A file the libraries cannot
/// understand loads as not readable.
AssetRef openAsset(const std::string& path, Deadline deadline = Deadline::max());

/// Video, audio, subtitle, closed caption (CEA-608 tracks) or other. Attached pictures
/// (cover art) are not video; data and timecode streams are other.
MediaType mediaTypeOf(const AVStream& stream);

/// The format description of a probed stream, from its codec parameters: the media
/// subtype (`mediaSubType` as for a file's own sample entry); for video the coded size, the coded bit depth, the
/// colour extensions (the colour table's names; none for codes without one), FullRangeVideo,
/// and the decoder configuration record ("hvcC", "avcC") under the sample-description
/// atoms; for audio the basic stream description (sample rate, channels).
FormatDescription describeStream(const AVStream& stream);

/// The four-character code of a stream's coding format, most significant byte first. With
/// `ownSampleEntry` (the tracks of MP4 and QuickTime files) a video track keeps its
/// file's own sample-entry code; otherwise every container gives the code an MP4 sample
/// entry would carry for the codec: "avc1", "hvc1" with a decoder configuration record or
/// "hev1" without one (parameter sets in the stream), "vp09", "av01", ... Audio names the
/// coding format ("aac ", "lpcm", ".mp3", ...) in every container.
uint32_t mediaSubType(const AVCodecParameters& parameters, bool ownSampleEntry);

/// True for the MP4/QuickTime demuxer, whose tracks carry sample entries of their own.
bool isQuickTimeFamily(const AVInputFormat& format);

/// True when `format` is one of the JPEG-range YUV formats, whose samples are full range
/// whatever the colour range field says.
bool isFullRangeFormat(int format);

/// `ticks` of a stream time base as a Time whose timescale is the base's denominator, so
/// that every tick stays exact; invalid for AV_NOPTS_VALUE, a bad base or an overflow.
Time streamTime(int64_t ticks, AVRational timeBase);
/// `time` in ticks of a stream time base, rounded to the nearest tick.
inline int64_t streamTicks(Time time, AVRational timeBase) {
    return av_rescale_q(time.value, AVRational{1, time.timescale}, timeBase);
}

}  // namespace tavrino::media::ffmpeg
