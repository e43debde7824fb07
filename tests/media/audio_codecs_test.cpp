/*
 * Pins down how a container leads to its sound codec and what that codec accepts. A container
 * picks a row, ordinary or lossless; the row then judges whole settings or maps a source rate to
 * the one it encodes at. Lookups are compared by address, so a row has to stay one shared object
 * and not a copy.
 */
#include "media/audio_codecs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavrino::media {
namespace {

TEST(AudioCodecs, EachContainerHasItsSoundCodec) {
    EXPECT_EQ(audioCodecFor(FileType::mpeg4).label, "AAC");
    EXPECT_EQ(audioCodecFor(FileType::quickTimeMovie).label, "AAC");
    EXPECT_EQ(audioCodecFor(FileType::matroska).label, "AAC");
    EXPECT_EQ(audioCodecFor(FileType::webm).label, "Opus");
    EXPECT_EQ(audioCodecWithID(fourCharCode("opus")), &audioCodecFor(FileType::webm));
    EXPECT_EQ(audioCodecWithID(fourCharCode("lpcm")), nullptr);
}

// Rates, channels and the bit-rate range at their edges, for both rows.
TEST(AudioCodecs, SettingsWithinEachCodecsRangeAreTaken) {
    struct Case {
        std::string name;
        FileType container;
        double rate;
        int64_t channels;
        int64_t bitRate;
        bool taken;
    };
    // AAC's floor is 8000 bits per second for each channel: stereo needs 16000, so 15999 fails,
    // while mono passes at exactly 8000. Both ends of a range are inclusive, as 576000 passes and
    // 576001 does not.
    const std::vector<Case> cases = {
        {"AAC at 44.1 kHz stereo", FileType::mpeg4, 44100, 2, 192000, true},
        {"AAC at a rate it lacks", FileType::mpeg4, 37800, 2, 192000, false},
        {"AAC at its lowest rate", FileType::mpeg4, 7350, 1, 8000, true},
        {"AAC below 8000 per channel", FileType::mpeg4, 48000, 2, 15999, false},
        {"AAC at its ceiling", FileType::mpeg4, 48000, 2, 576000, true},
        {"AAC past its ceiling", FileType::mpeg4, 48000, 2, 576001, false},
        {"AAC with three channels", FileType::mpeg4, 48000, 3, 192000, false},
        {"Opus at 48 kHz", FileType::webm, 48000, 2, 192000, true},
        {"Opus at 44.1 kHz", FileType::webm, 44100, 2, 192000, false},
        {"Opus at its lowest rate", FileType::webm, 48000, 1, 6000, true},
        {"Opus past 256 kbit/s per channel", FileType::webm, 48000, 1, 256001, false},
        {"the other format's settings", FileType::webm, 48000, 2, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AudioCodec& codec = audioCodecFor(c.container);
        AudioSettings settings{codec.formatID, c.rate, c.channels, c.bitRate};
        // Replaces the row's settings whole, so its bit rate of 0 is never tried. The rate,
        // channels and bit rate equal those of the accepted "Opus at 48 kHz" case, which leaves
        // the format ID as the only ground for refusal.
        if (c.name == "the other format's settings") settings = {fourCharCode("aac "), 48000, 2, 192000};
        EXPECT_EQ(codec.supports(settings), c.taken);
    }
}

// Lossless sound the container cannot copy is made ALAC in MP4 and QuickTime and FLAC in
// Matroska, at its own rate; WebM has no lossless codec. The lossless rows are never a
// container's ordinary sound codec.
TEST(AudioCodecs, EachContainerButWebmHasALosslessCodec) {
    // A fatal assertion, because the next line dereferences the pointer.
    ASSERT_NE(losslessAudioCodecFor(FileType::mpeg4), nullptr);
    EXPECT_EQ(losslessAudioCodecFor(FileType::mpeg4)->encoder, "alac");
    EXPECT_EQ(losslessAudioCodecFor(FileType::quickTimeMovie), losslessAudioCodecFor(FileType::mpeg4));
    ASSERT_NE(losslessAudioCodecFor(FileType::matroska), nullptr);
    EXPECT_EQ(losslessAudioCodecFor(FileType::matroska)->encoder, "flac");
    EXPECT_EQ(losslessAudioCodecFor(FileType::webm), nullptr);
    for (const FileType container : {FileType::mpeg4, FileType::matroska}) {
        const AudioCodec& lossless = *losslessAudioCodecFor(container);
        EXPECT_TRUE(lossless.lossless);
        EXPECT_FALSE(audioCodecFor(container).lossless);
        // 37800 is the telling rate: the AAC row refuses it, but a lossless row must keep it
        // unchanged.
        for (const int rate : {8000, 37800, 44100, 192000}) EXPECT_EQ(encodedRate(lossless, rate), rate);
    }
}

TEST(AudioCodecs, ARateTheCodecLacksBecomesItsFirst) {
    EXPECT_EQ(encodedRate(audioCodecFor(FileType::mpeg4), 44100), 44100);
    // The fallback is a fixed rate, not the nearest: 44100 is closer to 37800, yet 48000 comes
    // out.
    EXPECT_EQ(encodedRate(audioCodecFor(FileType::mpeg4), 37800), 48000);
    EXPECT_EQ(encodedRate(audioCodecFor(FileType::webm), 44100), 48000);
}

}  // namespace
}  // namespace tavrino::media
