#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/arguments.h"
#include "media/movie_writer.h"

namespace tavrino {

/// The options of `encode`, checked before anything is read or written.
struct EncodeOptions {
    std::string output;
    /// A name of the codec table (media/video_codecs.h), exactly as typed.
    std::string codec;
    /// "", "HLG" or "PQ".
    std::string hdr;
    double quality = media::defaultQuality;
    /// Average video bit rate in bit/s; below 1 selects quality mode.
    int64_t bitRate = 0;
    int64_t aacBitRate = 192000;
    int64_t rotation = 0;
    std::optional<std::string> audio;
    /// Seconds added to the audio file's own times: where a WAV's first sample is shown
    /// on the frames' timeline. Finite and within a day either way.
    double audioStart = 0;
    /// Whether --rotation was given (it then wins over a source's display matrix).
    bool rotationGiven = false;
    /// The movie the frames came from, whose other parts are carried over.
    std::optional<std::string> source;
    /// Whether the frames are one part of the source, to be joined with its other parts
    /// by stream copy (--source-part): each copied sound packet goes into one part only.
    bool sourcePart = false;

    /// Reads and checks the options; raises HelperError "encode needs --output",
    /// "encode needs --codec h264, hevc, ... or ffv1", "--hdr must be HLG or PQ", "HDR export needs
    /// HEVC", "--source-part needs --source", "--audio-start expects a number of seconds from -86400 to 86400", or the
    /// argument parser's message for a number that does not parse.
    static EncodeOptions fromArguments(const Arguments& arguments);
};

}  // namespace tavrino
