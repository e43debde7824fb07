#include "stream/encode_header.h"

#include <cmath>
#include <limits>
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

/// An integer member: a JSON number with an integral value in the signed 64-bit range,
/// written either as an integer or as an integral fraction such as 1920.0. Booleans are
/// not numbers here. None for anything else.
std::optional<int64_t> integerMember(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (value == nullptr) return std::nullopt;
    if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<int64_t>();
    if (value->is_number_unsigned()) {
        uint64_t number = value->get<uint64_t>();
        if (number > uint64_t{std::numeric_limits<int64_t>::max()}) return std::nullopt;
        return static_cast<int64_t>(number);
    }
    if (value->is_number_float()) {
        double number = value->get<double>();
        // 2^63 itself is out of range; every double below it converts exactly.
        constexpr double limit = 9223372036854775808.0;
        if (std::trunc(number) != number || number < -limit || number >= limit) return std::nullopt;
        return static_cast<int64_t>(number);
    }
    return std::nullopt;
}

std::string stringMember(const Json& object, const char* key, const std::string& fallback) {
    const Json* value = member(object, key);
    return value != nullptr && value->is_string() ? value->get<std::string>() : fallback;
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

    header.layout =
        PixelLayout::forStream(stringMember(object, "format", "nv12"), header.color.fullRange);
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
    return header;
}

Json parseHeaderLine(const std::string& line) {
    // The reader is strict (no comments, nothing after the value) and raises its own
    // error for text that is not JSON.
    Json value = Json::parse(line);
    if (value.is_array()) throw HelperError("stream header is not a JSON object");
    if (!value.is_object()) {
        throw HelperError("JSON parse error: the top-level value must be an object or an array");
    }
    return value;
}

}  // namespace tavrino
