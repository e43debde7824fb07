/*
 * Sorts command words into plain words, flags and options, and converts option text to numbers on
 * demand. parse keeps option values as raw text, so a malformed number goes unnoticed until
 * intOption or doubleOption asks for it and throws.
 */
#include "base/arguments.h"

#include <locale.h>
#include <stdlib.h>

#include <array>
#include <new>

#include "base/helper_error.h"
#include "base/integer_text.h"

namespace tavrino {
namespace {

// Names without their dashes. parse takes a name missing from this list for an option and consumes
// the word after it.
constexpr std::array<std::string_view, 7> knownFlags = {"no-video", "no-audio", "each",       "null",
                                                       "upright",  "key-frames", "source-part"};

bool isKnownFlag(const std::string& name) {
    for (std::string_view flag : knownFlags) {
        if (name == flag) return true;
    }
    return false;
}

/// The "C" locale, so that number conversion ignores whatever locale the process runs in.
/// Making it can only fail for want of memory.
locale_t cLocale() {
    // Made once, on the first call, and kept for the life of the process.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t{});
    if (locale == locale_t{}) throw std::bad_alloc();
    return locale;
}

// The text must not be empty, since front() needs a character; doubleOption tests for that first.
bool startsWithSpace(const std::string& text) {
    switch (text.front()) {
        case ' ':
        case '\t':
        case '\n':
        case '\v':
        case '\f':
        case '\r':
            return true;
        default:
            return false;
    }
}

}  // namespace

Arguments Arguments::parse(const std::vector<std::string>& tokens) {
    Arguments arguments;
    for (size_t index = 0; index < tokens.size(); ++index) {
        const std::string& token = tokens[index];
        if (token.rfind("--", 0) != 0) {
            arguments.positional.push_back(token);
            continue;
        }
        std::string name = token.substr(2);
        if (isKnownFlag(name)) {
            arguments.flags.insert(name);
        } else if (index + 1 == tokens.size()) {
            throw HelperError("missing value for --" + name);
        } else {
            // The next word is taken whatever it looks like, so "--start --each" stores "--each"
            // as the value of "start". When an option is repeated, the last value wins.
            arguments.options[name] = tokens[index + 1];
            ++index;
        }
    }
    return arguments;
}

int64_t Arguments::intOption(const std::string& name, int64_t fallback) const {
    const std::string* text = option(name);
    if (text == nullptr) return fallback;
    std::optional<int64_t> value = parseInteger(*text);
    if (!value) throw HelperError("--" + name + " expects an integer");
    return *value;
}

double Arguments::doubleOption(const std::string& name, double fallback) const {
    const std::string* text = option(name);
    if (text == nullptr) return fallback;
    // strtod would skip leading white space and stop at an embedded NUL; both must refuse.
    if (text->empty() || startsWithSpace(*text)) {
        throw HelperError("--" + name + " expects a number");
    }
    const char* begin = text->c_str();
    char* end = nullptr;
    double value = strtod_l(begin, &end, cLocale());
    // The number must use up the whole text: for "1.5x" the conversion stops after 3 of 4
    // characters and the value is refused.
    if (end != begin + text->size() || end == begin) {
        throw HelperError("--" + name + " expects a number");
    }
    return value;
}

}  // namespace tavrino
