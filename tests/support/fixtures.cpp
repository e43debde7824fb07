/*
 * Hands tests media files by name, making each on first request and keeping it on disk. fixture
 * looks in TAVRINO_FIXTURE_DIR; when the name is absent, makeFixture builds the file under a
 * temporary name, which is then renamed into place. Recipes join small argument lists and run the
 * ffmpeg tool through runTool, and some then cut or patch the bytes of the result. A recipe may
 * call fixture for a base file, so one request can make further files. An existing file is
 * returned as it is, so a changed recipe takes effect only once the old file is deleted.
 */
#include "support/fixtures.h"

#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>

#include "support/container_fixtures.h"
#include "support/source_fixtures.h"
#include "support/timeline_fixtures.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace tavrino::test {
namespace {

using Args = std::vector<std::string>;

const Args testPicture(const std::string& size, double seconds, int rate = 25) {
    return {"-f", "lavfi", "-i",
            "testsrc2=size=" + size + ":rate=" + std::to_string(rate) + ":duration=" + std::to_string(seconds)};
}

// Joins one sine expression per channel with bars, the separator aevalsrc expects. Stereo gives
// 0.3*sin(440*2*PI*t)|0.3*sin(660*2*PI*t).
Args tone(const std::string& channels, int rate, double seconds) {
    // One distinct sine per channel, so channel mix-ups show.
    static const char* pitches[] = {"440", "660", "550", "110", "770", "880"};
    std::string expression;
    // A layout other than mono or stereo gets six expressions, so its name has to denote six
    // channels, as 5.1 does.
    int count = channels == "mono" ? 1 : channels == "stereo" ? 2 : 6;
    for (int channel = 0; channel < count; ++channel) {
        if (channel) expression += "|";
        expression += std::string("0.3*sin(") + pitches[channel] + "*2*PI*t)";
    }
    return {"-f", "lavfi", "-i",
            "aevalsrc=" + expression + ":s=" + std::to_string(rate) + ":d=" + std::to_string(seconds) +
                ":c=" + (channels == "5.1" ? "5.1" : channels)};
}

// Keeps the order of the parts, which ffmpeg depends on: options apply to the next file named, so
// inputs come first and encoder options follow them, before the output.
Args join(std::initializer_list<Args> parts) {
    Args all;
    for (const Args& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

const Args h264 = {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p"};
const Args bt709 = {"-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709"};
const Args aac = {"-c:a", "aac", "-b:a", "128k"};

// x265Extra is glued straight onto log-level=error, so a non-empty value has to begin with the
// colon that separates x265 parameters. The hvc1 tag replaces hev1, the tag ffmpeg writes by
// default.
Args hevcHdr(const std::string& transfer, const std::string& x265Extra = "") {
    return {"-c:v", "libx265", "-preset", "ultrafast", "-pix_fmt", "yuv420p10le", "-tag:v", "hvc1",
            "-x265-params", "log-level=error" + x265Extra, "-colorspace", "bt2020nc", "-color_primaries", "bt2020",
            "-color_trc", transfer};
}

// The output goes last, after the options meant for it. Without -y, ffmpeg would refuse to write
// over a leftover file, as runTool passes -nostdin and it cannot ask.
void ffmpeg(const Args& arguments, const std::string& output) {
    Args all = arguments;
    all.insert(all.end(), {"-y", output});
    runTool("ffmpeg", all);
}

// Sets the first track header's display matrix to (a, b, c, d) (each -1, 0 or 1), which
// the ffmpeg tool of this distribution cannot write itself.
void setFirstTrackMatrix(const std::string& path, std::array<int, 4> abcd) {
    std::string bytes = readFile(path);
    const size_t box = bytes.find("tkhd");
    if (box == std::string::npos) throw std::runtime_error("no tkhd in " + path);
    // Version 1 has 64-bit times and duration: 8+8+4+4+8 = 32 bytes, against five fields of 4 = 20
    // in version 0. Counted from the type letters, the matrix therefore starts at 44 in version 0
    // and at 56 in version 1.
    const bool version1 = bytes[box + 4] == 1;
    // After version/flags: times, track id, reserved, duration; then reserved, layer,
    // alternate group, volume, reserved; then the 3x3 matrix.
    const size_t matrix = box + 4 + 4 + (version1 ? 32 : 20) + 8 + 8;
    // 16.16 fixed point: 1 becomes 0x00010000, and -1 wraps to 0xFFFF0000, its two's complement
    // form.
    const auto fixed = [](int unit) { return static_cast<uint32_t>(unit * 0x10000); };
    // The order is a, b, u, c, d, v, x, y, w. The offsets x and y stay zero, and w is 1.0 in 2.30
    // fixed point, hence 0x40000000.
    const uint32_t values[9] = {fixed(abcd[0]), fixed(abcd[1]), 0, fixed(abcd[2]), fixed(abcd[3]), 0, 0, 0,
                                0x40000000};
    for (int i = 0; i < 9; ++i)
        for (int b = 0; b < 4; ++b) bytes[matrix + 4 * i + b] = static_cast<char>(values[i] >> (24 - 8 * b));
    // The length is unchanged, so the chunk offsets stored elsewhere in the movie still hold.
    writeFile(path, bytes);
}

// The display matrices of the "odd_<orientation>.mp4" fixtures.
const std::map<std::string, std::array<int, 4>> orientations = {
    {"rotated90", {0, 1, -1, 0}},   {"rotated180", {-1, 0, 0, -1}}, {"rotated270", {0, -1, 1, 0}},
    {"mirrored", {-1, 0, 0, 1}},    {"mirrored90", {0, -1, -1, 0}},
};

// "odd_<orientation>.mp4": odd_size.mp4 with that display matrix. False for any other name.
bool makeTurnedOddSize(const std::string& name, const std::string& out) {
    const std::string prefix = "odd_", suffix = ".mp4";
    if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
    // For odd_rotated90.mp4 this takes 17 - 4 - 4 = 9 characters from position 4, giving
    // rotated90. odd_size.mp4 gives size, which is no key, so it returns false and reaches its own
    // recipe; otherwise making it would call fixture for itself without end.
    const auto found = orientations.find(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
    if (found == orientations.end()) return false;
    std::filesystem::copy_file(fixture("odd_size.mp4"), out, std::filesystem::copy_options::overwrite_existing);
    setFirstTrackMatrix(out, found->second);
    return true;
}

// "source_<pixel format>_<matrix>_<tv|pc>_<W>x<H>.mkv": three lossless FFV1 pictures in
// that layout, tagged with the matrix (bt709, smpte170m or bt2020nc, the primaries and
// transfer that go with it) and the range. False for any other name.
bool makeLosslessSource(const std::string& name, const std::string& out) {
    const std::string prefix = "source_", suffix = ".mkv";
    if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
    Args parts;
    // source_yuv420p_bt709_tv_64x48.mkv splits into yuv420p, bt709, tv and 64x48. An underscore
    // inside one of the parts would make five words and throw below.
    std::stringstream words(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
    for (std::string word; std::getline(words, word, '_');) parts.push_back(word);
    if (parts.size() != 4) throw std::runtime_error("bad source fixture name " + name);
    const std::string& matrix = parts[1];
    // ffmpeg names the three BT.2020 properties differently, while bt709 and smpte170m serve as
    // matrix, primaries and transfer alike.
    const std::string primaries = matrix == "bt2020nc" ? "bt2020" : matrix;
    const std::string transfer = matrix == "bt2020nc" ? "bt2020-10" : matrix;
    ffmpeg(join({testPicture(parts[3], 0.12),
                 {"-c:v", "ffv1", "-pix_fmt", parts[0], "-colorspace", matrix, "-color_primaries", primaries,
                  "-color_trc", transfer, "-color_range", parts[2]}}),
           out);
    return true;
}

// Has to leave the complete file at out, which fixture then renames. Helper files take out as
// their stem, so they are as private to the process as the output. A name that no maker knows
// throws.
void makeFixture(const std::string& name, const std::string& out, const std::filesystem::path& dir) {
    if (makeLosslessSource(name, out) || makeTurnedOddSize(name, out)) return;
    if (name == "h264_aac.mp4")
        ffmpeg(join({testPicture("320x240", 2), tone("stereo", 48000, 2), h264, bt709, aac}), out);
    else if (name == "video_only.mp4")
        ffmpeg(join({testPicture("320x240", 1), h264, bt709}), out);
    else if (name == "audio_only.m4a")
        ffmpeg(join({tone("stereo", 48000, 1), aac}), out);
    else if (name == "mono44k.mp4")
        ffmpeg(join({testPicture("320x240", 1), tone("mono", 44100, 1), h264, aac}), out);
    else if (name == "surround51.mp4")
        ffmpeg(join({testPicture("320x240", 1), tone("5.1", 48000, 1), h264, aac}), out);
    else if (name == "hevc10_hlg.mov")
        ffmpeg(join({testPicture("320x240", 1), hevcHdr("arib-std-b67")}), out);
    else if (name == "hevc10_pq.mov")
        ffmpeg(join({testPicture("320x240", 1), hevcHdr("smpte2084")}), out);
    else if (name == "h264_10bit.mp4")
        ffmpeg(join({testPicture("320x240", 1), {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p10le"}}),
               out);
    else if (name == "hevc10_322.mp4")
        ffmpeg(join({testPicture("322x242", 0.4),
                     {"-c:v", "libx265", "-preset", "ultrafast", "-pix_fmt", "yuv420p10le", "-x265-params", "log-level=error"}}),
               out);
    else if (name == "prores_hq.mov")
        ffmpeg(join({testPicture("64x48", 0.2), bt709, {"-c:v", "prores_ks", "-profile:v", "hq", "-pix_fmt", "yuv422p10le"}}),
               out);
    else if (name == "ffv1_10bit_odd.mkv")
        ffmpeg(join({testPicture("321x241", 0.4), {"-c:v", "ffv1", "-pix_fmt", "yuv420p10le"}}), out);
    else if (name == "rotated90.mp4") {
        std::filesystem::copy_file(fixture("video_only.mp4"), out, std::filesystem::copy_options::overwrite_existing);
        setFirstTrackMatrix(out, orientations.at("rotated90"));
    } else if (name == "subtitle.mp4") {
        const std::string srt = out + ".srt";
        writeFile(srt, "1\n00:00:00,000 --> 00:00:00,500\nhello\n\n");
        ffmpeg(join({testPicture("320x240", 1), {"-i", srt, "-map", "0:v", "-map", "1:s"}, h264, {"-c:s", "mov_text"}}),
               out);
        std::filesystem::remove(srt);
    } else if (name == "two_video.mp4")
        ffmpeg(join({testPicture("320x240", 1), testPicture("160x120", 1), {"-map", "0:v", "-map", "1:v"}, h264}), out);
    else if (name == "full_range.mp4")
        ffmpeg(join({testPicture("320x240", 1), h264, {"-color_range", "pc"}}), out);
    else if (name == "vfr.mp4")
        ffmpeg(join({testPicture("320x240", 2),
                     {"-vf", "setpts='if(lt(N,10),N*0.04,0.4+(N-10)*0.1)/TB'", "-fps_mode", "passthrough",
                      "-frames:v", "20"},
                     h264}),
               out);
    else if (name == "long_gop.mp4")
        ffmpeg(join({testPicture("320x240", 4), tone("stereo", 48000, 4), h264,
                     {"-g", "50", "-keyint_min", "50", "-sc_threshold", "0"}, aac}),
               out);
    else if (name == "long_gop.ts")
        ffmpeg({"-i", fixture("long_gop.mp4"), "-map", "0", "-c", "copy"}, out);
    else if (name == "edit_list.mp4")
        // Stream copy from inside a GOP: the edit list hides the pictures before 0.5 s.
        ffmpeg({"-ss", "0.5", "-i", fixture("long_gop.mp4"), "-map", "0", "-c", "copy"}, out);
    else if (name == "odd_size.mp4")
        ffmpeg(join({testPicture("320x240", 1), {"-vf", "scale=321:241", "-c:v", "mpeg4", "-q:v", "3"}}), out);
    else if (name == "truncated.mp4") {
        const std::string whole = out + ".whole.mp4";
        // faststart moves the index ahead of the media data, so the cut below costs media data and
        // keeps the index.
        ffmpeg(join({testPicture("320x240", 2), tone("stereo", 48000, 2), h264, aac, {"-movflags", "+faststart"}}),
               whole);
        const std::string bytes = readFile(whole);
        // Multiplies first: 1000 bytes give 6000 / 10 = 600, whereas 6 / 10 in integers would be
        // 0.
        writeFile(out, bytes.substr(0, bytes.size() * 6 / 10));
        std::filesystem::remove(whole);
    } else if (name == "not_media.txt")
        writeFile(out, "this is not a movie\n");
    else if (name == "empty.mp4")
        writeFile(out, "");
    else if (name == "stereo48k.wav")
        ffmpeg(join({tone("stereo", 48000, 1), {"-c:a", "pcm_s16le"}}), out);
    else if (name == "mono44k.wav")
        ffmpeg(join({tone("mono", 44100, 1), {"-c:a", "pcm_s16le"}}), out);
    else if (name == "six_channel.wav")
        ffmpeg(join({tone("5.1", 48000, 1), {"-c:a", "pcm_s16le"}}), out);
    else if (name == "captions.mov") {
        // One CEA-608 caption ("Hello") in a Scenarist file, muxed as a c608 track.
        const std::string scc = out + ".scc";
        writeFile(scc,
                  "Scenarist_SCC V1.0\n\n00:00:00:00\t9420 9420 94ae 94ae 9452 9452 97a2 97a2 c8e5 ecec ef80 942f "
                  "942f\n\n");
        ffmpeg(join({testPicture("160x120", 1), {"-i", scc, "-map", "0:v", "-map", "1:s"}, h264, {"-c:s", "copy"}}),
               out);
        std::filesystem::remove(scc);
    } else if (name == "cover_art.m4a")
        ffmpeg(join({tone("stereo", 48000, 1), testPicture("64x64", 0.04),
                     {"-map", "0:a", "-map", "1:v", "-c:v", "mjpeg", "-disposition:v:0", "attached_pic"}, aac}),
               out);
    else if (name == "late_audio.mp4")
        // The click is at 0.522 s of the sound, which starts 0.478 s into the movie.
        ffmpeg(join({testPicture("320x240", 2),
                     {"-itsoffset", "0.478", "-f", "lavfi", "-i",
                      "aevalsrc=0.8*between(t\\,0.522\\,0.5235):s=48000:d=1.4:c=mono", "-map", "0:v", "-map",
                      "1:a"},
                     h264, aac}),
               out);
    else if (name == "anamorphic.mp4")
        ffmpeg(join({testPicture("320x240", 1), {"-vf", "setsar=16/11"}, h264}), out);
    else if (name == "anamorphic_rotated90.mp4") {
        std::filesystem::copy_file(fixture("anamorphic.mp4"), out, std::filesystem::copy_options::overwrite_existing);
        setFirstTrackMatrix(out, orientations.at("rotated90"));
    } else if (name == "no_samples.mp4") {
        // The header of a fragmented movie alone: a video track with a decoder
        // configuration and not one sample.
        const std::string whole = out + ".whole.mp4";
        // empty_moov keeps samples out of the leading index; they follow in moof fragments, which
        // the cut below drops.
        ffmpeg(join({testPicture("320x240", 1), h264, {"-movflags", "frag_keyframe+empty_moov"}}), whole);
        const std::string bytes = readFile(whole);
        // find gives the type letters, and the box begins with its size 4 bytes earlier: with moof
        // at 1000, the first 996 bytes are kept and no stray size field trails them.
        writeFile(out, bytes.substr(0, bytes.find("moof") - 4));
        std::filesystem::remove(whole);
    } else if (name == "cut_before_picture.mp4") {
        // Index first, then the file ends a few bytes into the media data.
        const std::string whole = out + ".whole.mp4";
        ffmpeg(join({testPicture("320x240", 1), h264, {"-movflags", "+faststart"}}), whole);
        const std::string bytes = readFile(whole);
        // Keeps the 4 type letters and 16 bytes of data: with mdat at 5000, the file ends after
        // 5020 bytes. The index still describes the full movie.
        writeFile(out, bytes.substr(0, bytes.find("mdat") + 4 + 16));
        std::filesystem::remove(whole);
    } else if (name == "empty_tables.mp4") {
        // video_only.mp4 with every sample table's entry count set to zero.
        std::string bytes = readFile(fixture("video_only.mp4"));
        for (const char* box : {"stts", "stsc", "stco", "stss", "ctts", "stsz"}) {
            const size_t at = bytes.find(box);
            if (at == std::string::npos) continue;
            // stsz: the common size, then the count; the others: the count.
            const size_t zeros = std::string(box) == "stsz" ? 8 : 4;
            // Skips 4 type letters and 4 bytes of version and flags. Writing as many bytes as are
            // removed keeps box sizes and offsets valid.
            bytes.replace(at + 8, zeros, std::string(zeros, '\0'));
        }
        writeFile(out, bytes);
    } else if (name == "mjpeg_bad_size.avi") {
        // Every picture's frame header (SOF0) says it is 0x0 pixels.
        const std::string whole = out + ".whole.avi";
        ffmpeg(join({testPicture("320x240", 0.2), {"-c:v", "mjpeg"}}), whole);
        std::string bytes = readFile(whole);
        // After the 2 marker bytes come a 2-byte length and 1 byte of precision, so height and
        // width, 2 bytes each, start at 5. The search resumes behind the marker, which itself
        // stays, so the loop moves on.
        for (size_t at = bytes.find("\xFF\xC0"); at != std::string::npos; at = bytes.find("\xFF\xC0", at + 2))
            bytes.replace(at + 5, 4, std::string(4, '\0'));
        writeFile(out, bytes);
        std::filesystem::remove(whole);
    } else if (name == "hevc10_hdr10.mov")
        ffmpeg(join({testPicture("320x240", 1),
                     hevcHdr("smpte2084", ":master-display=G(13250,34500)B(7500,3000)R(34000,16000)"
                                          "WP(15635,16450)L(10000000,50):max-cll=1000,400")}),
               out);
    else if (!makeContainerFixture(name, out) && !makeSourceFixture(name, out) && !makeTimelineFixture(name, out))
        throw std::runtime_error("unknown fixture " + name);
    (void)dir;
}

}  // namespace

std::string runTool(const std::string& tool, const std::vector<std::string>& arguments) {
    std::vector<std::string> all{"-v", "error"};
    // -nostdin is an option of ffmpeg, not of ffprobe; it stops ffmpeg from reading the test's
    // terminal for key commands.
    if (tool == "ffmpeg") all.insert(all.end(), {"-nostdin", "-hide_banner"});
    all.insert(all.end(), arguments.begin(), arguments.end());
    ProcessResult result = runProgram(tool, all, {}, std::chrono::seconds(300));
    if (result.status != 0) throw std::runtime_error(tool + " failed: " + result.err);
    return result.out;
}

std::string fixture(const std::string& name) {
    const std::filesystem::path dir = TAVRINO_FIXTURE_DIR;
    const std::filesystem::path path = dir / name;
    // A file under its final name is complete, since it only gets there by the rename below.
    if (std::filesystem::exists(path)) return path.string();
    // Make it under a private name and rename, so a concurrent test never sees half a file.
    const std::filesystem::path partial = dir / (".partial-" + std::to_string(::getpid()) + "-" + name);
    // The temporary name ends in the fixture's own name and so keeps the extension, from which
    // ffmpeg picks the container.
    makeFixture(name, partial.string(), dir);
    // Both paths are in one directory, so on POSIX the rename takes effect in one step. When two
    // processes make the same fixture, the later rename replaces the earlier file.
    std::filesystem::rename(partial, path);
    return path.string();
}

}  // namespace tavrino::test
