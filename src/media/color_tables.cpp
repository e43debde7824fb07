/*
 * Turns the strings of colour extensions into short names, and short names back into constants.
 * Each aspect has a map keyed by constant and a map keyed by code point; lookup tries the first
 * and then the second, while reverse searches constants only. Each map is built on the first call
 * of its function and then shared as a const reference.
 */
#include "media/color_tables.h"

#include "base/integer_text.h"
#include "media/color_constants.h"

namespace tavrino {

namespace color = media::color;

const ColorNamesTable& primariesNames() {
    static const ColorNamesTable table{
        {std::string(color::primariesITU_R_709_2), "bt709"},
        {std::string(color::primariesITU_R_2020), "bt2020"},
        {std::string(color::primariesEBU_3213), "bt470bg"},
        {std::string(color::primariesSMPTE_C), "smpte170m"},
        {std::string(color::primariesP3_D65), "smpte432"},
        {std::string(color::primariesDCI_P3), "smpte431"},
    };
    return table;
}

// ITU_R_2020 stands for bt2020-10 alone. The name bt2020-12 is reached only through code 15, so
// reverse finds no constant for it.
const ColorNamesTable& transferNames() {
    static const ColorNamesTable table{
        {std::string(color::transferITU_R_709_2), "bt709"},
        {std::string(color::transferITU_R_2020), "bt2020-10"},
        {std::string(color::transferITU_R_2100_HLG), "arib-std-b67"},
        {std::string(color::transferSMPTE_ST_2084_PQ), "smpte2084"},
        {std::string(color::transferSMPTE_240M_1995), "smpte240m"},
        {std::string(color::transferSRGB), "iec61966-2-1"},
        {std::string(color::transferLinear), "linear"},
        {std::string(color::transferSMPTE_ST_428_1), "smpte428"},
    };
    return table;
}

const ColorNamesTable& matrixNames() {
    static const ColorNamesTable table{
        {std::string(color::matrixITU_R_709_2), "bt709"},
        {std::string(color::matrixITU_R_2020), "bt2020nc"},
        {std::string(color::matrixITU_R_601_4), "smpte170m"},
        {std::string(color::matrixSMPTE_240M_1995), "smpte240m"},
    };
    return table;
}

// Code 2 has no entry, so an unspecified colour comes out of lookup as the empty name, the same as
// an unknown code.
const ColorCodesTable& primariesCodes() {
    static const ColorCodesTable table{
        {1, "bt709"}, {4, "bt470m"}, {5, "bt470bg"},   {6, "smpte170m"}, {7, "smpte240m"},
        {8, "film"},  {9, "bt2020"}, {10, "smpte428"}, {11, "smpte431"}, {12, "smpte432"},
    };
    return table;
}

const ColorCodesTable& transferCodes() {
    static const ColorCodesTable table{
        {1, "bt709"},         {4, "gamma22"},    {5, "gamma28"},       {6, "smpte170m"},
        {7, "smpte240m"},     {8, "linear"},     {11, "iec61966-2-4"}, {13, "iec61966-2-1"},
        {14, "bt2020-10"},    {15, "bt2020-12"}, {16, "smpte2084"},    {17, "smpte428"},
        {18, "arib-std-b67"},
    };
    return table;
}

const ColorCodesTable& matrixCodes() {
    static const ColorCodesTable table{
        {0, "rgb"},       {1, "bt709"}, {4, "fcc"},      {5, "bt470bg"},  {6, "smpte170m"},
        {7, "smpte240m"}, {8, "ycgco"}, {9, "bt2020nc"}, {10, "bt2020c"},
    };
    return table;
}

std::string lookup(const ColorNamesTable& names, const ColorCodesTable& codes,
                   const media::ExtensionValue& value) {
    // Only strings are translated: a numeric extension is not a code point here.
    const std::string* text = std::get_if<std::string>(&value);
    if (text == nullptr) return "";
    // Constants are tried first, so a string is split at '#' only when it is not a key as a whole.
    if (auto named = names.find(*text); named != names.end()) return named->second;

    // A code point without a constant of its own travels as "<anything>#<code>".
    size_t hash = text->rfind('#');
    // Without this test npos + 1 would wrap to 0 and the whole string would be parsed, making a
    // bare "9" count as code 9.
    if (hash == std::string::npos) return "";
    std::optional<int64_t> code = parseInteger(std::string_view(*text).substr(hash + 1));
    if (!code) return "";
    // With the primaries tables, "CICP#9" arrives here as 9 and gives bt2020, while "CICP#3" has
    // no entry and gives the empty name.
    auto coded = codes.find(*code);
    return coded == codes.end() ? "" : coded->second;
}

// The map is keyed by constant, so the short name is searched for row by row. Short names are
// distinct within each names table above, so at most one row matches; a name known only by code,
// such as "film", gives none.
std::optional<std::string> reverse(const ColorNamesTable& names, const std::string& name) {
    for (const auto& [constant, shortName] : names) {
        if (shortName == name) return constant;
    }
    return std::nullopt;
}

ColorTags colorTags(const media::FormatDescription& description) {
    namespace key = media::extension;
    ColorTags tags;
    tags.primaries =
        lookup(primariesNames(), primariesCodes(), description.extension(key::colorPrimaries));
    tags.transfer =
        lookup(transferNames(), transferCodes(), description.extension(key::transferFunction));
    tags.matrix = lookup(matrixNames(), matrixCodes(), description.extension(key::yCbCrMatrix));
    const media::ExtensionValue fullRange = description.extension(key::fullRangeVideo);
    const bool* flag = std::get_if<bool>(&fullRange);
    tags.fullRange = flag != nullptr && *flag;
    return tags;
}

}  // namespace tavrino
