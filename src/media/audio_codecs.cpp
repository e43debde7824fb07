#include "media/audio_codecs.h"

#include <algorithm>
#include <array>

namespace tavrino::media {
namespace {

using F = FileType;

// The first rate of a row is the one sound at a rate the codec lacks is resampled to.
constexpr std::array<int, 13> aacRates{48000, 96000, 88200, 64000, 44100, 32000, 24000,
                                       22050, 16000, 12000, 11025, 8000,  7350};
// Opus runs at 48 kHz inside whatever rate it is fed; feeding it 48 kHz keeps the one
// resampling in our hands, where the reader already does it.
constexpr std::array<int, 1> opusRates{48000};

constexpr std::array<FileType, 3> isoAndMatroska{F::mpeg4, F::quickTimeMovie, F::matroska};
constexpr std::array<FileType, 2> isoOnly{F::mpeg4, F::quickTimeMovie};
constexpr std::array<FileType, 1> matroskaOnly{F::matroska};
constexpr std::array<FileType, 1> webmOnly{F::webm};

constexpr std::array<AudioCodec, 4> table{{
    // AAC-LC: a frame of 1024 samples may spend at most 6144 bits per channel, so the
    // ceiling is 6 bit/s per channel for every hertz (576000 for 48 kHz stereo).
    {.formatID = fourCharCode("aac "),
     .label = "AAC",
     .encoder = "aac",
     .sampleRates = aacRates,
     .planar = true,
     .frameSize = 1024,
     .lowestPerChannel = 8000,
     .highestPerChannel = 6,
     .ceilingPerHertz = true,
     .transcodeRatePerChannel = 64000,
     .containers = isoAndMatroska},
    // libopus in 20 ms packets; 6 to 256 kbit/s per channel is the range it codes.
    {.formatID = fourCharCode("opus"),
     .label = "Opus",
     .encoder = "libopus",
     .sampleRates = opusRates,
     .planar = false,
     .frameSize = 960,
     .lowestPerChannel = 6000,
     .highestPerChannel = 256000,
     .transcodeRatePerChannel = 64000,
     .containers = webmOnly},
    // Apple Lossless in its encoder's 4096-sample frames; MP4 cannot copy PCM or FLAC.
    {.formatID = fourCharCode("alac"),
     .label = "ALAC",
     .encoder = "alac",
     .sampleRates = {},  // every rate, as the source has it
     .planar = true,
     .frameSize = 4096,
     .lossless = true,
     .containers = isoOnly},
    // FLAC for Matroska's lossless sound that it cannot copy (Matroska copies PCM and FLAC
    // themselves; ALAC and the rest of the lossless codecs are made FLAC where refused).
    {.formatID = fourCharCode("fLaC"),
     .label = "FLAC",
     .encoder = "flac",
     .sampleRates = {},
     .planar = false,
     .frameSize = 4608,
     .lossless = true,
     .containers = matroskaOnly},
}};

bool holds(const AudioCodec& codec, FileType container) {
    return std::find(codec.containers.begin(), codec.containers.end(), container) != codec.containers.end();
}

}  // namespace

bool AudioCodec::takesRate(int rate) const {
    if (sampleRates.empty()) return rate > 0;
    return std::find(sampleRates.begin(), sampleRates.end(), rate) != sampleRates.end();
}

bool AudioCodec::supports(const AudioSettings& settings) const {
    if (settings.formatID != formatID) return false;
    const double rate = settings.sampleRate;
    if (!std::any_of(sampleRates.begin(), sampleRates.end(), [rate](int candidate) { return rate == candidate; }))
        return false;
    const int64_t channels = settings.numberOfChannels;
    if (channels < 1 || channels > 2) return false;
    const int64_t ceiling = ceilingPerHertz ? highestPerChannel * channels * static_cast<int64_t>(rate)
                                            : highestPerChannel * channels;
    return settings.encoderBitRate >= lowestPerChannel * channels && settings.encoderBitRate <= ceiling;
}

const AudioCodec* audioCodecWithID(uint32_t formatID) {
    for (const AudioCodec& codec : table)
        if (codec.formatID == formatID) return &codec;
    return nullptr;
}

const AudioCodec& audioCodecFor(FileType container) {
    for (const AudioCodec& codec : table)
        if (!codec.lossless && holds(codec, container)) return codec;
    return table.front();
}

const AudioCodec* losslessAudioCodecFor(FileType container) {
    for (const AudioCodec& codec : table)
        if (codec.lossless && holds(codec, container)) return &codec;
    return nullptr;
}

int encodedRate(const AudioCodec& codec, int rate) {
    return codec.takesRate(rate) || codec.sampleRates.empty() ? rate : codec.sampleRates.front();
}

}  // namespace tavrino::media
