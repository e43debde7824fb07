// Packets the decoder rejects are skipped and reading goes on, as the ffmpeg tool does;
// a track of which nothing decodes still fails.

#include <gtest/gtest.h>

#include <sstream>

#include "media/pixel_formats.h"
#include "reading_helpers.h"
#include "support/temp_dir.h"

namespace tavrino::test {
namespace {

struct PacketPlace {
    size_t position = 0;
    size_t size = 0;
};

std::vector<PacketPlace> videoPackets(const std::string& path) {
    std::istringstream lines(runTool("ffprobe", {"-select_streams", "v:0", "-show_entries", "packet=pos,size", "-of",
                                                 "csv=p=0:nk=1", path}));
    std::vector<PacketPlace> places;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) continue;
        const size_t comma = line.find(',');
        // ffprobe lists the size before the position.
        places.push_back({std::stoul(line.substr(comma + 1)), std::stoul(line.substr(0, comma))});
    }
    return places;
}

// A copy of an H.264 MP4 in which the NAL units of the chosen packets claim a length far
// beyond their packet, which the decoder refuses.
std::string withBrokenNalUnits(const std::string& source, const std::vector<size_t>& packets,
                               const std::string& out) {
    const std::vector<PacketPlace> places = videoPackets(source);
    std::string bytes = readFile(source);
    for (size_t index : packets) {
        const PacketPlace& place = places.at(index);
        bytes.replace(place.position, 4, std::string("\x7F\xFF\xFF\xFF", 4));
    }
    writeFile(out, bytes);
    return out;
}

int64_t framesFfmpegDecodes(const std::string& path) {
    const Json probe = Json::parse(runTool(
        "ffprobe", {"-count_frames", "-select_streams", "v:0", "-show_entries", "stream=nb_read_frames", "-of", "json",
                    path}));
    return integerOf(probe["streams"][0]["nb_read_frames"]);
}

TEST(DamagedPackets, VideoReadingSkipsAnInvalidNalUnitWhereverItIs) {
    const std::string source = fixture("video_only.mp4");
    const size_t count = videoPackets(source).size();
    ASSERT_GT(count, 4u);
    TempDir dir;
    // In the middle, and among the last packets, whose complaint arrives with the flush
    // when frame threads decode them.
    for (size_t packet : {count / 2, count - 3, count - 2, count - 1}) {
        SCOPED_TRACE("packet " + std::to_string(packet));
        const std::string path = withBrokenNalUnits(source, {packet}, dir.file("broken.mp4"));
        const ReadTrack read = readVideo(path, media::pixel_format::nv12VideoRange);
        EXPECT_EQ(read.status, media::ReaderStatus::completed) << read.error.value_or("");
        EXPECT_EQ(int64_t(read.pts.size()), framesFfmpegDecodes(path));
        EXPECT_LT(read.pts.size(), count);
    }
}

TEST(DamagedPackets, AudioReadingSkipsDamagedFramesAndGarbage) {
    const std::string path = fixture("damaged.mp3");
    const ReadTrack read = readAudio(path);
    EXPECT_EQ(read.status, media::ReaderStatus::completed) << read.error.value_or("");
    const std::string expected = runTool("ffmpeg", {"-i", path, "-map", "0:a:0", "-f", "s16le", "-"});
    // The same sample frames as the ffmpeg tool decodes, give or take one MP3 frame.
    const double mp3Frame = 1152 * 2;
    EXPECT_NEAR(double(read.bytes.size()), double(expected.size()), mp3Frame);
    EXPECT_GT(read.bytes.size(), size_t(44100 * 2 * 3 / 2)) << "most of the two seconds should be there";
}

TEST(DamagedPackets, ATrackOfWhichNothingDecodesStillFails) {
    const std::string source = fixture("video_only.mp4");
    std::vector<size_t> all(videoPackets(source).size());
    for (size_t i = 0; i < all.size(); ++i) all[i] = i;
    TempDir dir;
    const std::string path = withBrokenNalUnits(source, all, dir.file("hopeless.mp4"));
    media::AssetRef asset = openMovie(path);
    auto reader = asset->makeReader();
    ASSERT_TRUE(reader->addVideoOutput(firstTrack(*asset, media::MediaType::video),
                                       {media::pixel_format::nv12VideoRange}));
    const ReadTrack read = readAll(*reader);
    EXPECT_TRUE(read.pts.empty());
    EXPECT_EQ(read.status, media::ReaderStatus::failed);
    ASSERT_TRUE(read.error.has_value());
    EXPECT_NE(read.error->find("Invalid data"), std::string::npos) << *read.error;
}

}  // namespace
}  // namespace tavrino::test
