#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "media/containers.h"
#include "media/ffmpeg/handles.h"

namespace tavrino::media::ffmpeg {

/// What the movie asks of its header, whichever way it is written.
struct HeaderRequest {
    /// More of the container's flags ("+use_metadata_tags").
    std::string flags;
    /// Whether the finished movie has its index before the media data.
    bool indexFirst = false;
    /// The video track's timescale in the file; 0 leaves it to the stream.
    int videoTimescale = 0;

    /// The flags of a movie written in one go, the index moved to the front when asked.
    std::string ordinaryFlags() const { return (indexFirst ? "+faststart" : "") + flags; }
};

/// Puts the container's `flags` and the video track's timescale into a header's options.
void setHeaderOptions(Dictionary& options, const std::string& flags, int videoTimescale);

/// How the packets of one movie reach its file: written straight, or kept whole while
/// the movie grows so that a killed process leaves one that plays. Each way owns its
/// flushing and interleaving; the muxer owns the streams, the header's wait for the first
/// picture and the refusal of everything after a header that failed. Works on the
/// muxer's context, which outlives it. Calls return 0 or a negative FFmpeg error code.
class WritingStrategy {
public:
    virtual ~WritingStrategy() = default;

    /// The file has been created.
    virtual void opened() {}
    /// Fills in the header's options, and the context's settings this way needs.
    virtual void prepareHeader(Dictionary& options, const HeaderRequest& request) = 0;
    /// Told what writing the header returned; returns the header's outcome.
    virtual int headerWritten(int status) = 0;
    /// Writes one packet, its stream and times already the file's (`videoStream` is the
    /// video track's index, or -1); takes the packet's reference.
    virtual int write(AVPacket& packet, int videoStream) = 0;
    /// Writes what it still holds and the trailer, and closes the file: the movie is then
    /// finished under its name. On an error the file is left as `close` leaves it.
    virtual int finish() = 0;
    /// Closes the file as it stands, without a trailer.
    virtual void close() = 0;
};

/// The way `container`'s row names, on the file at `path` that `context` writes to.
/// With `unitMicroseconds` above 0, the movie is kept whole in units (fragments,
/// clusters) of at most that much media; a way that makes the finished movie from
/// them writes it to `finishedPath`. Without, or where the way cannot make a unit that
/// short, the movie is written straight.
std::unique_ptr<WritingStrategy> makeWritingStrategy(const Container& container, AVFormatContext& context,
                                                     const std::string& path, int64_t unitMicroseconds,
                                                     const std::string& finishedPath);

}  // namespace tavrino::media::ffmpeg
