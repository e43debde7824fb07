// The argument parser and its two accessors. The input is a list of NUL-separated
// tokens. Beyond "no crash", every accessor answer is checked against an independent
// reading of the same text, so a parse that accepts or refuses the wrong thing stops
// the run.

#include <locale.h>
#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/arguments.h"
#include "base/helper_error.h"

namespace {

std::vector<std::string> tokens(const uint8_t* data, size_t size) {
    std::vector<std::string> words;
    std::string word;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word += static_cast<char>(data[i]);
        }
    }
    words.push_back(word);
    return words;
}

/// A plain base-10 signed 64-bit integer, read digit by digit in 128 bits.
bool referenceInteger(const std::string& text, int64_t& value) {
    size_t at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    if (at == text.size()) return false;
    __int128 number = 0;
    for (; at < text.size(); ++at) {
        if (text[at] < '0' || text[at] > '9') return false;
        number = number * 10 + (text[at] - '0');
        if (number > (__int128{1} << 63)) return false;
    }
    if (negative) number = -number;
    if (number > INT64_MAX || number < INT64_MIN) return false;
    value = static_cast<int64_t>(number);
    return true;
}

/// The whole text as one C-locale strtod number, without leading white space.
bool referenceNumber(const std::string& text, double& value) {
    if (text.empty() || std::strchr(" \t\n\v\f\r", text.front()) != nullptr) return false;
    if (text.find('\0') != std::string::npos) return false;
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t{});
    char* end = nullptr;
    value = strtod_l(text.c_str(), &end, c);
    return end == text.c_str() + text.size();
}

bool sameNumber(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using tavrino::Arguments;
    const std::vector<std::string> words = tokens(data, size);
    Arguments arguments;
    try {
        arguments = Arguments::parse(words);
    } catch (const tavrino::HelperError& error) {
        // Only a last token that wants a value is refused.
        const std::string& last = words.back();
        if (last.rfind("--", 0) != 0 || std::strncmp(error.what(), "missing value for --", 20) != 0) {
            __builtin_trap();
        }
        return 0;
    }
    for (const auto& [name, text] : arguments.options) {
        if (name == "no-video" || name == "no-audio" || name == "upright") __builtin_trap();
        int64_t expectedInteger = 0;
        const bool integerForm = referenceInteger(text, expectedInteger);
        std::optional<int64_t> integer;
        std::string refusal;
        try {
            integer = arguments.intOption(name, 7);
        } catch (const tavrino::HelperError& error) {
            refusal = error.what();
        }
        if (integerForm ? integer != expectedInteger : (integer || refusal != "--" + name + " expects an integer")) {
            __builtin_trap();
        }

        double expectedNumber = 0;
        const bool numberForm = referenceNumber(text, expectedNumber);
        std::optional<double> number;
        refusal.clear();
        try {
            number = arguments.doubleOption(name, 0.5);
        } catch (const tavrino::HelperError& error) {
            refusal = error.what();
        }
        if (numberForm ? !number || !sameNumber(*number, expectedNumber)
                       : (number || refusal != "--" + name + " expects a number")) {
            __builtin_trap();
        }
    }
    // An absent option gives the default and never raises.
    if (arguments.option("absent") == nullptr &&
        (arguments.intOption("absent", -3) != -3 || arguments.doubleOption("absent", 2.5) != 2.5)) {
        __builtin_trap();
    }
    return 0;
}
