/*
 * Opens movies with ffmpeg behind the asset interface and checks what is reported before a picture
 * or sound is read: whether a file is readable, its tracks, their properties and their format
 * descriptions. Most expectations come from small fixture movies, some from ffprobe run on the
 * same file, and a few inputs are made on the spot with the ffmpeg tool in a temporary directory.
 * The usual path is to open an asset, load its properties, pick a track and load that track's
 * details. Files that must be refused go through one shared check, which expects an unreadable
 * asset and not a failed open.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>

#include "media/platform_error.h"
#include "reading_helpers.h"
#include "support/temp_dir.h"

namespace tavrino::test {
namespace {

namespace fs = std::filesystem;
namespace extension = media::extension;
using media::ExtensionValue;
using media::FormatDescription;
using media::MediaType;
// Runs the test body in `path` so that relative names resolve there.
class WorkingDirectory {
public:
    // The initializer list runs before the body, so the old directory is stored before the change
    // is made. A failing change throws out of the constructor, and the destructor then does not
    // run.
    explicit WorkingDirectory(const fs::path& path) : previous_(fs::current_path()) { fs::current_path(path); }
    ~WorkingDirectory() { fs::current_path(previous_); }

private:
    fs::path previous_;
};

// Opening and loading properties must both succeed even for a file that cannot be used: the
// refusal shows as a false flag, no tracks and a duration that is not a number. Only asking for a
// reader throws. The trace puts the path into each failure message, since the tests call this many
// times.
void expectUnreadable(const std::string& path) {
    SCOPED_TRACE(path);
    media::AssetRef asset = openMovie(path);
    const media::AssetProperties properties = asset->loadProperties();
    EXPECT_FALSE(properties.isReadable);
    EXPECT_TRUE(properties.tracks.empty());
    EXPECT_FALSE(properties.duration.isNumeric());
    EXPECT_THROW(asset->makeReader(), media::PlatformError);
}

// Five ways to have no movie: text, an empty file, a movie without its index, a directory and a
// name that does not exist. All five must look the same to the caller.
TEST(AssetOpening, FilesFfmpegCannotUnderstandAreNotReadable) {
    TempDir dir;
    const std::string whole = readFile(fixture("h264_aac.mp4"));
    // Without the faststart layout the index comes last, so a cut file has none.
    ASSERT_LT(whole.find("moov"), whole.size());
    // A missing "moov" gives npos, which the check before this one catches. A missing "mdat" gives
    // npos here and fails too, as nothing is greater than npos.
    ASSERT_GT(whole.find("moov"), whole.find("mdat"));
    // The multiplication comes first because integer 6 / 10 would be 0 and cut the file to
    // nothing. A file of 1000 bytes keeps its first 600, and the index behind the media data is
    // lost.
    writeFile(dir.file("no_index.mp4"), whole.substr(0, whole.size() * 6 / 10));

    expectUnreadable(fixture("not_media.txt"));
    expectUnreadable(fixture("empty.mp4"));
    expectUnreadable(dir.file("no_index.mp4"));
    expectUnreadable(dir.path().string());
    expectUnreadable(dir.file("missing.mp4"));
}

// Being readable depends on the index and not on all media data being there. The lost data shows
// later, when a reader runs into the cut.
TEST(AssetOpening, ATruncatedFileWithItsIndexIsReadable) {
    media::AssetRef asset = openMovie(fixture("truncated.mp4"));
    EXPECT_TRUE(asset->loadProperties().isReadable);
}

// Each name starts like one of ffmpeg's protocols, yet must open the file of exactly that name in
// the working directory. Were "pipe:0" taken as a protocol, for example, standard input would be
// read instead.
TEST(AssetOpening, UrlLikeNamesAreFileNames) {
    TempDir dir;
    // Declared after the temporary directory and so destroyed before it: the process has left the
    // directory by the time the destructor of `dir` runs.
    const WorkingDirectory inside(dir.path());
    const std::string movie = readFile(fixture("video_only.mp4"));
    fs::create_directory("http:");
    for (const std::string name : {"concat:a|b", "pipe:0", "http://x", "file:y", "data:,z"}) {
        SCOPED_TRACE(name);
        writeFile(name, movie);
        media::AssetRef asset = openMovie(name);
        const media::AssetProperties properties = asset->loadProperties();
        EXPECT_TRUE(properties.isReadable);
        EXPECT_EQ(properties.tracks.size(), 1u);
        // Reading opens the name once more and decodes it, so the pictures too must come from the
        // local file and not just its properties.
        EXPECT_EQ(readVideo(name, media::fourCharCode("420v")).pts.size(), 25u);
    }
}

// A real listener on the loopback address stands behind the names. Refusing them is not enough:
// the test also fails if a connection was made before the refusal.
TEST(AssetOpening, NetworkNamesTouchNoNetwork) {
    // Non-blocking, because in the good case nobody connects and a blocking accept at the end
    // would wait forever.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still zero here, which lets the system choose a free one; getsockname then reads
    // back which it was, in network byte order.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The kernel completes connections to a listening socket by itself and queues them, so an
    // attempt made during the loop is still there to be found by the accept after it.
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string port = std::to_string(ntohs(address.sin_port));

    for (const std::string scheme : {"http", "tcp", "rtmp", "rtsp"})
        expectUnreadable(scheme + "://127.0.0.1:" + port + "/x");

    // An empty queue gives -1 with EAGAIN. The error number is checked as well, since accept can
    // also return -1 for other reasons.
    EXPECT_EQ(::accept(listener, nullptr, nullptr), -1);
    EXPECT_EQ(errno, EAGAIN) << "something connected to the listener";
    ::close(listener);
}

// Playlists, concat scripts and image sequences name further files to read. The files they name do
// exist here, so a refusal cannot come from a missing piece.
TEST(AssetOpening, DemuxersThatPullInOtherFilesAreRefused) {
    TempDir dir;
    fs::copy_file(fixture("video_only.mp4"), dir.file("part.mp4"));
    runTool("ffmpeg", {"-i", dir.file("part.mp4"), "-c", "copy", "-f", "mpegts", "-y", dir.file("part.ts")});
    writeFile(dir.file("list.m3u8"),
              "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXTINF:1.0,\npart.ts\n#EXT-X-ENDLIST\n");
    writeFile(dir.file("list.ffconcat"), "ffconcat version 1.0\nfile 'part.mp4'\n");
    // 0.08 seconds at 25 pictures a second are two pictures, and ffmpeg replaces the pattern in
    // the output name with their numbers, starting at 1.
    runTool("ffmpeg", {"-f", "lavfi", "-i", "testsrc2=size=32x32:duration=0.08:rate=25", "-y", dir.file("img%03d.png")});

    expectUnreadable(dir.file("list.m3u8"));
    expectUnreadable(dir.file("list.ffconcat"));
    // A name with a sequence pattern would read img001.png, img002.png, ...
    fs::copy_file(dir.file("img001.png"), dir.file("img%03d.png"));
    expectUnreadable(dir.file("img%03d.png"));
    // The pieces themselves are ordinary movies.
    EXPECT_TRUE(openMovie(dir.file("part.ts"))->loadProperties().isReadable);
}

// Tracks keep the order of the streams and are numbered from 0. Filtering by kind must agree with
// the full list, including an empty result for a file without video.
TEST(AssetTracks, OneTrackPerStreamWithItsKind) {
    struct Case {
        std::string fixture;
        std::vector<MediaType> kinds;
    };
    const Case cases[] = {
        {"h264_aac.mp4", {MediaType::video, MediaType::audio}},
        {"audio_only.m4a", {MediaType::audio}},
        {"subtitle.mp4", {MediaType::video, MediaType::subtitle}},
        {"two_video.mp4", {MediaType::video, MediaType::video}},
        {"captions.mov", {MediaType::video, MediaType::closedCaption}},
        // Cover art is a picture, not a video track.
        {"cover_art.m4a", {MediaType::audio, MediaType::other}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        media::AssetRef asset = openMovie(fixture(c.fixture));
        const media::AssetProperties properties = asset->loadProperties();
        ASSERT_TRUE(properties.isReadable);
        ASSERT_EQ(properties.tracks.size(), c.kinds.size());
        for (size_t i = 0; i < c.kinds.size(); ++i) {
            EXPECT_EQ(properties.tracks[i].index, int(i));
            EXPECT_EQ(properties.tracks[i].mediaType, c.kinds[i]) << "track " << i;
        }
        const auto videoCount = std::count(c.kinds.begin(), c.kinds.end(), MediaType::video);
        EXPECT_EQ(asset->loadTracks(MediaType::video).size(), size_t(videoCount));
    }
}

// The fixtures cover whole and variable frame rates, an odd size and a second video stream. Both
// sides look at the first video stream: "v:0" for ffprobe, the first video track for the asset.
TEST(AssetTracks, VideoPropertiesAgreeWithFfprobe) {
    for (const char* name : {"h264_aac.mp4", "hevc10_hlg.mov", "vfr.mp4", "odd_size.mp4", "two_video.mp4"}) {
        SCOPED_TRACE(name);
        const std::string path = fixture(name);
        const Json probe = probeJson(path,
                                     "stream=width,height,time_base,avg_frame_rate,r_frame_rate,start_pts,duration_ts:"
                                     "format=duration",
                                     "v:0");
        const Json& stream = probe["streams"][0];
        media::AssetRef asset = openMovie(path);
        const media::AssetProperties assetProperties = asset->loadProperties();
        ASSERT_TRUE(assetProperties.isReadable);
        // ffprobe prints seconds as text with six decimals, hence the tolerance. Times counted in
        // ticks are compared exactly below.
        EXPECT_NEAR(assetProperties.duration.seconds(), std::stod(probe["format"]["duration"].get<std::string>()), 1e-6);

        const media::VideoTrackProperties video =
            asset->loadVideoTrackProperties(firstTrack(*asset, MediaType::video));
        ASSERT_EQ(video.formatDescriptions.size(), 1u);
        EXPECT_EQ(video.formatDescriptions[0].width, stream["width"].get<int>());
        EXPECT_EQ(video.formatDescriptions[0].height, stream["height"].get<int>());
        EXPECT_EQ(video.naturalSize.width, stream["width"].get<double>());
        EXPECT_EQ(video.naturalSize.height, stream["height"].get<double>());

        const std::string timeBase = stream["time_base"];
        // The time base is a fraction such as "1/12800"; what follows the slash, 12800 here, is
        // the number of ticks per second.
        const int32_t timescale = std::stoi(timeBase.substr(timeBase.find('/') + 1));
        EXPECT_EQ(video.naturalTimeScale, timescale);
        EXPECT_EQ(ticks(video.timeRange.start, timescale), integerOf(stream["start_pts"]));
        EXPECT_EQ(ticks(video.timeRange.duration, timescale), integerOf(stream["duration_ts"]));

        const std::string rate = stream["avg_frame_rate"];
        // The rate is a fraction as well: "30000/1001" gives about 29.97. The division is done in
        // double and narrowed to float last, so the exact comparison needs the reported rate to be
        // rounded just once.
        const double expectedRate = std::stod(rate.substr(0, rate.find('/'))) / std::stod(rate.substr(rate.find('/') + 1));
        EXPECT_EQ(video.nominalFrameRate, float(expectedRate));
        EXPECT_TRUE(video.isDecodable);
    }
}

TEST(AssetTracks, PreferredTransformIsTheDisplayMatrix) {
    media::AssetRef rotated = openMovie(fixture("rotated90.mp4"));
    const media::AffineTransform transform =
        rotated->loadVideoTrackProperties(firstTrack(*rotated, MediaType::video)).preferredTransform;
    // Exact comparisons hold because a quarter turn consists of 0, 1 and -1 only. A matrix built
    // from a sine and cosine of the angle could miss them by a rounding error.
    EXPECT_EQ(transform.a, 0);
    EXPECT_EQ(transform.b, 1);
    EXPECT_EQ(transform.c, -1);
    EXPECT_EQ(transform.d, 0);
    EXPECT_EQ(transform.tx, 0);
    EXPECT_EQ(transform.ty, 0);
    // The tools see the same matrix as a rotation of -90 degrees.
    const Json probe = probeJson(fixture("rotated90.mp4"), "stream_side_data=rotation", "v:0");
    // ffprobe counts degrees counterclockwise, so a quarter turn clockwise is -90.
    EXPECT_EQ(integerOf(probe["streams"][0]["side_data_list"][0]["rotation"]), -90);

    media::AssetRef plain = openMovie(fixture("video_only.mp4"));
    EXPECT_TRUE(plain->loadVideoTrackProperties(firstTrack(*plain, MediaType::video)).preferredTransform.isIdentity());
}

TEST(AssetTracks, AudioTracksAreDecodableWithTheirStreamDescription) {
    struct Case {
        std::string fixture;
        double rate;
        uint32_t channels;
    };
    for (const Case& c : {Case{"h264_aac.mp4", 48000, 2}, Case{"mono44k.mp4", 44100, 1},
                          Case{"surround51.mp4", 48000, 6}, Case{"six_channel.wav", 48000, 6}}) {
        SCOPED_TRACE(c.fixture);
        media::AssetRef asset = openMovie(fixture(c.fixture));
        const media::AudioTrackProperties audio =
            asset->loadAudioTrackProperties(firstTrack(*asset, MediaType::audio));
        ASSERT_EQ(audio.formatDescriptions.size(), 1u);
        ASSERT_TRUE(audio.formatDescriptions[0].audio.has_value());
        EXPECT_EQ(audio.formatDescriptions[0].audio->sampleRate, c.rate);
        EXPECT_EQ(audio.formatDescriptions[0].audio->channelsPerFrame, c.channels);
        EXPECT_TRUE(audio.isDecodable);
    }
}

// The file has a single track, so 7 lies past the end and -1 before the start. Both must throw and
// not return empty properties.
TEST(AssetTracks, LoadsOfAMissingTrackFail) {
    media::AssetRef asset = openMovie(fixture("video_only.mp4"));
    EXPECT_THROW(asset->loadVideoTrackProperties({7, MediaType::video}), std::runtime_error);
    EXPECT_THROW(asset->loadFormatDescriptions({-1, MediaType::video}), std::runtime_error);
}

// Throws where a test would assert, because gtest's ASSERT macros return without a value and
// cannot be used in a function that returns one. The exception still fails the calling test.
FormatDescription firstDescription(const std::string& path, MediaType type) {
    media::AssetRef asset = openMovie(path);
    const std::vector<FormatDescription> descriptions = asset->loadFormatDescriptions(firstTrack(*asset, type));
    if (descriptions.size() != 1) throw std::runtime_error("expected one format description");
    return descriptions.front();
}

std::string stringExtension(const FormatDescription& description, std::string_view key) {
    const ExtensionValue value = description.extension(key);
    return std::holds_alternative<std::string>(value) ? std::get<std::string>(value) : "<none>";
}

TEST(AssetFormat, MediaSubtypeIsTheSampleEntryOrTheCodecsCode) {
    struct Case {
        std::string fixture;
        MediaType type;
        const char* code;
    };
    const Case cases[] = {
        {"h264_aac.mp4", MediaType::video, "avc1"},   {"hevc10_hlg.mov", MediaType::video, "hvc1"},
        {"odd_size.mp4", MediaType::video, "mp4v"},   {"h264_aac.mp4", MediaType::audio, "aac "},
        {"six_channel.wav", MediaType::audio, "lpcm"},
    };
    for (const Case& c : cases) {
        char code[5];
        const uint32_t subtype = firstDescription(fixture(c.fixture), c.type).mediaSubType;
        // The first character sits in the highest byte, so the shifts are 24, 16, 8 and 0. For
        // "avc1", 0x61766331, the first step yields 0x61, the letter a.
        for (int i = 0; i < 4; ++i) code[i] = char(subtype >> (24 - 8 * i));
        code[4] = 0;
        EXPECT_STREQ(code, c.code) << c.fixture;
    }
}

TEST(AssetFormat, ColourExtensionsCarryTheNames) {
    struct Case {
        std::string fixture;
        std::string_view primaries, transfer, matrix;
        bool fullRange;
    };
    const Case cases[] = {
        {"h264_aac.mp4", "bt709", "bt709", "bt709", false},
        {"hevc10_hlg.mov", "bt2020", "arib-std-b67", "bt2020nc", false},
        {"hevc10_pq.mov", "bt2020", "smpte2084", "bt2020nc", false},
        // Untagged streams carry no colour extensions at all.
        {"mono44k.mp4", "<none>", "<none>", "<none>", false},
        {"full_range.mp4", "<none>", "<none>", "<none>", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        const FormatDescription description = firstDescription(fixture(c.fixture), MediaType::video);
        EXPECT_EQ(stringExtension(description, extension::colorPrimaries), c.primaries);
        EXPECT_EQ(stringExtension(description, extension::transferFunction), c.transfer);
        EXPECT_EQ(stringExtension(description, extension::yCbCrMatrix), c.matrix);
        // Unlike the names, the range is expected for every file as a bool, false for the untagged
        // one. The comparison covers the type held by the variant as well as its value.
        EXPECT_EQ(description.extension(extension::fullRangeVideo), ExtensionValue(c.fullRange));
    }
}

// The three names differ from each other, so a value stored under the wrong key would show.
TEST(AssetFormat, EveryNamedCodeTravelsByItsName) {
    TempDir dir;
    const std::string path = dir.file("film.mp4");
    runTool("ffmpeg", {"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=25:duration=0.2", "-c:v", "libx264",
                       "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-color_primaries", "film", "-color_trc",
                       "gamma28", "-colorspace", "fcc", "-y", path});
    const FormatDescription description = firstDescription(path, MediaType::video);
    EXPECT_EQ(stringExtension(description, extension::colorPrimaries), "film");
    EXPECT_EQ(stringExtension(description, extension::transferFunction), "gamma28");
    EXPECT_EQ(stringExtension(description, extension::yCbCrMatrix), "fcc");
}

TEST(AssetFormat, HevcCarriesItsDecoderConfigurationRecord) {
    const FormatDescription hevc = firstDescription(fixture("hevc10_hlg.mov"), MediaType::video);
    const ExtensionValue atoms = hevc.extension(extension::sampleDescriptionExtensionAtoms);
    ASSERT_TRUE(std::holds_alternative<media::AtomDictionary>(atoms));
    const media::AtomDictionary& dictionary = std::get<media::AtomDictionary>(atoms);
    // A reference into `atoms` is used from here on, so that local copy has to outlive the checks.
    ASSERT_EQ(dictionary.count("hvcC"), 1u);
    const media::Bytes& record = dictionary.at("hvcC");
    // The record has 23 fixed bytes ahead of its parameter set arrays; the size check also guards
    // the two indexed reads that follow.
    ASSERT_GE(record.size(), 23u);
    EXPECT_EQ(record[0], 1);
    // The low three bits hold the luma depth minus 8, so 10 bits are stored as 2.
    EXPECT_EQ(record[17] & 7, 2) << "luma depth of a 10-bit stream";

    const FormatDescription mpeg4 = firstDescription(fixture("odd_size.mp4"), MediaType::video);
    // With no atoms to carry, the extension is absent altogether, which reads as monostate and not
    // as an empty dictionary.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(mpeg4.extension(extension::sampleDescriptionExtensionAtoms)));
}

}  // namespace
}  // namespace tavrino::test
