// The source's packets as the movie takes or refuses them, through a writer that
// stands in for the muxer.

#include "media/ffmpeg/source_material.h"

#include <gtest/gtest.h>

#include <string>

#include "media/platform_error.h"
#include "support/fixtures.h"

namespace tavrino::media::ffmpeg {
namespace {

OutputContext mp4Output() {
    AVFormatContext* raw = nullptr;
    EXPECT_GE(avformat_alloc_output_context2(&raw, nullptr, "mp4", nullptr), 0);
    return OutputContext(raw);
}

// A packet the muxer refuses (a damaged frame it must read) costs that packet, and a
// track of nothing but such packets is named as left out; a file that takes no more
// fails the movie.
TEST(SourceMaterial, PacketsTheMovieRefusesAreDroppedAndAFailingFileIsRaised) {
    const std::string source = test::fixture("languages.mp4");  // AAC track 1, AC-3 track 2
    for (const int failure : {AVERROR_INVALIDDATA, AVERROR(EINVAL), AVERROR(ENOSPC)}) {
        SCOPED_TRACE(failure);
        SourceMaterial material({source, true}, FileType::mpeg4);
        const OutputContext output = mp4Output();
        material.addStreams(*output, nullptr);
        material.setStart(Time::zero());
        int taken = 0;
        const PacketWriter write = [&](AVPacket& packet, AVRational, int stream) {
            const bool ac3 = output->streams[stream]->codecpar->codec_id == AV_CODEC_ID_AC3;
            av_packet_unref(&packet);
            if (ac3) return failure;
            ++taken;
            return 0;
        };
        if (failure == AVERROR(ENOSPC)) {
            EXPECT_THROW(material.finish(Time::make(3, 1), *output, write), PlatformError);
            continue;
        }
        material.finish(Time::make(3, 1), *output, write);
        EXPECT_GT(taken, 100);  // every AAC packet of three seconds
        const CarriedOver& carried = material.carried();
        ASSERT_EQ(carried.audio.size(), 1u);
        EXPECT_EQ(carried.audio[0].codec, "aac");
        ASSERT_EQ(carried.leftOut.size(), 1u);
        EXPECT_EQ(carried.leftOut[0].rfind("ac3 audio track 2 (the movie refused its packets: ", 0), 0u)
            << carried.leftOut[0];
    }
}

}  // namespace
}  // namespace tavrino::media::ffmpeg
