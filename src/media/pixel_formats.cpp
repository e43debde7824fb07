/*
 * Holds the constant table of frame layouts and finds rows by name or by pixel format code. The
 * plane shapes and the two row builders serve only to fill the table at compile time. The lookups
 * scan it from the front and return pointers into it, which stay valid for the whole run of the
 * program and must not be freed.
 */
#include "media/pixel_formats.h"

namespace tavrino::media {
namespace {

constexpr PlaneShape full{1, 0, 0};
constexpr PlaneShape quarter{1, 1, 1};  // 4:2:0 chroma
constexpr PlaneShape half{1, 1, 0};     // 4:2:2 chroma

// Both chroma planes share one shape. With `quarter`, a shift of 1 each way gives a 1920x1080
// picture chroma planes of 960x540.
constexpr FrameFormat yuv(std::string_view name, uint32_t video, uint32_t fullRange, int bytes,
                          int depth, PlaneShape chroma) {
    return {name,  video, fullRange, SampleModel::yuv,      bytes,
            depth, false, 3,         {full, chroma, chroma}};
}

// One interleaved plane, its code stored for both ranges, so isFullRangeCode() is true for every
// packed RGB row.
constexpr FrameFormat packedRgb(std::string_view name, uint32_t code, int components, int bytes,
                                int depth) {
    return {
        name, code, code, SampleModel::rgb, bytes, depth, false, 1, {PlaneShape{components, 0, 0}}};
}

// The codes of nv12 and p010le are the ones buffers have always carried; the others are
// this program's own, unique within the table.
constexpr std::array<FrameFormat, 15> table{{
    {"nv12",
     pixel_format::nv12VideoRange,
     pixel_format::nv12FullRange,
     SampleModel::yuv,
     1,
     8,
     false,
     2,
     {full, PlaneShape{2, 1, 1}}},
    {"p010le",
     pixel_format::p010VideoRange,
     pixel_format::p010FullRange,
     SampleModel::yuv,
     2,
     10,
     false,
     2,
     {full, PlaneShape{2, 1, 1}}},
    packedRgb("rgb24", fourCharCode("24RG"), 3, 1, 8),
    packedRgb("bgr24", fourCharCode("24BG"), 3, 1, 8),
    packedRgb("rgba", fourCharCode("RGBA"), 4, 1, 8),
    packedRgb("bgra", fourCharCode("BGRA"), 4, 1, 8),
    packedRgb("rgb48le", fourCharCode("l48r"), 3, 2, 16),
    {"gray", fourCharCode("L008"), fourCharCode("L00f"), SampleModel::gray, 1, 8, false, 1, {full}},
    yuv("yuv420p", fourCharCode("y420"), fourCharCode("f420"), 1, 8, quarter),
    yuv("yuv422p", fourCharCode("y422"), fourCharCode("f422"), 1, 8, half),
    yuv("yuv444p", fourCharCode("y444"), fourCharCode("f444"), 1, 8, full),
    yuv("yuv420p10le", fourCharCode("t420"), fourCharCode("u420"), 2, 10, quarter),
    yuv("yuv422p10le", fourCharCode("t422"), fourCharCode("u422"), 2, 10, half),
    yuv("yuv444p10le", fourCharCode("t444"), fourCharCode("u444"), 2, 10, full),
    {"gbrpf32le",
     fourCharCode("fGBR"),
     fourCharCode("fGBR"),
     SampleModel::rgb,
     4,
     32,
     true,
     3,
     {full, full, full}},
}};

}  // namespace

std::span<const FrameFormat> frameFormats() { return table; }

const FrameFormat* frameFormatNamed(std::string_view name) {
    for (const FrameFormat& format : table)
        if (format.name == name) return &format;
    return nullptr;
}

const FrameFormat* frameFormatWithCode(uint32_t code) {
    // Zero is the default of both code fields, so a row left without codes could otherwise match
    // it.
    if (code == 0) return nullptr;
    // Either code finds the same row, '420v' and '420f' both nv12; isFullRangeCode() then tells
    // the two apart.
    for (const FrameFormat& format : table)
        if (format.videoRangeCode == code || format.fullRangeCode == code) return &format;
    return nullptr;
}

}  // namespace tavrino::media
