/*
 * Turns a Json value into compact text and can print it as one line on descriptor 1. writeValue
 * walks the value depth first, appending to one string shared by the whole recursion, and leaves
 * strings and keys to writeString. printJSON writes only once the text is complete, so a value
 * that cannot be expressed throws before any byte goes out.
 */
#include "base/json.h"

#include <charconv>
#include <cmath>

#include "base/helper_error.h"
#include "base/output.h"
#include "base/utf8.h"

namespace tavrino {
namespace {

constexpr char hexDigits[] = "0123456789abcdef";

// Consumes the text from the front, one ASCII character or one UTF-8 sequence per round, so each
// branch must remove what it has handled or the loop would not end.
void writeString(std::string& out, std::string_view text) {
    out += '"';
    while (!text.empty()) {
        const char c = text.front();
        // char may be signed, so the comparisons with 0x80 and 0x20 need the unsigned value.
        const auto byte = static_cast<uint8_t>(c);
        if (byte >= 0x80) {
            // A sequence that is not UTF-8 (a path taken byte for byte from the command
            // line, say) becomes U+FFFD so that the line stays valid JSON.
            size_t length = utf8SequenceLength(text);
            if (length == 0) {
                out += "\xEF\xBF\xBD";
                // Only the offending byte is skipped and decoding resumes at the next one: the
                // bytes 41 FF 42 come out as A, U+FFFD, B.
                length = 1;
            } else {
                out.append(text.substr(0, length));
            }
            text.remove_prefix(length);
            continue;
        }
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '/':
                // JSON also allows a bare slash; the line in src/app/entry_point.cpp escapes it
                // the same way.
                out += "\\/";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out += hexDigits[byte >> 4];
                    out += hexDigits[byte & 0xF];
                } else {
                    out += c;
                }
        }
        text.remove_prefix(1);
    }
    out += '"';
}

template <typename Number>
void writeNumber(std::string& out, Number value) {
    // Without a format, to_chars gives the shortest text that reads back as the same
    // value, which is what a double must be written as.
    char buffer[64];
    // The buffer cannot run out: a 64-bit integer needs at most 20 characters and a double 24. No
    // NUL is written, so result.ptr marks the end.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void writeDouble(std::string& out, double value) {
    // JSON has no spelling for NaN or the infinities, so they are refused here.
    if (!std::isfinite(value)) {
        std::string text = std::isnan(value) ? "NaN" : (value > 0 ? "infinity" : "-infinity");
        throw HelperError("cannot write the non-finite number " + text + " as JSON");
    }
    // A whole value loses its fraction: 2.0 is written as 2.
    writeNumber(out, value);
}

void writeValue(std::string& out, const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            out += "null";
            break;
        case Json::value_t::boolean:
            out += value.get<bool>() ? "true" : "false";
            break;
        case Json::value_t::number_integer:
            writeNumber(out, value.get<int64_t>());
            break;
        // Kept apart from the signed case because values above the int64_t maximum would not
        // survive that conversion.
        case Json::value_t::number_unsigned:
            writeNumber(out, value.get<uint64_t>());
            break;
        case Json::value_t::number_float:
            writeDouble(out, value.get<double>());
            break;
        case Json::value_t::string:
            writeString(out, value.get_ref<const std::string&>());
            break;
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const Json& element : value) {
                if (!first) out += ',';
                first = false;
                writeValue(out, element);
            }
            out += ']';
            break;
        }
        case Json::value_t::object: {
            // The object's map orders keys with std::string's comparison, which compares
            // bytes as unsigned values: code-point order for UTF-8 keys.
            out += '{';
            bool first = true;
            for (const auto& [key, member] : value.items()) {
                if (!first) out += ',';
                first = false;
                // Keys get the same escaping and UTF-8 repair as string values.
                writeString(out, key);
                out += ':';
                writeValue(out, member);
            }
            out += '}';
            break;
        }
        // These two kinds have no JSON form. The partial text is dropped with jsonData's local
        // string when the exception leaves it.
        case Json::value_t::binary:
        case Json::value_t::discarded:
            throw HelperError("cannot write a " + std::string(value.type_name()) +
                              " value as JSON");
    }
}

}  // namespace

std::string jsonData(const Json& value) {
    std::string out;
    writeValue(out, value);
    return out;
}

void printJSON(const Json& value) {
    std::string line = jsonData(value);
    // Line feeds inside strings are already escaped, so this is the only one and each value takes
    // exactly one line.
    line += '\n';
    writeAll(1, line.data(), line.size());
}

Json orNull(const std::optional<Json>& value) { return value ? *value : Json(nullptr); }

}  // namespace tavrino
