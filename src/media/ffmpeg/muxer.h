#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/containers.h"
#include "media/ffmpeg/handles.h"
#include "media/ffmpeg/writing_strategy.h"
#include "media/movie_writer.h"

namespace tavrino::media::ffmpeg {

/// The container of a movie being written, on a plain local file: the path is never
/// read as a URL, and only the file protocol may be opened (the index-first rewrite
/// reopens the file by the same name). It owns the streams, the header (which waits for
/// the first picture) and what waits for it; how the packets reach the file is the way
/// of writing the container's row names (`writing_strategy.h`). Every call returns 0 or
/// a negative FFmpeg error code.
class Muxer {
public:
    /// Raises PlatformError when the container's muxer is missing.
    Muxer(const std::string& path, FileType type);

    /// Puts the index before the media data when the file is finished.
    void setIndexFirst(bool indexFirst) { indexFirst_ = indexFirst; }
    /// Writes the movie in the container's way of keeping it whole while it grows
    /// (fragments or clusters of at most `microseconds` of media, each on the file and
    /// synced as soon as it is complete), so that a process killed midway leaves a movie
    /// that plays up to its last whole unit. A way that makes the ordinary movie from
    /// the units at `finish` writes it to `finishedPath` and renames it over the file.
    /// Before `open`.
    void setKeptWhole(int64_t microseconds, const std::string& finishedPath);
    /// More of the container's flags ("+use_metadata_tags"), given to the header.
    void addFlags(const std::string& flags) { flags_ += flags; }
    /// The container, for tracks, tags and chapters copied from another movie.
    AVFormatContext& context() { return *context_; }
    /// Creates (or truncates) the file.
    int open();
    /// A stream with an encoder's parameters; the video stream keeps the encoder's
    /// timescale and pixel shape, HEVC is tagged 'hvc1', a transform that is not the
    /// identity becomes the track's display matrix, and the HDR records become stream
    /// side data (which muxers that know boxes for them write). Returns the stream
    /// index or an error code.
    int addStream(const AVCodecContext& encoder, const AffineTransform& transform, const HdrMetadata& hdr = {});
    /// Writes the header, or with a video stream, asks for it: it is written with the
    /// first video packet, since the video track's timescale is chosen from the first
    /// frame step (`setVideoTrackTimescale`); packets of other streams wait until then.
    int writeHeader();
    /// The video track's timescale in the file, in force until the header is written
    /// (by default the video encoder's).
    void setVideoTrackTimescale(int32_t timescale) { videoTimescale_ = timescale; }
    /// Writes one packet whose times are in `timeBase`; takes the packet's reference.
    int write(AVPacket& packet, AVRational timeBase, int stream);
    /// Writes the trailer (and moves the index to the front when asked), then closes.
    /// Kept whole, the movie is made ordinary as well where its way needs it; when that
    /// fails, or a write failed before (a full disk), the file stays cut back to its last
    /// whole unit, and the error is returned.
    int finish();
    /// Closes the file as it stands, without a trailer (one kept whole cut back to its
    /// last whole unit).
    void close();

private:
    int writeHeaderNow();
    int writeNow(AVPacket& packet, AVRational timeBase, int stream);
    bool isMatroska() const;

    // A packet that came before the header could be written.
    struct Waiting {
        Packet packet;
        AVRational timeBase;
        int stream;
    };

    OutputContext context_;
    const Container& container_;
    std::string path_;
    std::string url_;
    // Declared after the context it writes through, so that it goes first.
    std::unique_ptr<WritingStrategy> way_;
    bool indexFirst_ = false;
    bool headerWanted_ = false;
    std::string flags_;
    bool headerWritten_ = false;
    int videoStream_ = -1;
    int videoTimescale_ = 0;
    std::vector<Waiting> waiting_;
    // Why the header was refused: the muxer has let go of its streams' state, and
    // nothing more may be written through it.
    int headerError_ = 0;
};

}  // namespace tavrino::media::ffmpeg
