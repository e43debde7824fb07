/*
 * Translates colours between code points and names through three constant tables, one per aspect.
 * Both lookups go through find, which takes the aspect's table and falls back to its first row, so
 * a caller gets a row for any input and tests none() to see a miss. The rows are static, so
 * references to them stay valid.
 */
#include "media/color_table.h"

#include <algorithm>
#include <array>

namespace tavrino::media {
namespace {

// One table per aspect, walked in both directions; the first row of each is "none".
constexpr std::array primaries{
    ColorCode{2, ""},
    ColorCode{1, "bt709"},
    ColorCode{4, "bt470m"},
    ColorCode{5, "bt470bg"},
    ColorCode{6, "smpte170m"},
    ColorCode{7, "smpte240m"},
    ColorCode{8, "film"},
    ColorCode{9, "bt2020"},
    ColorCode{10, "smpte428"},
    ColorCode{11, "smpte431"},
    ColorCode{12, "smpte432"},
};

constexpr std::array transfer{
    ColorCode{2, ""},
    ColorCode{1, "bt709"},
    ColorCode{4, "gamma22"},
    ColorCode{5, "gamma28"},
    ColorCode{6, "smpte170m"},
    ColorCode{7, "smpte240m"},
    ColorCode{8, "linear"},
    ColorCode{11, "iec61966-2-4"},
    ColorCode{13, "iec61966-2-1"},
    ColorCode{14, "bt2020-10"},
    ColorCode{15, "bt2020-12"},
    ColorCode{16, "smpte2084"},
    ColorCode{17, "smpte428"},
    ColorCode{18, "arib-std-b67"},
};

// Code 0 is a real entry here, so a zero must not be taken for absence; code 2 means unspecified.
constexpr std::array matrix{
    ColorCode{2, ""},
    ColorCode{0, "rgb"},
    ColorCode{1, "bt709"},
    ColorCode{4, "fcc"},
    ColorCode{5, "bt470bg"},
    ColorCode{6, "smpte170m"},
    ColorCode{7, "smpte240m"},
    ColorCode{8, "ycgco"},
    ColorCode{9, "bt2020nc"},
    ColorCode{10, "bt2020c"},
};

template <typename Matches>
const ColorCode& find(ColorAspect aspect, Matches matches) {
    const std::span<const ColorCode> table = colorTable(aspect);
    const auto found = std::find_if(table.begin(), table.end(), matches);
    return found == table.end() ? table.front() : *found;
}

}  // namespace

std::span<const ColorCode> colorTable(ColorAspect aspect) {
    switch (aspect) {
        case ColorAspect::primaries: return primaries;
        case ColorAspect::transfer: return transfer;
        case ColorAspect::matrix: return matrix;
    }
    // Reached only by a value outside the enumeration; find needs a table with at least one row,
    // since it calls front() on a miss.
    return primaries;
}

// The code is compared without narrowing, so 4294967297 matches nothing instead of wrapping to 1.
// Code 9 is bt2020 among the primaries, bt2020nc among the matrices and has no row among the
// transfers.
const ColorCode& colorByCode(ColorAspect aspect, int64_t code) {
    return find(aspect, [code](const ColorCode& row) { return row.code == code; });
}

const ColorCode& colorByName(ColorAspect aspect, std::string_view name) {
    return find(aspect, [name](const ColorCode& row) { return row.name == name; });
}

std::string_view yuvMatrixForRgbPictures(std::string_view taggedMatrix) {
    if (taggedMatrix == "rgb" || taggedMatrix == "bt709") return "bt709";
    // swscale has one set of coefficients for both BT.2020 matrices: the constant
    // luminance one is not a matrix it can apply.
    if (taggedMatrix == "bt2020nc" || taggedMatrix == "bt2020c") return "bt2020nc";
    // Returns the caller's own view, unlike the literals of the other branches, so the result
    // lives only as long as that text.
    if (taggedMatrix == "fcc" || taggedMatrix == "bt470bg" || taggedMatrix == "smpte240m") return taggedMatrix;
    return "smpte170m";
}

}  // namespace tavrino::media
