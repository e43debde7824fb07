/*
 * Checks what may be opened as a movie and how refusal shows. Opening does not throw: an unusable
 * path gives an asset whose properties say it is unreadable, and expectUnreadable holds every
 * refused case to that same contract. The tests cover damaged or missing files, names that look
 * like URLs, and playlist or image-sequence inputs that would lead FFmpeg to further files or to
 * the network.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "media/platform_error.h"
#include "reading_helpers.h"
#include "support/temp_dir.h"

namespace tavrino::test {
namespace {

namespace fs = std::filesystem;

// Runs the test body in `path` so that relative names resolve there.
class WorkingDirectory {
public:
    // previous_ is initialised before the body changes directory, so it holds the old one. The
    // working directory belongs to the whole process, which is why the destructor has to put it
    // back.
    explicit WorkingDirectory(const fs::path& path) : previous_(fs::current_path()) { fs::current_path(path); }
    ~WorkingDirectory() { fs::current_path(previous_); }

private:
    fs::path previous_;
};

void expectUnreadable(const std::string& path) {
    SCOPED_TRACE(path);
    media::AssetRef asset = openMovie(path);
    const media::AssetProperties properties = asset->loadProperties();
    EXPECT_FALSE(properties.isReadable);
    EXPECT_TRUE(properties.tracks.empty());
    EXPECT_FALSE(properties.duration.isNumeric());
    // Loading properties reports the failure as data, but asking for a reader is an error and
    // throws.
    EXPECT_THROW(asset->makeReader(), media::PlatformError);
}

TEST(AssetOpening, FilesFfmpegCannotUnderstandAreNotReadable) {
    TempDir dir;
    const std::string whole = readFile(fixture("h264_aac.mp4"));
    // Without the faststart layout the index comes last, so a cut file has none.
    ASSERT_LT(whole.find("moov"), whole.size());
    // find returns npos, the largest size_t, when nothing matches, which would pass this
    // comparison; the assertion before it rules that out.
    ASSERT_GT(whole.find("moov"), whole.find("mdat"));
    writeFile(dir.file("no_index.mp4"), whole.substr(0, whole.size() * 6 / 10));

    expectUnreadable(fixture("not_media.txt"));
    expectUnreadable(fixture("empty.mp4"));
    expectUnreadable(dir.file("no_index.mp4"));
    expectUnreadable(dir.path().string());
    expectUnreadable(dir.file("missing.mp4"));
}

TEST(AssetOpening, ATruncatedFileWithItsIndexIsReadable) {
    media::AssetRef asset = openMovie(fixture("truncated.mp4"));
    EXPECT_TRUE(asset->loadProperties().isReadable);
}

TEST(AssetOpening, UrlLikeNamesAreFileNames) {
    TempDir dir;
    // Declared after dir and therefore destroyed first, so the process has left the directory by
    // the time dir is destroyed.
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
        // Reading all 25 frames shows that the reader, too, takes the name as a file, not just the
        // property loading.
        EXPECT_EQ(readVideo(name, media::fourCharCode("420v")).pts.size(), 25u);
    }
}

TEST(AssetOpening, NetworkNamesTouchNoNetwork) {
    // Non-blocking, so that the accept at the end returns at once when nobody has connected; a
    // blocking socket would hang the test on success.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still zero from the initialisation, so the system picks a free one, and
    // getsockname reads it back for the names below.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string port = std::to_string(ntohs(address.sin_port));

    for (const std::string scheme : {"http", "tcp", "rtmp", "rtsp"})
        expectUnreadable(scheme + "://127.0.0.1:" + port + "/x");

    // A refused name and a failed connection both look unreadable, so the listener gives the real
    // proof. The kernel queues finished connections until they are accepted, which means an
    // earlier attempt would still be found here.
    EXPECT_EQ(::accept(listener, nullptr, nullptr), -1);
    EXPECT_EQ(errno, EAGAIN) << "something connected to the listener";
    ::close(listener);
}

TEST(AssetOpening, DemuxersThatPullInOtherFilesAreRefused) {
    TempDir dir;
    fs::copy_file(fixture("video_only.mp4"), dir.file("part.mp4"));
    // The referenced pieces really exist and are playable, so a list that was followed would open;
    // being unreadable must come from the refusal.
    runTool("ffmpeg", {"-i", dir.file("part.mp4"), "-c", "copy", "-f", "mpegts", "-y", dir.file("part.ts")});
    writeFile(dir.file("list.m3u8"),
              "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXTINF:1.0,\npart.ts\n#EXT-X-ENDLIST\n");
    writeFile(dir.file("list.ffconcat"), "ffconcat version 1.0\nfile 'part.mp4'\n");
    // 0.08 seconds at 25 frames per second makes two images, img001.png and img002.png.
    runTool("ffmpeg", {"-f", "lavfi", "-i", "testsrc2=size=32x32:duration=0.08:rate=25", "-y", dir.file("img%03d.png")});

    expectUnreadable(dir.file("list.m3u8"));
    expectUnreadable(dir.file("list.ffconcat"));
    // A name with a sequence pattern would read img001.png, img002.png, ...
    fs::copy_file(dir.file("img001.png"), dir.file("img%03d.png"));
    // A file with this literal name now exists, so the result cannot be put down to a missing
    // file.
    expectUnreadable(dir.file("img%03d.png"));
    // The pieces themselves are ordinary movies.
    EXPECT_TRUE(openMovie(dir.file("part.ts"))->loadProperties().isReadable);
}

}  // namespace
}  // namespace tavrino::test
