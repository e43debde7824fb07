/*
 * Writes small H.264 and HEVC movies and checks the result from outside: ffprobe for the streams,
 * the extracted bitstream for what the codec itself signals, and the container's boxes for colour
 * and layout. A test usually adjusts a MovieSpec, passes it to writeMovie, and probes the file in
 * a temporary directory. Tests of the writer's own states call makeMovieWriter and follow its
 * order of adding a track, starting to write and starting a session. The remaining tests ask which
 * settings are accepted, how quality maps to a rate factor, and whether encoding stays silent.
 * Frame times are ticks of 1/600 s.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "media/ffmpeg/video_encoder.h"
#include "writing_helpers.h"

namespace tavrino::test {
namespace {

using media::FileType;
using media::VideoCodecType;
namespace pixel_format = media::pixel_format;

// The order is primaries, transfer function, matrix.
const media::ColorProperties bt709{"bt709", "bt709", "bt709"};

// The HDR cases share the BT.2020 primaries and matrix and differ only in the transfer:
// arib-std-b67 is HLG, smpte2084 is PQ.
media::ColorProperties hdr(std::string_view transfer) {
    return {"bt2020", std::string(transfer), "bt2020nc"};
}

// Ten-bit pixels and the Main 10 profile are set together, so the extra bits of the source survive
// the encoding. Frame times and size stay at the defaults of MovieSpec.
MovieSpec main10(FileType type, std::string_view transfer) {
    MovieSpec spec;
    spec.type = type;
    spec.codec = VideoCodecType::hevc;
    spec.pixelFormat = pixel_format::p010VideoRange;
    spec.compression.profileLevel = std::string(media::profileLevelHEVCMain10Auto);
    spec.color = hdr(transfer);
    return spec;
}

std::string extension(FileType type) { return type == FileType::quickTimeMovie ? ".mov" : ".mp4"; }

/// The elementary stream alone, so that ffprobe reports what the bitstream signals.
Json probeBitstream(const std::string& movie, VideoCodecType codec, const TempDir& dir) {
    // A codec other than H.264 is handled as HEVC here. The stream is copied, not encoded again,
    // and the filter turns the container's length prefixes into the start codes a raw stream
    // needs. The container's colour box is left behind, so it cannot stand in for a missing signal
    // in the bitstream.
    const bool h264 = codec == VideoCodecType::h264;
    const std::string raw = dir.file(h264 ? "raw.h264" : "raw.hevc");
    // Named explicitly: the tool's own guess mistakes a length prefix of 256...511 bytes
    // for a start code.
    runTool("ffmpeg", {"-i", movie, "-map", "0:v:0", "-c", "copy", "-bsf:v",
                       h264 ? "h264_mp4toannexb" : "hevc_mp4toannexb", "-y", raw});
    return probeStream(raw, "v:0");
}

TEST(WriterVideo, WritesCodecTagSizeFramesAndBitDepth) {
    struct Case {
        VideoCodecType codec;
        FileType type;
        uint32_t pixelFormat;
        const char* codecName;
        const char* tag;
        const char* decodedFormat;
        const char* range;
    };
    // The second row feeds ten-bit pixels to H.264 and expects eight-bit output: the codec decides
    // the depth, not the source. In the third row yuvj420p is FFmpeg's name for full-range
    // eight-bit 4:2:0. HEVC must carry the tag hvc1, which keeps the parameter sets in the sample
    // description and which Apple's players insist on.
    const Case cases[] = {
        {VideoCodecType::h264, FileType::mpeg4, pixel_format::nv12VideoRange, "h264", "avc1", "yuv420p", "tv"},
        {VideoCodecType::h264, FileType::quickTimeMovie, pixel_format::p010VideoRange, "h264", "avc1", "yuv420p", "tv"},
        {VideoCodecType::h264, FileType::mpeg4, pixel_format::nv12FullRange, "h264", "avc1", "yuvj420p", "pc"},
        {VideoCodecType::hevc, FileType::quickTimeMovie, pixel_format::nv12VideoRange, "hevc", "hvc1", "yuv420p", "tv"},
        {VideoCodecType::hevc, FileType::mpeg4, pixel_format::p010VideoRange, "hevc", "hvc1", "yuv420p10le", "tv"},
        {VideoCodecType::hevc, FileType::mpeg4, pixel_format::p010FullRange, "hevc", "hvc1", "yuv420p10le", "pc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.codecName) + " " + c.decodedFormat + " " + c.range);
        TempDir dir;
        const std::string path = dir.file("movie" + extension(c.type));
        MovieSpec spec;
        spec.codec = c.codec;
        spec.type = c.type;
        spec.pixelFormat = c.pixelFormat;
        const MovieResult result = writeMovie(path, spec);
        ASSERT_TRUE(result.completed()) << result.error.value_or("");
        // Compared with the frame count of the file below, this separates a frame that was refused
        // from one lost inside the encoder.
        EXPECT_EQ(result.appended, spec.times.size());

        const Json stream = probeStream(path, "v:0");
        EXPECT_EQ(stream["codec_name"], c.codecName);
        EXPECT_EQ(stream["codec_tag_string"], c.tag);
        EXPECT_EQ(stream["width"], 160);
        EXPECT_EQ(stream["height"], 120);
        EXPECT_EQ(stream["pix_fmt"], c.decodedFormat);
        // ffprobe leaves the range out when the stream does not signal it, and unsignalled means
        // limited, so absence counts as tv.
        EXPECT_EQ(stream.value("color_range", "tv"), c.range);
        EXPECT_EQ(stream["nb_frames"], std::to_string(spec.times.size()));
        // A brand has exactly four characters, hence the two spaces after qt.
        EXPECT_EQ(probeFormat(path)["tags"]["major_brand"], c.type == FileType::quickTimeMovie ? "qt  " : "isom");
        // No colour properties: nothing is signalled.
        EXPECT_FALSE(colourBox(path).has_value());
        EXPECT_EQ(stream.value("color_primaries", "unknown"), "unknown");
    }
}

TEST(WriterVideo, SignalsColourInBitstreamAndContainer) {
    struct Case {
        const char* name;
        MovieSpec spec;
        const char* primaries;
        const char* transfer;
        const char* matrix;
        ColourBox box;
        const char* profile;
    };
    // sdrMov starts as a copy of sdrMp4 and so inherits its BT.709 colours.
    MovieSpec sdrMp4;
    sdrMp4.color = bt709;
    MovieSpec sdrMov = sdrMp4;
    sdrMov.type = FileType::quickTimeMovie;
    sdrMov.codec = VideoCodecType::hevc;
    // The box holds the numeric codes of the names beside it: 1 for BT.709, 9 for the BT.2020
    // primaries and matrix, 18 for HLG and 16 for PQ. MP4 uses the nclx form, which ends in a
    // full-range flag; QuickTime's nclc has no such flag, so nullopt is expected there.
    const Case cases[] = {
        {"bt709 h264 mp4", sdrMp4, "bt709", "bt709", "bt709", {"nclx", 1, 1, 1, false}, "High"},
        {"bt709 hevc mov", sdrMov, "bt709", "bt709", "bt709", {"nclc", 1, 1, 1, std::nullopt}, "Main"},
        {"HLG mp4", main10(FileType::mpeg4, "arib-std-b67"), "bt2020", "arib-std-b67", "bt2020nc",
         {"nclx", 9, 18, 9, false}, "Main 10"},
        {"PQ mov", main10(FileType::quickTimeMovie, "smpte2084"), "bt2020", "smpte2084", "bt2020nc",
         {"nclc", 9, 16, 9, std::nullopt}, "Main 10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("movie" + extension(c.spec.type));
        const MovieResult result = writeMovie(path, c.spec);
        ASSERT_TRUE(result.completed()) << result.error.value_or("");

        // The bitstream and the container are read separately, because players differ in which of
        // the two they believe and both have to agree.
        const Json stream = probeBitstream(path, c.spec.codec, dir);
        EXPECT_EQ(stream["color_primaries"], c.primaries);
        EXPECT_EQ(stream["color_transfer"], c.transfer);
        EXPECT_EQ(stream["color_space"], c.matrix);
        EXPECT_EQ(stream["profile"], c.profile);

        const auto box = colourBox(path);
        ASSERT_TRUE(box.has_value());
        EXPECT_EQ(box->type, c.box.type);
        EXPECT_EQ(box->primaries, c.box.primaries);
        EXPECT_EQ(box->transfer, c.box.transfer);
        EXPECT_EQ(box->matrix, c.box.matrix);
        // Both sides are optional, so this also fails if a QuickTime box carries a flag or an MP4
        // box lacks one.
        EXPECT_EQ(box->fullRange, c.box.fullRange);
    }
}

TEST(WriterVideo, FullRangeIsSignalledInTheColourBox) {
    TempDir dir;
    const std::string path = dir.file("full.mp4");
    MovieSpec spec;
    spec.pixelFormat = pixel_format::nv12FullRange;
    // Without colour properties no colour box is written, and the flag would have no place to go.
    spec.color = bt709;
    ASSERT_TRUE(writeMovie(path, spec).completed());
    const auto box = colourBox(path);
    ASSERT_TRUE(box.has_value());
    EXPECT_EQ(box->fullRange, true);
    EXPECT_EQ(probeBitstream(path, spec.codec, dir)["color_range"], "pc");
}

// The steps run from 1 tick (1300 to 1301) to 110, so rounding to a steady frame rate would show
// at once. The single frame at 1400 has no step to take a duration from and depends wholly on
// lastDuration.
TEST(WriterVideo, KeepsIrregularFrameTimesAndTheLastFrameDuration) {
    struct Case {
        VideoCodecType codec;
        std::vector<int64_t> times;
    };
    const Case cases[] = {
        {VideoCodecType::h264, {1000, 1024, 1048, 1100, 1180, 1190, 1300, 1301, 1400}},
        {VideoCodecType::hevc, {1000, 1024, 1048, 1100, 1180, 1190, 1300, 1301, 1400}},
        {VideoCodecType::h264, {1400}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.codec == VideoCodecType::h264 ? "h264 " : "hevc ") + std::to_string(c.times.size()));
        TempDir dir;
        const std::string path = dir.file("vfr.mov");
        MovieSpec spec;
        spec.type = FileType::quickTimeMovie;
        spec.codec = c.codec;
        spec.times = c.times;
        spec.lastDuration = 50;
        // No steady rate describes these times, so the encoder is not told one.
        spec.compression.expectedSourceFrameRate.reset();
        ASSERT_TRUE(writeMovie(path, spec).completed());

        // The session starts at the first frame: times are shifted to start at zero and
        // kept exactly, in the stream's own timescale.
        const Json stream = probeStream(path, "v:0");
        EXPECT_EQ(stream["time_base"], "1/600");
        // The comparison goes index by index against rising times, so packetTimes has to return
        // them in presentation order even if the file stores them otherwise.
        const std::vector<int64_t> times = packetTimes(path, "v:0");
        ASSERT_EQ(times.size(), spec.times.size());
        for (size_t index = 0; index < times.size(); ++index)
            EXPECT_EQ(times[index], spec.times[index] - spec.times.front()) << index;
        // The last frame lasts its 50 ticks.
        const double duration = std::stod(probeFormat(path)["duration"].get<std::string>());
        // For the long lists this is (1400 + 50 - 1000) / 600 = 0.75 s. The tolerance is just
        // above one tick of 0.00167 s. A last frame given the usual 24 ticks instead of 50 would
        // be 0.043 s short and fail.
        EXPECT_NEAR(duration, static_cast<double>(spec.times.back() + 50 - spec.times.front()) / 600.0, 0.002);
    }
}

// The signs are opposite because ffprobe counts the angle anticlockwise, while a positive angle in
// the transform turns the picture clockwise, with y pointing down.
TEST(WriterVideo, RotationBecomesTheDisplayMatrix) {
    struct Case {
        double degrees;
        int rotation;  // as ffprobe reports it
    };
    for (const Case c : {Case{90, -90}, Case{-90, 90}}) {
        SCOPED_TRACE(c.degrees);
        TempDir dir;
        const std::string path = dir.file("rotated.mp4");
        MovieSpec spec;
        spec.transform = media::AffineTransform::rotation(c.degrees * M_PI / 180);
        ASSERT_TRUE(writeMovie(path, spec).completed());
        const Json stream = probeStream(path, "v:0");
        // Without a display matrix the list is absent, so the test stops here before indexing into
        // it.
        ASSERT_TRUE(stream.contains("side_data_list"));
        EXPECT_EQ(stream["side_data_list"][0]["rotation"], c.rotation);
        // The coded size stays as it is.
        EXPECT_EQ(stream["width"], 160);
    }
}

// Both settings are tried, so a writer that ignores the flag fails one of the two rounds.
TEST(WriterVideo, NetworkOptimisedPutsTheIndexFirst) {
    for (const bool indexFirst : {true, false}) {
        TempDir dir;
        const std::string path = dir.file("movie.mov");
        MovieSpec spec;
        spec.type = FileType::quickTimeMovie;
        spec.indexFirst = indexFirst;
        ASSERT_TRUE(writeMovie(path, spec).completed());
        const std::vector<std::string> boxes = topLevelBoxes(path);
        // A box that is not there gets the position boxes.size(). The two assertions rule that out
        // first, since a missing box would otherwise count as the last one.
        const auto position = [&](const std::string& name) {
            return std::find(boxes.begin(), boxes.end(), name) - boxes.begin();
        };
        ASSERT_LT(position("moov"), static_cast<long>(boxes.size()));
        ASSERT_LT(position("mdat"), static_cast<long>(boxes.size()));
        EXPECT_EQ(position("moov") < position("mdat"), indexFirst);
    }
}

// The third time, 24, falls behind the second, 48. Two frames are accepted, and 96 must not be
// taken afterwards although it is later than 48. The message has to name both the refused time and
// the one it clashes with.
TEST(WriterVideo, RefusesAFrameTimeNotLaterThanThePrevious) {
    TempDir dir;
    const std::string path = dir.file("refused.mp4");
    MovieSpec spec;
    spec.times = {0, 48, 24, 96};
    const MovieResult result = writeMovie(path, spec);
    EXPECT_EQ(result.appended, 2u);
    ASSERT_TRUE(result.error.has_value());
    EXPECT_NE(result.error->find("24/600"), std::string::npos) << *result.error;
    EXPECT_NE(result.error->find("48/600"), std::string::npos) << *result.error;
}

TEST(WriterVideo, PoolExistsOnlyWhileWritingAndReusesBuffers) {
    TempDir dir;
    auto writer = media::ffmpeg::makeMovieWriter(dir.file("pool.mp4"), FileType::mpeg4);
    MovieSpec spec;
    ASSERT_TRUE(writer->addVideoTrack(videoSettings(spec), {pixel_format::p010FullRange, 160, 120}, {}));
    // Adding the track is not enough: the pool appears with startWriting.
    EXPECT_EQ(writer->pixelBufferPool(), nullptr);
    writer->startWriting();
    media::PixelBufferPool* pool = writer->pixelBufferPool();
    ASSERT_NE(pool, nullptr);

    // Both buffers are held at once, so the pool has to hand out two different ones.
    media::PixelBufferRef first = pool->makeBuffer();
    media::PixelBufferRef second = pool->makeBuffer();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    EXPECT_EQ(first->pixelFormat(), pixel_format::p010FullRange);
    EXPECT_EQ(first->width(), 160);
    EXPECT_EQ(first->height(), 120);
    // Ten-bit samples take two bytes each, so a row of 160 needs at least 320; padding may make it
    // longer. The format has a luma plane and one interleaved chroma plane, so plane 2 must give
    // null.
    EXPECT_GE(first->bytesPerRowOfPlane(0), 320u);
    EXPECT_NE(first->baseAddressOfPlane(1), nullptr);
    EXPECT_EQ(first->baseAddressOfPlane(2), nullptr);
    // The bare pointer is kept only to compare addresses. With second still held, the buffer just
    // released is the one the pool must hand out again.
    media::PixelBuffer* released = first.get();
    first.reset();
    media::PixelBufferRef again = pool->makeBuffer();
    EXPECT_EQ(again.get(), released);

    // Appending without a session fails the writer, for good, and the pool goes away.
    const std::string reason = "cannot append before the writing session has started";
    try {
        writer->appendVideo(*again, media::Time::make(0, 600));
        // Without this line a call that does not throw would skip the catch and pass unnoticed.
        ADD_FAILURE() << "appended without a session";
    } catch (const media::PlatformError& error) {
        EXPECT_EQ(error.description(), reason);
    }
    EXPECT_EQ(writer->pixelBufferPool(), nullptr);
    try {
        // The finish repeats the reason of the failed append rather than reporting a new one of
        // its own.
        writer->finish(media::Time::make(1, 600));
        ADD_FAILURE() << "finished a failed movie";
    } catch (const media::PlatformError& error) {
        EXPECT_EQ(error.description(), reason);
    }
}

// Creating the writer and adding a track succeed even though the directory is absent; the error
// surfaces in startWriting, with the system's plain text for it.
TEST(WriterVideo, MissingDirectoryFailsStartWritingWithTheSystemReason) {
    TempDir dir;
    auto writer = media::ffmpeg::makeMovieWriter(dir.file("absent/movie.mp4"), FileType::mpeg4);
    MovieSpec spec;
    ASSERT_TRUE(writer->addVideoTrack(videoSettings(spec), {spec.pixelFormat, 160, 120}, {}));
    try {
        writer->startWriting();
        ADD_FAILURE() << "started";
    } catch (const media::PlatformError& error) {
        EXPECT_EQ(error.description(), "No such file or directory");
    }
    EXPECT_EQ(writer->pixelBufferPool(), nullptr);
}

TEST(WriterVideo, PathIsAPlainFileNameNeverAProtocol) {
    TempDir dir;
    const auto previous = std::filesystem::current_path();
    // The name must be relative, since a leading directory would hide the pipe: prefix that FFmpeg
    // reads as standard output. The working directory belongs to the whole process, so it is put
    // back before the first assertion can leave the test and before the temporary directory is
    // removed.
    std::filesystem::current_path(dir.path());
    MovieSpec spec;
    spec.times = evenTimes(3, 24);
    const MovieResult result = writeMovie("pipe:1", spec);
    std::filesystem::current_path(previous);
    ASSERT_TRUE(result.completed()) << result.error.value_or("");
    EXPECT_EQ(probeStream(dir.file("pipe:1"), "v:0")["codec_name"], "h264");
}

TEST(WriterVideo, SettingsAnswerWhatTheEncodersAccept) {
    struct Case {
        const char* name;
        VideoCodecType codec;
        int64_t width, height;
        std::optional<std::string> profile;
        std::optional<std::string> primaries;
        bool accepted;
    };
    const std::string main10 = std::string(media::profileLevelHEVCMain10Auto);
    // The area limits are those of level 6.2. H.264 counts blocks of 16x16, at most 139264:
    // 8192x4320 is 512 * 270 = 138240 and fits, 8192x4368 is 512 * 273 = 139776 and does not. HEVC
    // counts luma samples, at most 35651584, which is exactly 8192 * 4352; two more rows exceed
    // it. Those sizes are all even, so the rule against odd sizes, which 4:2:0 chroma requires,
    // plays no part in them.
    const Case cases[] = {
        {"h264 1080p", VideoCodecType::h264, 1920, 1080, {}, {}, true},
        {"hevc 4K Main 10", VideoCodecType::hevc, 3840, 2160, main10, {}, true},
        {"h264 odd width", VideoCodecType::h264, 321, 240, {}, {}, false},
        {"hevc odd height", VideoCodecType::hevc, 320, 241, {}, {}, false},
        {"hevc too small", VideoCodecType::hevc, 8, 8, {}, {}, false},
        {"h264 too large", VideoCodecType::h264, 16384, 240, {}, {}, false},
        {"h264 8K at the level's area", VideoCodecType::h264, 8192, 4320, {}, {}, true},
        {"h264 past the level's area", VideoCodecType::h264, 8192, 4368, {}, {}, false},
        {"hevc 8K at the level's area", VideoCodecType::hevc, 8192, 4352, {}, {}, true},
        {"hevc past the level's area", VideoCodecType::hevc, 8192, 4354, {}, {}, false},
        {"Main 10 on h264", VideoCodecType::h264, 320, 240, main10, {}, false},
        {"unknown profile", VideoCodecType::hevc, 320, 240, std::string("HEVC_Main42"), {}, false},
        {"colour name", VideoCodecType::h264, 320, 240, {}, std::string("bt470bg"), true},
        {"unknown colour", VideoCodecType::h264, 320, 240, {}, std::string("Bogus"), false},
        {"unspecified primaries", VideoCodecType::h264, 320, 240, {}, std::string(""), true},
    };
    TempDir dir;
    auto writer = media::ffmpeg::makeMovieWriter(dir.file("never.mp4"), FileType::mpeg4);
    for (const Case& c : cases) {
        media::VideoSettings settings{c.codec, c.width, c.height, {}, std::nullopt, std::nullopt};
        settings.compression.quality = 0.7;
        settings.compression.profileLevel = c.profile;
        // Transfer and matrix stay at valid BT.709 names, so a refusal can only come from the
        // primaries.
        if (c.primaries) settings.color = media::ColorProperties{*c.primaries, bt709.transferFunction, bt709.yCbCrMatrix};
        EXPECT_EQ(writer->canEncode(settings), c.accepted) << c.name;
    }
}

TEST(WriterVideo, QualityMapsToFallingConstantRateFactor) {
    using media::ffmpeg::constantRateFactor;
    for (const VideoCodecType codec : {VideoCodecType::h264, VideoCodecType::hevc}) {
        // One above the largest rate factor of 51, so the first comparison holds for any valid
        // value.
        double previous = 52;
        // Adding 0.05 twenty times may land slightly above 1, and the margin keeps that last step
        // in the loop. Each step must lower the factor strictly, so a flat stretch at either end
        // fails.
        for (double quality = 0; quality <= 1.0001; quality += 0.05) {
            const double crf = constantRateFactor(codec, quality);
            EXPECT_LT(crf, previous);
            EXPECT_GE(crf, 0);
            EXPECT_LE(crf, 51);
            previous = crf;
        }
        // A quality above the range, or one that is not a number, counts as the best quality.
        EXPECT_EQ(constantRateFactor(codec, 7), constantRateFactor(codec, 1));
        EXPECT_EQ(constantRateFactor(codec, NAN), constantRateFactor(codec, 1));
    }
    const double crf = constantRateFactor(VideoCodecType::h264, 0.7);
    EXPECT_GE(crf, 18);
    EXPECT_LE(crf, 20);
}

// Encoder libraries can write straight to descriptor 2, past the C++ streams, so the descriptor
// itself is pointed at a file while two movies are written.
TEST(WriterVideo, EncodersStaySilentOnStandardError) {
    TempDir dir;
    const std::string captured = dir.file("stderr.txt");
    // A second handle on the real standard error, needed to put it back afterwards.
    const int saved = ::dup(2);
    const int sink = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(sink, 0);
    ::dup2(sink, 2);
    ::close(sink);
    MovieSpec hevc = main10(FileType::mpeg4, "arib-std-b67");
    const MovieResult first = writeMovie(dir.file("hevc.mp4"), hevc);
    MovieSpec h264;
    // The second movie is steered by an average bit rate instead of a quality, so both ways of
    // rate control are checked for stray output.
    h264.compression.quality.reset();
    h264.compression.averageBitRate = 500000;
    const MovieResult second = writeMovie(dir.file("h264.mp4"), h264);
    ::dup2(saved, 2);
    ::close(saved);
    // Checked after standard error is restored. An encoder that failed early might have printed
    // nothing, so the empty file counts only if both movies were completed.
    EXPECT_TRUE(first.completed());
    EXPECT_TRUE(second.completed());
    EXPECT_EQ(readFile(captured), "");
}

}  // namespace
}  // namespace tavrino::test
