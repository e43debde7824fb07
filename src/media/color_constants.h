#pragma once

#include <string_view>

// The media layer's colour constants: the strings that format-description colour
// extensions carry and that the writer and pixel-buffer attachments accept. A colour
// code that has no constant here is carried as "CICP#<code>".
namespace tavrino::media::color {

inline constexpr std::string_view primariesITU_R_709_2 = "ITU_R_709_2";
inline constexpr std::string_view primariesITU_R_2020 = "ITU_R_2020";
inline constexpr std::string_view primariesEBU_3213 = "EBU_3213";
inline constexpr std::string_view primariesSMPTE_C = "SMPTE_C";
inline constexpr std::string_view primariesP3_D65 = "P3_D65";
inline constexpr std::string_view primariesDCI_P3 = "DCI_P3";

inline constexpr std::string_view transferITU_R_709_2 = "ITU_R_709_2";
inline constexpr std::string_view transferITU_R_2020 = "ITU_R_2020";
inline constexpr std::string_view transferITU_R_2100_HLG = "ITU_R_2100_HLG";
inline constexpr std::string_view transferSMPTE_ST_2084_PQ = "SMPTE_ST_2084_PQ";
inline constexpr std::string_view transferSMPTE_240M_1995 = "SMPTE_240M_1995";
inline constexpr std::string_view transferSRGB = "IEC_sRGB";
inline constexpr std::string_view transferLinear = "Linear";
inline constexpr std::string_view transferSMPTE_ST_428_1 = "SMPTE_ST_428_1";

inline constexpr std::string_view matrixITU_R_709_2 = "ITU_R_709_2";
inline constexpr std::string_view matrixITU_R_2020 = "ITU_R_2020";
inline constexpr std::string_view matrixITU_R_601_4 = "ITU_R_601_4";
inline constexpr std::string_view matrixSMPTE_240M_1995 = "SMPTE_240M_1995";

/// Prefix of a colour extension that carries a bare code point: "CICP#9".
inline constexpr std::string_view codePrefix = "CICP#";

}  // namespace tavrino::media::color
