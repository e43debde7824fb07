#include "stream/encode_header.h"

#include <cmath>
#include <limits>
#include <numeric>
#include <optional>

#include "base/helper_error.h"
#include "stream/stream_tag.h"

namespace tavrino {
namespace {

/// The member stored under `key`, or null when the object has none.
const Json* member(const Json& object, const char* key) {
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

/// An integer: a JSON number with an integral value in the signed 64-bit range, written
/// either as an integer or as an integral fraction such as 1920.0. Booleans are not
/// numbers here. None for anything else.
std::optional<int64_t> integerOf(const Json& value) {
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<int64_t>();
    if (value.is_number_unsigned()) {
        uint64_t number = value.get<uint64_t>();
        if (number > uint64_t{std::numeric_limits<int64_t>::max()}) return std::nullopt;
        return static_cast<int64_t>(number);
    }
    if (value.is_number_float()) {
        double number = value.get<double>();
        // 2^63 itself is out of range; every double below it converts exactly.
        constexpr double limit = 9223372036854775808.0;
        if (std::trunc(number) != number || number < -limit || number >= limit) return std::nullopt;
        return static_cast<int64_t>(number);
    }
    return std::nullopt;
}

/// An integer member (integerOf); none when absent.
std::optional<int64_t> integerMember(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (value == nullptr) return std::nullopt;
    return integerOf(*value);
}

std::string stringMember(const Json& object, const char* key, const std::string& fallback) {
    const Json* value = member(object, key);
    return value != nullptr && value->is_string() ? value->get<std::string>() : fallback;
}

// The member unless it is absent or null, which the optional records treat alike.
const Json* recordMember(const Json& object, const char* key) {
    const Json* value = member(object, key);
    return value == nullptr || value->is_null() ? nullptr : value;
}

std::optional<media::PixelAspectRatio> pixelAspectMember(const Json& object) {
    const Json* value = recordMember(object, "pixel_aspect");
    if (value == nullptr) return std::nullopt;
    std::optional<int64_t> horizontal;
    std::optional<int64_t> vertical;
    if (value->is_array() && value->size() == 2) {
        horizontal = integerOf((*value)[0]);
        vertical = integerOf((*value)[1]);
    }
    constexpr int64_t largest = std::numeric_limits<int32_t>::max();
    if (!horizontal || !vertical || *horizontal < 1 || *vertical < 1 || *horizontal > largest || *vertical > largest) {
        throw HelperError("stream header pixel_aspect must be two whole numbers from 1 to 2147483647");
    }
    const int64_t common = std::gcd(*horizontal, *vertical);
    const media::PixelAspectRatio ratio{*horizontal / common, *vertical / common};
    if (ratio.isSquare()) return std::nullopt;
    return ratio;
}

// [x, y] as numbers; none for anything else.
std::optional<media::Chromaticity> chromaticity(const Json& value) {
    if (!value.is_array() || value.size() != 2 || !value[0].is_number() || !value[1].is_number()) return std::nullopt;
    return media::Chromaticity{value[0].get<double>(), value[1].get<double>()};
}

std::optional<media::MasteringDisplayColorVolume> masteringDisplayMember(const Json& object) {
    const Json* value = recordMember(object, "mastering_display");
    if (value == nullptr) return std::nullopt;
    const auto refuse = [] {
        return HelperError(
            "stream header mastering_display must have three primaries and a white_point [x,y] with x and y from "
            "0 to 1, and a luminance [min,max] in cd/m2 with 0 <= min < max <= 429496.7295");
    };
    if (!value->is_object()) throw refuse();
    const Json* primaries = member(*value, "primaries");
    const Json* whitePoint = member(*value, "white_point");
    const Json* luminance = member(*value, "luminance");
    if (primaries == nullptr || !primaries->is_array() || primaries->size() != 3 || whitePoint == nullptr ||
        luminance == nullptr || !luminance->is_array() || luminance->size() != 2 || !(*luminance)[0].is_number() ||
        !(*luminance)[1].is_number()) {
        throw refuse();
    }
    media::MasteringDisplayColorVolume display;
    for (size_t i = 0; i < 3; ++i) {
        const auto primary = chromaticity((*primaries)[i]);
        if (!primary) throw refuse();
        display.primaries[i] = *primary;
    }
    const auto white = chromaticity(*whitePoint);
    if (!white) throw refuse();
    display.whitePoint = *white;
    display.minLuminance = (*luminance)[0].get<double>();
    display.maxLuminance = (*luminance)[1].get<double>();
    if (!media::isRepresentable(display)) throw refuse();
    return display;
}

std::optional<media::ContentLightLevel> contentLightMember(const Json& object) {
    const Json* value = recordMember(object, "content_light");
    if (value == nullptr) return std::nullopt;
    std::optional<int64_t> maxCll;
    std::optional<int64_t> maxFall;
    if (value->is_object()) {
        maxCll = integerMember(*value, "max_cll");
        maxFall = integerMember(*value, "max_fall");
    }
    if (!maxCll || !maxFall || !media::isRepresentable(media::ContentLightLevel{*maxCll, *maxFall})) {
        throw HelperError("stream header content_light must have max_cll and max_fall as whole numbers from 0 to 65535");
    }
    return media::ContentLightLevel{*maxCll, *maxFall};
}

// Read leniently, as the colour names are: headers written before encode looked at it
// carry it as decode wrote it, and a value that is no matrix is as good as none.
std::optional<media::AffineTransform> transformMember(const Json& object) {
    const Json* value = member(object, "transform");
    if (value == nullptr || !value->is_array() || value->size() != 4) return std::nullopt;
    double entries[4] = {};
    for (size_t index = 0; index < 4; ++index) {
        if (!(*value)[index].is_number()) return std::nullopt;
        entries[index] = (*value)[index].get<double>();
        if (!std::isfinite(entries[index])) return std::nullopt;
    }
    return media::AffineTransform{entries[0], entries[1], entries[2], entries[3], 0, 0};
}

}  // namespace

EncodeHeader EncodeHeader::fromJson(const Json& object) {
    if (!object.is_object()) throw HelperError("stream header is not a JSON object");
    const Json* stream = member(object, "stream");
    if (stream == nullptr || !stream->is_string() ||
        stream->get_ref<const std::string&>() != streamTag) {
        throw HelperError("unexpected stream header");
    }

    EncodeHeader header;
    std::optional<int64_t> width = integerMember(object, "width");
    std::optional<int64_t> height = integerMember(object, "height");
    if (!width || !height || *width < 1 || *height < 1) {
        throw HelperError("stream header needs width and height");
    }
    header.width = *width;
    header.height = *height;

    // The names are taken as given; what they mean for the movie is decided later.
    const Json* color = member(object, "color");
    if (color != nullptr && color->is_object()) {
        header.color.primaries = stringMember(*color, "primaries", "");
        header.color.transfer = stringMember(*color, "transfer", "");
        header.color.matrix = stringMember(*color, "matrix", "");
    }
    const Json* fullRange = member(object, "full_range");
    header.color.fullRange =
        fullRange != nullptr && fullRange->is_boolean() && fullRange->get<bool>();

    // Any layout of the frame-format table; the writer converts what its encoder cannot take.
    const std::string format = stringMember(object, "format", "nv12");
    header.layout = PixelLayout::forStream(format, header.color.fullRange);
    header.layout.checkFrameSize(header.width, header.height);

    // Every time in the stream is a count of these ticks, so zero, a negative count or
    // one that does not fit the media layer's 32-bit timescale cannot be used.
    int64_t timescale = integerMember(object, "timescale").value_or(90000);
    if (timescale < 1 || timescale > std::numeric_limits<int32_t>::max()) {
        throw HelperError("stream header timescale must be between 1 and 2147483647");
    }
    header.timescale = static_cast<int32_t>(timescale);

    const Json* fps = member(object, "fps");
    header.fps = fps != nullptr && fps->is_number() ? fps->get<double>() : 0;

    header.pixelAspect = pixelAspectMember(object);
    header.hdr.masteringDisplay = masteringDisplayMember(object);
    header.hdr.contentLightLevel = contentLightMember(object);
    header.transform = transformMember(object);
    return header;
}

namespace {

// What stopped the JSON reader, in the words of this program rather than the
// library's: where in the line, and what stood there.
std::string notJson(const std::string& line, size_t position) {
    if (position == 0 || position > line.size()) return "stream header is not JSON: the line ends before its value does";
    const auto character = static_cast<unsigned char>(line[position - 1]);
    std::string what;
    if (character >= 0x20 && character < 0x7f) {
        what = std::string("'") + static_cast<char>(character) + "'";
    } else {
        static const char digits[] = "0123456789abcdef";
        what = std::string("byte 0x") + digits[character >> 4] + digits[character & 0xf];
    }
    return "stream header is not JSON: unexpected " + what + " at byte " + std::to_string(position) + " of the line";
}

}  // namespace

Json parseHeaderLine(const std::string& line) {
    if (line.empty()) throw HelperError("no stream header was received");
    // The reader is strict: no comments, nothing after the value.
    Json value;
    try {
        value = Json::parse(line);
    } catch (const Json::parse_error& error) {
        throw HelperError(notJson(line, error.byte));
    } catch (const Json::out_of_range& error) {
        // A number past a double's range: the reader quotes the number it refused.
        const std::string text = error.what();
        const size_t open = text.find('\'');
        const size_t close = text.rfind('\'');
        const std::string number = open < close ? text.substr(open + 1, close - open - 1) : "in it";
        throw HelperError("stream header is not JSON: the number " + number + " is out of range");
    }
    if (value.is_array()) throw HelperError("stream header is not a JSON object");
    if (!value.is_object()) {
        throw HelperError("JSON parse error: the top-level value must be an object or an array");
    }
    return value;
}

}  // namespace tavrino
