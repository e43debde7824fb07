#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tavrino {

/// The words after the subcommand name: plain words, "--name value" options and the
/// flags "--no-video", "--no-audio", "--each", "--null", "--upright", "--key-frames" and
/// "--source-part".
struct Arguments {
    std::vector<std::string> positional;
    std::map<std::string, std::string> options;
    std::set<std::string> flags;

    /// Parses `tokens`; raises HelperError "missing value for --<name>" when an option
    /// other than a flag is the last token.
    static Arguments parse(const std::vector<std::string>& tokens);

    /// The option as a signed 64-bit base-10 integer, or `fallback` when absent.
    /// Raises HelperError "--<name> expects an integer" for anything else.
    int64_t intOption(const std::string& name, int64_t fallback) const;
    /// The option as a C-locale number (strtod forms), or `fallback` when absent.
    /// Raises HelperError "--<name> expects a number" for anything else.
    double doubleOption(const std::string& name, double fallback) const;

    bool hasFlag(const std::string& name) const { return flags.count(name) != 0; }
    /// The option's raw value, or null when it was not given.
    const std::string* option(const std::string& name) const {
        auto found = options.find(name);
        return found == options.end() ? nullptr : &found->second;
    }
};

}  // namespace tavrino
