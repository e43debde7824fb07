#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/file_syncer.h"
#include "media/ffmpeg/fragment_joiner.h"
#include "media/ffmpeg/handles.h"
#include "media/movie_writer.h"

namespace tavrino::media::ffmpeg {

/// The QuickTime or MPEG-4 container of a movie being written, on a plain local file:
/// the path is never read as a URL, and only the file protocol may be opened (the
/// index-first rewrite reopens the file by the same name). Every call returns 0 or a
/// negative FFmpeg error code.
class Muxer {
public:
    /// Raises PlatformError when the container's muxer is missing.
    Muxer(const std::string& path, FileType type);

    /// Puts the index before the media data when the file is finished.
    void setIndexFirst(bool indexFirst) { indexFirst_ = indexFirst; }
    /// Writes the movie as fragments of at most `microseconds` of media while it grows,
    /// each one on the file (flushed to the system) as soon as it is complete, so that a
    /// process killed midway leaves a movie that plays up to its last fragment. `finish`
    /// then writes the ordinary movie to `finishedPath` from the fragments and renames it
    /// over the file. Before `open`.
    void setFragmented(int64_t microseconds, std::string finishedPath) {
        fragmentMicroseconds_ = microseconds;
        finishedPath_ = std::move(finishedPath);
    }
    /// Matroska's own way to the same end: clusters of at most `milliseconds`, each
    /// handed to the system as it is complete. A killed file reads up to its last whole
    /// cluster; only the index at the end is missing. Before `open`.
    void setClustered(int64_t milliseconds) { clusterMilliseconds_ = milliseconds; }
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
    /// Interleaves and writes one packet whose times are in `timeBase`; takes the
    /// packet's reference.
    int write(AVPacket& packet, AVRational timeBase, int stream);
    /// Writes the trailer (and moves the index to the front when asked), then closes.
    /// Written in fragments, the movie is made ordinary as well; when that fails, or a
    /// write failed before (a full disk), the fragmented movie stays, cut back to its
    /// last complete fragment, and the error is returned.
    int finish();
    /// Closes the file as it stands, without a trailer (a fragmented one cut back to its
    /// last complete fragment).
    void close();

private:
    int writeHeaderNow();
    int writeNow(AVPacket& packet, AVRational timeBase, int stream);
    int settle(int status);
    int cutBefore(const AVPacket& picture);
    int cutBeside(const AVPacket& packet, int stream);
    int cutFragment(int64_t time);
    int writeFragmentPacket(AVPacket& packet);
    int finishFragmented();
    void cutToCompleteFragments();
    bool fragmented() const { return fragmentMicroseconds_ > 0; }
    bool clustered() const { return clusterMilliseconds_ > 0; }
    // Whether the file is kept ending with a whole fragment or cluster.
    bool keptWhole() const { return fragmented() || clustered(); }
    bool isMatroska() const;

    // A packet that came before the header could be written.
    struct Waiting {
        Packet packet;
        AVRational timeBase;
        int stream;
    };

    OutputContext context_;
    std::string path_;
    std::string url_;
    bool indexFirst_ = false;
    bool headerWanted_ = false;
    std::string flags_;
    bool headerWritten_ = false;
    int videoStream_ = -1;
    int videoTimescale_ = 0;
    std::vector<Waiting> waiting_;
    int64_t fragmentMicroseconds_ = 0;
    int64_t clusterMilliseconds_ = 0;
    std::string finishedPath_;
    // The file's size when it last ended with a complete fragment (or cluster), and the
    // size of the header written before the first one.
    int64_t completeSize_ = 0;
    int64_t headerSize_ = 0;
    // A write that failed leaves the file's tail, and the muxer's state, unusable.
    bool writeFailed_ = false;
    // Why the header was refused: the muxer has let go of its streams' state, and
    // nothing more may be written through it.
    int headerError_ = 0;
    // Each complete fragment or cluster is pushed on to the disk as it lands.
    std::unique_ptr<FileSyncer> syncer_;
    Dictionary finishedOptions_;
    std::vector<FragmentedStream> written_;
    // The decoding time (in microseconds) the fragment being filled starts at, and the
    // latest time (in the video's time base) a picture written so far is shown at.
    int64_t fragmentStart_ = AV_NOPTS_VALUE;
    int64_t latestShown_ = AV_NOPTS_VALUE;
    bool headerFlushed_ = false;
    Packet heldPicture_;
};

}  // namespace tavrino::media::ffmpeg
