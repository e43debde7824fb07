/*
 * Translates the colour code points of a stream into the strings that format descriptions carry,
 * and back. Both directions search the same constant table, so a row added there changes both, and
 * both fall back to a numbered string for a code without a row. FFmpeg's own names decide which
 * numbers count: going out, the check comes before the search; coming in, it is needed only for
 * numbered strings.
 */
#include "media/ffmpeg/color_code_table.h"

#include <array>
#include <charconv>
#include <string_view>

#include "media/color_constants.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace tavrino::media::ffmpeg {
namespace {

// The aspect is part of the key because the same number can stand for different things: 5 as
// primaries is BT470BG and has a row, while 5 as a matrix has none.
struct Entry {
    ColorAspect aspect;
    int code;
    std::string_view constant;
};

// Only codes whose meaning has a platform constant appear here; every other code is
// carried by number so that nothing the stream says is lost.
constexpr std::array entries{
    Entry{ColorAspect::primaries, AVCOL_PRI_BT709, color::primariesITU_R_709_2},
    Entry{ColorAspect::primaries, AVCOL_PRI_BT2020, color::primariesITU_R_2020},
    Entry{ColorAspect::primaries, AVCOL_PRI_BT470BG, color::primariesEBU_3213},
    Entry{ColorAspect::primaries, AVCOL_PRI_SMPTE170M, color::primariesSMPTE_C},
    Entry{ColorAspect::primaries, AVCOL_PRI_SMPTE432, color::primariesP3_D65},
    Entry{ColorAspect::primaries, AVCOL_PRI_SMPTE431, color::primariesDCI_P3},
    Entry{ColorAspect::transfer, AVCOL_TRC_BT709, color::transferITU_R_709_2},
    Entry{ColorAspect::transfer, AVCOL_TRC_BT2020_10, color::transferITU_R_2020},
    Entry{ColorAspect::transfer, AVCOL_TRC_ARIB_STD_B67, color::transferITU_R_2100_HLG},
    Entry{ColorAspect::transfer, AVCOL_TRC_SMPTE2084, color::transferSMPTE_ST_2084_PQ},
    Entry{ColorAspect::transfer, AVCOL_TRC_SMPTE240M, color::transferSMPTE_240M_1995},
    Entry{ColorAspect::transfer, AVCOL_TRC_IEC61966_2_1, color::transferSRGB},
    Entry{ColorAspect::transfer, AVCOL_TRC_LINEAR, color::transferLinear},
    Entry{ColorAspect::transfer, AVCOL_TRC_SMPTE428, color::transferSMPTE_ST_428_1},
    Entry{ColorAspect::matrix, AVCOL_SPC_BT709, color::matrixITU_R_709_2},
    Entry{ColorAspect::matrix, AVCOL_SPC_BT2020_NCL, color::matrixITU_R_2020},
    Entry{ColorAspect::matrix, AVCOL_SPC_SMPTE170M, color::matrixITU_R_601_4},
    Entry{ColorAspect::matrix, AVCOL_SPC_SMPTE240M, color::matrixSMPTE_240M_1995},
};

// Whether FFmpeg knows `code` as a real value of this aspect (not unspecified, not
// reserved).
bool isKnownCode(ColorAspect aspect, int code) {
    // A parsed string such as "CICP#-1" gets this far as a negative number and stops here, before
    // the casts to FFmpeg's enumerations.
    if (code < 0) return false;
    switch (aspect) {
        case ColorAspect::primaries:
            // FFmpeg has names for its reserved and unspecified values too, so the name lookup
            // alone would let them through.
            if (code == AVCOL_PRI_RESERVED0 || code == AVCOL_PRI_UNSPECIFIED || code == AVCOL_PRI_RESERVED)
                return false;
            return av_color_primaries_name(static_cast<AVColorPrimaries>(code)) != nullptr;
        case ColorAspect::transfer:
            if (code == AVCOL_TRC_RESERVED0 || code == AVCOL_TRC_UNSPECIFIED || code == AVCOL_TRC_RESERVED)
                return false;
            return av_color_transfer_name(static_cast<AVColorTransferCharacteristic>(code)) != nullptr;
        case ColorAspect::matrix:
            // Zero is not excluded here as it is for the other two aspects: as a matrix it is
            // FFmpeg's RGB value, a real one.
            if (code == AVCOL_SPC_UNSPECIFIED || code == AVCOL_SPC_RESERVED) return false;
            return av_color_space_name(static_cast<AVColorSpace>(code)) != nullptr;
    }
    return false;
}

}  // namespace

std::optional<std::string> colorExtension(ColorAspect aspect, int code) {
    if (!isKnownCode(aspect, code)) return std::nullopt;
    for (const Entry& entry : entries)
        if (entry.aspect == aspect && entry.code == code) return std::string(entry.constant);
    // Matrix code 5, known to FFmpeg but without a row, comes out as "CICP#5".
    return std::string(color::codePrefix) + std::to_string(code);
}

std::optional<int> colorCode(ColorAspect aspect, const std::string& value) {
    for (const Entry& entry : entries)
        if (entry.aspect == aspect && entry.constant == value) return entry.code;
    std::string_view text = value;
    if (!text.starts_with(color::codePrefix)) return std::nullopt;
    text.remove_prefix(color::codePrefix.size());
    int code = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), code);
    // The number must fill the whole rest of the string: "CICP#5x" stops early, "CICP#" has no
    // digits and a number too large for int sets the error, so each gives nothing.
    if (error != std::errc() || end != text.data() + text.size() || !isKnownCode(aspect, code)) return std::nullopt;
    return code;
}

}  // namespace tavrino::media::ffmpeg
