// The C++ client against the real helper: the frame header and payload arithmetic,
// decode -> invert -> encode round trips, variable frame times, 10-bit frames, the
// helper's errors as exceptions, and a reader or writer that stops early.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tavrino_media.hpp"

namespace tc = tavrino_media;
namespace fs = std::filesystem;

namespace {

const std::string helper = TAVRINO_BINARY;

// Runs a tool to its end; returns its standard output, fails the test on a non-zero end.
std::string run(const std::vector<std::string>& argv) {
    tc::Child child(argv, false, true);
    // Read to the end before asking for the failure: a tool with more output than a pipe holds
    // would block until someone reads it.
    std::string out = child.readAllOut();
    if (auto error = child.failure()) throw std::runtime_error(argv[0] + ": " + error->what());
    return out;
}

// Media made with the ffmpeg tool on first use, kept in the build tree; each process
// makes its own copy and renames it into place.
std::string fixture(const std::string& name) {
    const fs::path dir = TAVRINO_CLIENT_FIXTURES;
    const fs::path path = dir / name;
    // An existing file is reused without a look at its content, so a changed recipe takes effect
    // only once the old file is deleted or the name changes.
    if (fs::exists(path)) return path.string();
    fs::create_directories(dir);
    const std::vector<std::string> picture = {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=1"};
    const std::vector<std::string> h264 = {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p"};
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-nostdin", "-y"};
    const auto add = [&argv](const std::vector<std::string>& part) { argv.insert(argv.end(), part.begin(), part.end()); };
    if (name == "cpp_h264.mp4") {
        add(picture);
        add(h264);
    } else if (name == "cpp_vfr.mp4") {
        add(picture);
        // Frames 0 to 10 are 40 ms apart and later ones 100 ms: frame 9 is at 360, frame 10 at
        // 400, frame 11 at 500. The passthrough mode keeps ffmpeg from duplicating or dropping
        // frames to even out the rate, and the track timescale of 1000 holds these milliseconds
        // exactly.
        add({"-vf", "settb=1/1000,setpts='if(lt(N,10),N*40,400+(N-10)*100)'", "-fps_mode", "passthrough",
             "-video_track_timescale", "1000"});
        add(h264);
    } else if (name == "cpp_hlg10.mov") {
        add(picture);
        // The colour options tag the movie as HLG, which ffmpeg calls arib-std-b67; the pixel
        // format supplies the 10 bits.
        add({"-c:v", "libx265", "-preset", "ultrafast", "-pix_fmt", "yuv420p10le", "-tag:v", "hvc1", "-x265-params",
             "log-level=error", "-colorspace", "bt2020nc", "-color_primaries", "bt2020", "-color_trc",
             "arib-std-b67"});
    } else if (name == "cpp_long.mp4") {
        // 500 frames, far more than a pipe can buffer, so the helper still has work left when a
        // test stops after two.
        add({"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=20"});
        add(h264);
    } else {
        throw std::invalid_argument("no recipe for " + name);
    }
    // The process id keeps parallel runs apart. The original name stays at the end because ffmpeg
    // picks the container from the extension.
    const std::string partial = (dir / (std::to_string(::getpid()) + ".partial." + name)).string();
    argv.push_back(partial);
    run(argv);
    fs::rename(partial, path);
    return path.string();
}

std::string scratch(const std::string& name) {
    const fs::path dir = fs::path(TAVRINO_CLIENT_FIXTURES) / "out" / "cpp";
    fs::create_directories(dir);
    // Removing a leftover keeps a test from passing on the output of an earlier run. It also makes
    // the returned path a missing file, which the error test relies on.
    fs::remove(dir / name);
    return (dir / name).string();
}

// frames[i] describes payloads[i]; decodeAll fills both vectors together, so their lengths match.
struct Decoded {
    nlohmann::json header;
    std::vector<tc::FrameHeader> frames;
    std::vector<std::vector<uint8_t>> payloads;
};

Decoded decodeAll(const std::string& path, const std::vector<std::string>& options = {}) {
    tc::Decoder in(helper, path, options);
    Decoded out{in.header(), {}, {}};
    std::vector<uint8_t> payload(in.frameBytes());
    while (auto frame = in.next(payload)) {
        out.frames.push_back(*frame);
        // Stores a copy, because the next call to next writes into the same buffer.
        out.payloads.push_back(payload);
    }
    in.finish();
    return out;
}

// Averages the first width times height bytes of each payload, so it suits only 8-bit formats that
// start with the luma plane, such as nv12. With p010le it would mix low and high bytes and cover
// half the plane. Without payloads the result is NaN.
double lumaMean(const Decoded& decoded) {
    const size_t luma = decoded.header.at("width").get<size_t>() * decoded.header.at("height").get<size_t>();
    double sum = 0;
    for (const auto& payload : decoded.payloads)
        for (size_t i = 0; i < luma; ++i) sum += payload[i];
    return sum / static_cast<double>(luma * decoded.payloads.size());
}

}  // namespace

TEST(FrameStreamLayout, FrameHeaderBytesAreLittleEndianAndSigned) {
    struct Case {
        tc::FrameHeader header;
        std::array<uint8_t, 16> bytes;
    };
    // The layout is eight bytes of pts, four of duration and four of length, lowest byte first.
    // 115200 is 0x0001C200 and so becomes 00 C2 01 00; a duration of -2 becomes FE FF FF FF.
    const Case cases[] = {
        {{1, 2, 3}, {1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0}},
        {{-1, -2, 0xFFFFFFFFu}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {{0x0102030405060708, 0x7FFFFFFF, 115200},
         {8, 7, 6, 5, 4, 3, 2, 1, 0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0xC2, 0x01, 0x00}},
    };
    // Writing and parsing are each held against the fixed bytes, so the same mistake in both
    // directions cannot cancel out.
    for (const Case& c : cases) {
        EXPECT_EQ(c.bytes, c.header.bytes());
        const tc::FrameHeader back = tc::FrameHeader::parse(c.bytes.data());
        EXPECT_EQ(c.header.pts, back.pts);
        EXPECT_EQ(c.header.duration, back.duration);
        EXPECT_EQ(c.header.length, back.length);
    }
}

TEST(FrameStreamLayout, PayloadSizesRoundChromaUp) {
    struct Case {
        size_t width, height;
        const char* format;
        size_t bytes;
    };
    // For 1279x719 in nv12 the luma plane has 919601 bytes and the chroma 640 x 360 pairs, 460800
    // bytes, together 1380401. For 3x3 in p010le there are 9 luma and 8 chroma samples of two
    // bytes each, 34 in all.
    const Case cases[] = {
        {1920, 1080, "nv12", 3110400}, {1920, 1080, "p010le", 6220800}, {1279, 719, "nv12", 1380401},
        {3, 3, "p010le", 34},          {1, 1, "nv12", 3},               {1, 1, "p010le", 6},
        // The other formats at an odd size, as docs/protocol.md counts them.
        {65, 49, "yuv420p", 4835},     {65, 49, "yuv422p10le", 12838},  {65, 49, "rgb24", 9555},
        {65, 49, "bgra", 12740},       {65, 49, "rgb48le", 19110},      {65, 49, "gray", 3185},
        {65, 49, "yuv444p", 9555},     {65, 49, "gbrpf32le", 38220},
    };
    for (const Case& c : cases) EXPECT_EQ(c.bytes, tc::payloadSize(c.width, c.height, c.format)) << c.width << "x" << c.height << " " << c.format;
    // Format names must match in case too.
    EXPECT_THROW(tc::payloadSize(2, 2, "NV12"), std::invalid_argument);
}

TEST(CppClient, ProbeManyAnswersEveryPathInOrder) {
    const std::string good = fixture("cpp_h264.mp4");
    const std::string missing = (fs::path(good).parent_path() / "missing.mp4").string();
    const std::vector<std::string> paths = {good, missing, fixture("cpp_hlg10.mov"), good};
    std::vector<nlohmann::json> got;
    for (const nlohmann::json& item : tc::ProbeMany(helper, paths)) got.push_back(item);
    ASSERT_EQ(got.size(), paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        // The missing file at index 1 gets an error object in its place and does not end the
        // batch. Each other answer equals a single probe of that path plus the path member.
        nlohmann::json expected = i == 1 ? nlohmann::json{{"error", "cannot read " + missing},
                                                           {"reason", "No such file or directory"}}
                                         : tc::probe(helper, paths[i]);
        expected["path"] = paths[i];
        EXPECT_EQ(got[i], expected) << paths[i];
    }

    // Many more paths than a pipe holds; leaving after the first answer stops the helper.
    {
        tc::ProbeMany batch(helper, std::vector<std::string>(20000, good));
        const auto first = batch.next();
        ASSERT_TRUE(first.has_value());
        EXPECT_EQ(first->at("path"), good);
    }
    // A zero byte cannot be part of a path, so the list is refused with an exception.
    EXPECT_THROW(tc::ProbeMany(helper, {std::string("a\0b", 3)}), std::invalid_argument);
    // An empty list must end at once instead of waiting for an answer.
    tc::ProbeMany none(helper, {});
    EXPECT_FALSE(none.next().has_value());
}

TEST(CppClient, VersionSpeaksThisClientsRevision) {
    // Compares the client's own constant with the helper's answer, so changing the revision on one
    // side only fails here.
    EXPECT_EQ(tc::protocol, tc::version(helper).at("stream").get<std::string>());
}

TEST(CppClient, InvertRoundTrip) {
    const Decoded source = decodeAll(fixture("cpp_h264.mp4"));
    ASSERT_EQ(25u, source.frames.size());
    const std::string output = scratch("inverted.mp4");
    {
        tc::Encoder out(helper, output, source.header, {"--codec", "h264"});
        for (size_t i = 0; i < source.frames.size(); ++i) {
            std::vector<uint8_t> payload = source.payloads[i];
            // Runs over the whole payload, so chroma is inverted along with luma.
            for (uint8_t& sample : payload) sample = static_cast<uint8_t>(255 - sample);
            out.write(source.frames[i], payload);
        }
        // The output is decoded only after finish has returned its report and the encoder is gone.
        const nlohmann::json report = out.finish();
        EXPECT_EQ(25, report.at("frames"));
        EXPECT_EQ(output, report.at("output"));
    }
    const Decoded result = decodeAll(output);
    ASSERT_EQ(25u, result.frames.size());
    // Inverting each sample turns a mean of 100 into 155. The tolerance of 3 leaves room for the
    // loss of encoding.
    EXPECT_NEAR(255 - lumaMean(source), lumaMean(result), 3.0);
}

// The decode options pass as they are: a movie turned a quarter by its display matrix
// comes out upright at the size asked.
TEST(CppClient, SizeAndUprightReachTheHelper) {
    const Decoded source = decodeAll(fixture("cpp_h264.mp4"), {"--max-frames", "2"});
    const std::string turned = scratch("turned.mp4");
    {
        // The samples are written unturned; only the rotation is asked for here.
        tc::Encoder out(helper, turned, source.header, {"--codec", "h264", "--rotation", "90"});
        for (size_t i = 0; i < source.frames.size(); ++i) out.write(source.frames[i], source.payloads[i]);
        out.finish();
    }
    // The 320x240 picture stands upright as 240x320, and the requested height of 160 halves that
    // to 120x160.
    const Decoded upright = decodeAll(turned, {"--upright", "--size", "x160", "--format", "rgb24"});
    EXPECT_EQ(120, upright.header.at("width"));
    EXPECT_EQ(160, upright.header.at("height"));
    // Zero because the pixels are already turned; a reader applying a remaining 90 would turn them
    // a second time.
    EXPECT_EQ(0, upright.header.at("rotation"));
    ASSERT_EQ(2u, upright.payloads.size());
    EXPECT_EQ(size_t(120 * 160 * 3), upright.payloads[0].size());
}

TEST(CppClient, VariableFrameTimesSurviveTheRoundTrip) {
    const Decoded source = decodeAll(fixture("cpp_vfr.mp4"));
    // The step changes after frame 10, so a shorter decode might show only the 40 ms spacing.
    ASSERT_GT(source.frames.size(), 12u);
    std::set<int64_t> steps;
    for (size_t i = 1; i < source.frames.size(); ++i) steps.insert(source.frames[i].pts - source.frames[i - 1].pts);
    ASSERT_GT(steps.size(), 1u) << "the fixture is not VFR";

    const std::string output = scratch("vfr.mp4");
    tc::Encoder out(helper, output, source.header, {"--codec", "h264"});
    for (size_t i = 0; i < source.frames.size(); ++i) out.write(source.frames[i], source.payloads[i]);
    out.finish();

    const Decoded result = decodeAll(output);
    ASSERT_EQ(source.frames.size(), result.frames.size());
    const double inScale = source.header.at("timescale").get<double>();
    const double outScale = result.header.at("timescale").get<double>();
    // The two movies may differ in timescale and first frame time, so the comparison uses seconds
    // since the first frame: 400 ticks at 1000 and 36000 ticks at 90000 are both 0.4 s. The
    // tolerance is one millisecond.
    for (size_t i = 0; i < source.frames.size(); ++i) {
        const double before = static_cast<double>(source.frames[i].pts - source.frames[0].pts) / inScale;
        const double after = static_cast<double>(result.frames[i].pts - result.frames[0].pts) / outScale;
        EXPECT_NEAR(before, after, 0.001) << "frame " << i;
    }
}

TEST(CppClient, TenBitFramesRoundTripAsHlg) {
    const Decoded source = decodeAll(fixture("cpp_hlg10.mov"), {"--max-frames", "5"});
    ASSERT_EQ("p010le", source.header.at("format"));
    ASSERT_EQ(5u, source.frames.size());
    unsigned highest = 0;
    // Each p010le sample is a little-endian 16-bit word with its 10 bits at the top and six zero
    // bits below. The bytes 0x40 0x92 form 0x9240, which gives 585 after the shift by 6.
    for (size_t at = 0; at + 1 < source.payloads[0].size(); at += 2) {
        const unsigned word = source.payloads[0][at] | (unsigned{source.payloads[0][at + 1]} << 8);
        ASSERT_EQ(0u, word & 0x3Fu) << "low bits set at byte " << at;
        highest = std::max(highest, word >> 6);
    }
    // Samples that were only 8-bit numbers in wider words would never exceed 255.
    EXPECT_GT(highest, 255u);

    const std::string output = scratch("hlg.mov");
    tc::Encoder out(helper, output, source.header, {"--codec", "hevc", "--hdr", "HLG"});
    for (size_t i = 0; i < source.frames.size(); ++i) out.write(source.frames[i], source.payloads[i]);
    EXPECT_EQ("HLG", out.finish().at("hdr"));
    // Probing the written movie checks its actual tags, which the encoder's report alone would not
    // prove.
    const nlohmann::json video = tc::probe(helper, output).at("video");
    EXPECT_EQ(10, video.at("bit_depth"));
    EXPECT_EQ("HLG", video.at("hdr"));
}

TEST(CppClient, HelperErrorsArriveWithItsMessage) {
    const std::string missing = scratch("missing.mp4");
    try {
        tc::Decoder in(helper, missing);
        FAIL() << "no error";
    } catch (const tc::HelperError& error) {
        EXPECT_EQ("cannot read " + missing, std::string(error.what()));
        EXPECT_EQ(1, error.exitStatus());
    }
    EXPECT_THROW(tc::probe(helper, missing), tc::HelperError);

    // The header names no format, so this also relies on payloadSize and the encoder agreeing on a
    // default.
    const nlohmann::json header = {{"stream", "tavrino-media/1"}, {"width", 64}, {"height", 48}, {"timescale", 1000}};
    std::vector<uint8_t> payload(tc::payloadSize(header), 0);
    tc::Encoder out(helper, scratch("same-time.mp4"), header, {"--codec", "h264"});
    out.write({0, 40, 0}, payload);
    // Both frames have time 0, and frame times must rise. The helper works on the other end of a
    // pipe, so its error may surface in the second write or only in finish; the try block covers
    // both.
    try {
        out.write({0, 40, 0}, payload);
        out.finish();
        FAIL() << "no error";
    } catch (const tc::HelperError& error) {
        EXPECT_NE(std::string::npos, std::string(error.what()).find("is not later than the previous frame time"))
            << error.what();
    }
}

TEST(CppClient, WritingToAHelperThatQuitGivesItsMessageNotSigpipe) {
    // Far more than a pipe holds, so the write meets the closed end; this process must
    // survive that and report the helper's reason.
    const nlohmann::json header = {{"stream", "tavrino-media/1"}, {"width", 1920}, {"height", 1080}, {"format", "p010le"}};
    std::vector<uint8_t> payload(tc::payloadSize(header), 0);
    try {
        // The helper refuses PQ with H.264 and quits. How soon it does so decides which of the
        // calls below meets the failure, and each must give the same message.
        tc::Encoder out(helper, scratch("refused.mp4"), header, {"--codec", "h264", "--hdr", "PQ"});
        out.write({0, 0, 0}, payload);
        out.finish();
        FAIL() << "no error";
    } catch (const tc::HelperError& error) {
        EXPECT_EQ("HDR export needs HEVC", std::string(error.what()));
    }
}

TEST(CppClient, StoppingEarlyEndsTheHelperWithoutError) {
    tc::Decoder in(helper, fixture("cpp_long.mp4"));
    std::vector<uint8_t> payload(in.frameBytes());
    ASSERT_TRUE(in.next(payload));
    ASSERT_TRUE(in.next(payload));
    // Most of the 500 frames are still unread. Ending the helper now is the reader's choice, so
    // finish must not report it as a failure.
    EXPECT_NO_THROW(in.finish());
}

TEST(CppClient, AnEncoderLeftUnfinishedStopsTheHelper) {
    const nlohmann::json header = {{"stream", "tavrino-media/1"}, {"width", 64}, {"height", 48}};
    std::vector<uint8_t> payload(tc::payloadSize(header), 0);
    // No finish follows, so the encoder's destructor alone has to end the helper.
    tc::Encoder out(helper, scratch("abandoned.mp4"), header, {"--codec", "h264"});
    out.write({0, 3600, 0}, payload);
    // Leaving the scope must neither hang nor throw.
}

TEST(CppClient, InvertExample) {
    const std::string output = scratch("example.mp4");
    // The example runs as a separate process and prints its report on stdout, which run returns; a
    // failed example throws there.
    const std::string report = run({TAVRINO_INVERT_EXAMPLE, helper, fixture("cpp_h264.mp4"), output});
    EXPECT_EQ(25, nlohmann::json::parse(report).at("frames"));
    // The example carries the source over: the report says so.
    EXPECT_TRUE(nlohmann::json::parse(report).contains("source")) << report;
    // Both sides stop after three frames, so the means cover the same pictures.
    EXPECT_NEAR(255 - lumaMean(decodeAll(fixture("cpp_h264.mp4"), {"--max-frames", "3"})),
                lumaMean(decodeAll(output, {"--max-frames", "3"})), 3.0);
}
