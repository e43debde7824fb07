/*
 * Translates the media layer's pixel format codes and colour names into FFmpeg's enums for an
 * encoder. bufferFormat switches on the code, while encoderColors sends its three names through
 * lookUp, each with its own table and highest code. Both return nullopt for input they cannot map.
 */
#include "platform/ffmpeg/ffmpeg_encoder_formats.h"

#include <array>
#include <charconv>
#include <utility>

#include "platform/color_constants.h"
#include "platform/pixel_formats.h"

namespace tavrino::platform::ffmpeg {
namespace {

// Table names win; otherwise the number after the prefix is taken as the code itself. With a
// highestCode of 18, "CICP#16" gives 16 and "CICP#19" gives none.
template <typename Code, size_t N>
std::optional<Code> lookUp(const std::array<std::pair<std::string_view, Code>, N>& table, std::string_view name,
                           int highestCode) {
    for (const auto& [constant, code] : table)
        if (constant == name) return code;
    // A code point the media layer has no constant for travels as "CICP#<n>".
    if (name.starts_with(color::codePrefix)) {
        const std::string_view digits = name.substr(color::codePrefix.size());
        int value = -1;
        const auto [end, failure] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // The end check refuses trailing text, as in "9x". Code 2 means unspecified in CICP, so it
        // would tell an encoder nothing; 0 is refused as well, which for the matrix is the
        // identity (RGB) code.
        if (failure == std::errc() && end == digits.data() + digits.size() && value >= 1 && value <= highestCode &&
            value != 2)
            return static_cast<Code>(value);
    }
    return std::nullopt;
}

// EBU 3213 maps to BT470BG (5) here; FFmpeg's AVCOL_PRI_EBU3213 is a different code, 22, used
// below only as the upper limit.
constexpr std::array<std::pair<std::string_view, AVColorPrimaries>, 6> primariesTable{{
    {color::primariesITU_R_709_2, AVCOL_PRI_BT709},
    {color::primariesITU_R_2020, AVCOL_PRI_BT2020},
    {color::primariesEBU_3213, AVCOL_PRI_BT470BG},
    {color::primariesSMPTE_C, AVCOL_PRI_SMPTE170M},
    {color::primariesP3_D65, AVCOL_PRI_SMPTE432},
    {color::primariesDCI_P3, AVCOL_PRI_SMPTE431},
}};

constexpr std::array<std::pair<std::string_view, AVColorTransferCharacteristic>, 8> transferTable{{
    {color::transferITU_R_709_2, AVCOL_TRC_BT709},
    {color::transferITU_R_2020, AVCOL_TRC_BT2020_10},
    {color::transferITU_R_2100_HLG, AVCOL_TRC_ARIB_STD_B67},
    {color::transferSMPTE_ST_2084_PQ, AVCOL_TRC_SMPTE2084},
    {color::transferSMPTE_240M_1995, AVCOL_TRC_SMPTE240M},
    {color::transferSRGB, AVCOL_TRC_IEC61966_2_1},
    {color::transferLinear, AVCOL_TRC_LINEAR},
    {color::transferSMPTE_ST_428_1, AVCOL_TRC_SMPTE428},
}};

constexpr std::array<std::pair<std::string_view, AVColorSpace>, 4> matrixTable{{
    {color::matrixITU_R_709_2, AVCOL_SPC_BT709},
    {color::matrixITU_R_2020, AVCOL_SPC_BT2020_NCL},
    {color::matrixITU_R_601_4, AVCOL_SPC_SMPTE170M},
    {color::matrixSMPTE_240M_1995, AVCOL_SPC_SMPTE240M},
}};

}  // namespace

// The first flag marks full range, the second the 10-bit P010 layout.
std::optional<BufferFormat> bufferFormat(uint32_t pixelFormatCode) {
    switch (pixelFormatCode) {
        case pixel_format::nv12VideoRange: return BufferFormat{AV_PIX_FMT_NV12, false, false};
        case pixel_format::nv12FullRange: return BufferFormat{AV_PIX_FMT_NV12, true, false};
        case pixel_format::p010VideoRange: return BufferFormat{AV_PIX_FMT_P010LE, false, true};
        case pixel_format::p010FullRange: return BufferFormat{AV_PIX_FMT_P010LE, true, true};
        default: return std::nullopt;
    }
}

std::optional<EncoderColors> encoderColors(const ColorProperties& properties) {
    const auto primaries = lookUp(primariesTable, properties.primaries, AVCOL_PRI_EBU3213);
    const auto transfer = lookUp(transferTable, properties.transferFunction, AVCOL_TRC_ARIB_STD_B67);
    const auto matrix = lookUp(matrixTable, properties.yCbCrMatrix, AVCOL_SPC_ICTCP);
    // One unmapped name drops all three, so a caller never gets a partly filled description.
    if (!primaries || !transfer || !matrix) return std::nullopt;
    return EncoderColors{*primaries, *transfer, *matrix};
}

}  // namespace tavrino::platform::ffmpeg
