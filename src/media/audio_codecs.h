#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "media/movie_writer.h"

namespace tavrino::media {

/// One row of the sound codec table: what the writer needs to encode a track of PCM in
/// that codec, and which containers are written with it.
struct AudioCodec {
    /// The track's format code (AudioSettings::formatID).
    uint32_t formatID = 0;
    /// The name messages use ("AAC encode failed: ...").
    std::string_view label;
    /// The FFmpeg encoder.
    std::string_view encoder;
    /// The rates the codec signals; sound at any other rate is resampled to the first.
    /// None: the codec takes every rate.
    std::span<const int> sampleRates;
    /// Whether the encoder takes one plane per channel (else interleaved samples).
    bool planar = true;
    /// Sample frames per packet, where the encoder does not say.
    int frameSize = 0;
    /// Bit rates the encoder takes, per channel; the highest in bits per channel for
    /// every hertz of sample rate when `ceilingPerHertz` is set, else in bit/s.
    int64_t lowestPerChannel = 0;
    int64_t highestPerChannel = 0;
    bool ceilingPerHertz = false;
    /// The rate a track made again from a source's sound gets, per channel.
    int64_t transcodeRatePerChannel = 0;
    /// Whether every sample comes back as it went in. A lossless codec takes whole-number
    /// samples of up to 24 bits, at their own depth, and no bit rate; it is only made
    /// from a source's sound that is lossless itself.
    bool lossless = false;
    /// The containers whose sound is written in this codec (for a lossless codec: whose
    /// lossless sound is, where the source's codec cannot be copied).
    std::span<const FileType> containers;

    bool takesRate(int rate) const;
    /// Whether a track of these settings can be encoded: the format, rate, one or two
    /// channels and the bit rate within the codec's range.
    bool supports(const AudioSettings& settings) const;
};

/// The codec whose format code is `formatID`, or null.
const AudioCodec* audioCodecWithID(uint32_t formatID);
/// The codec a container's sound is written in: Opus for WebM, AAC for the others.
const AudioCodec& audioCodecFor(FileType container);
/// The codec a container's lossless sound is made in, when the source's codec cannot be
/// copied: ALAC for MP4 and QuickTime, FLAC for Matroska; null for WebM.
const AudioCodec* losslessAudioCodecFor(FileType container);
/// The rate sound at `rate` is encoded at: its own where the codec signals it, else the
/// codec's first.
int encodedRate(const AudioCodec& codec, int rate);

}  // namespace tavrino::media
