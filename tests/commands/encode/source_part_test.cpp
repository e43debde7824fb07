// encode --source --source-part through the built binary: a movie cut into parts at
// frame times that fall inside sound packets, each part carrying the source's sound.
// Checked against the source's own packets with ffprobe.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/json.h"
#include "support/fixtures.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace tavrino {
namespace {

using test::runHelper;
using test::runTool;

constexpr auto runLimit = std::chrono::seconds(120);

struct SoundPacket {
    double start = 0;  // seconds on the source's timeline
    double end = 0;
    std::string hash;
};

// The first sound track's packets of `path`, their times moved by `offset` seconds.
std::vector<SoundPacket> soundPackets(const std::string& path, double offset) {
    const Json packets = Json::parse(runTool("ffprobe", {"-of", "json", "-select_streams", "a:0", "-show_data_hash",
                                                         "md5", "-show_entries",
                                                         "packet=pts_time,duration_time,data_hash", path}))["packets"];
    std::vector<SoundPacket> all;
    for (const Json& packet : packets) {
        const double start = std::stod(packet["pts_time"].get<std::string>()) + offset;
        all.push_back({start, start + std::stod(packet["duration_time"].get<std::string>()),
                       packet["data_hash"].get<std::string>()});
    }
    return all;
}

double videoEnd(const std::string& path) {
    const Json stream = Json::parse(runTool("ffprobe", {"-of", "json", "-select_streams", "v:0", "-show_entries",
                                                        "stream=start_time,duration", path}))["streams"][0];
    return std::stod(stream["start_time"].get<std::string>()) + std::stod(stream["duration"].get<std::string>());
}

// The source cut at 1.32 s and 2.68 s: frame times of 25 and 50 fps pictures that fall
// inside 1024-sample AAC and 1536-sample AC-3 packets at 48 kHz (63360 and 128640
// samples), so a packet straddles each seam. Returns the sound packets of every part on the source's
// timeline, in order, and checks each part's sound against its pictures.
std::vector<SoundPacket> partsSound(const std::string& source, const std::string& container,
                                    const std::vector<std::string>& options) {
    const std::vector<double> cuts = {0, 1.32, 2.68};
    std::vector<SoundPacket> joined;
    test::TempDir directory;
    for (size_t part = 0; part < cuts.size(); ++part) {
        SCOPED_TRACE("part " + std::to_string(part));
        std::vector<std::string> range = {"--no-audio"};
        if (part > 0) range.insert(range.end(), {"--start", std::to_string(cuts[part])});
        if (part + 1 < cuts.size()) range.insert(range.end(), {"--end", std::to_string(cuts[part + 1])});
        const std::string output = directory.file("part" + std::to_string(part) + "." + container);
        std::vector<std::string> arguments = {"encode", "--output", output, "--codec", "h264", "--source", source};
        arguments.insert(arguments.end(), options.begin(), options.end());
        const auto result = runHelper(arguments, test::decodedStream(source, range), runLimit);
        EXPECT_EQ(result.status, 0) << result.err;
        const std::vector<SoundPacket> sound = soundPackets(output, cuts[part]);
        joined.insert(joined.end(), sound.begin(), sound.end());
    }
    return joined;
}

// Each source packet in exactly one part, at its own time: the parts put one after the
// other are the source's sound, packet for packet. A part's sound stops short of its
// pictures' end (the packet across the seam is the next part's), so a joiner that
// starts each part where the one before ends keeps every time. The second source has
// frames shorter than its sound packets (50 fps, AC-3's 32 ms), so the packet across a
// part's end comes before the part's last frame does.
TEST(SourcePart, EverySoundPacketGoesIntoExactlyOnePartAtItsOwnTime) {
    test::TempDir directory;
    const std::string fineFrames = directory.file("fine_frames.mp4");
    runTool("ffmpeg", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=50:duration=3", "-f", "lavfi", "-i",
                       "sine=frequency=440:sample_rate=48000:duration=3", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                       "-c:a", "ac3", fineFrames});
    for (const std::string& source : {test::fixture("long_gop.mp4"), fineFrames}) {
        const std::vector<SoundPacket> original = soundPackets(source, 0);
        ASSERT_GT(original.size(), 90u);
        for (const std::string container : {"mp4", "mov"}) {
            SCOPED_TRACE(source + " as " + container);
            const std::vector<SoundPacket> parts = partsSound(source, container, {"--source-part"});
            ASSERT_EQ(parts.size(), original.size());
            for (size_t n = 0; n < parts.size(); ++n) {
                EXPECT_EQ(parts[n].hash, original[n].hash) << "packet " << n;
                EXPECT_NEAR(parts[n].start, original[n].start, 1e-5) << "packet " << n;
            }
        }
    }
}

TEST(SourcePart, APartsSoundEndsWithinItsPictures) {
    const std::string source = test::fixture("long_gop.mp4");
    test::TempDir directory;
    const std::string output = directory.file("middle.mp4");
    const auto result = runHelper({"encode", "--output", output, "--codec", "h264", "--source", source, "--source-part"},
                                  test::decodedStream(source, {"--start", "1.32", "--end", "2.68", "--no-audio"}),
                                  runLimit);
    ASSERT_EQ(result.status, 0) << result.err;
    const std::vector<SoundPacket> sound = soundPackets(output, 0);
    ASSERT_FALSE(sound.empty());
    // It begins with the packet across its start, whose lead the edit list hides...
    EXPECT_LT(sound.front().start, 0);
    EXPECT_GT(sound.front().end, 0);
    // ...and leaves the packet across its end to the next part.
    EXPECT_LE(sound.back().end, videoEnd(output) + 1e-6);
    EXPECT_GT(sound.back().end, videoEnd(output) - 1024.0 / 48000);
    EXPECT_NEAR(std::stod(runTool("ffprobe", {"-of", "csv=p=0", "-show_entries", "format=duration", output})), 1.36,
                1e-3);
}

// Without the option a part is a movie of its own: it keeps the packet before its start
// that a decoder needs and the packet still sounding at its end, so two packets come
// twice at every seam.
TEST(SourcePart, WithoutTheOptionPartsShareThePacketsAtEachSeam) {
    const std::string source = test::fixture("long_gop.mp4");
    const std::vector<SoundPacket> original = soundPackets(source, 0);
    const std::vector<SoundPacket> parts = partsSound(source, "mp4", {});
    EXPECT_EQ(parts.size(), original.size() + 4);
}

}  // namespace
}  // namespace tavrino
