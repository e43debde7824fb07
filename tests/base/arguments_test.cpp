/*
 * Pins down how command-line tokens are sorted into words, options and flags, and how option texts
 * become numbers. Each test hands a token list to `Arguments::parse` and then looks at the three
 * containers or asks a typed accessor for a value. Refusals arrive as HelperError, either from
 * `parse` when a value is missing or from `intOption` and `doubleOption` when the text is not a
 * number. The number tests are tables, so a new form needs only a new row.
 */
#include "base/arguments.h"

#include <clocale>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "base/helper_error.h"

namespace tavrino {
namespace {

// Gives the message of the refusal, or an empty string when the tokens parse, so one comparison
// covers both outcomes.
std::string parseError(const std::vector<std::string>& tokens) {
    try {
        Arguments::parse(tokens);
    } catch (const HelperError& error) {
        return error.description();
    }
    return "";
}

TEST(Arguments, SortsTokensIntoWordsOptionsAndFlags) {
    Arguments arguments = Arguments::parse({"in.mov", "--format", "p010le", "--no-audio", "extra"});
    EXPECT_EQ(arguments.positional, (std::vector<std::string>{"in.mov", "extra"}));
    EXPECT_EQ(arguments.options, (std::map<std::string, std::string>{{"format", "p010le"}}));
    EXPECT_EQ(arguments.flags, (std::set<std::string>{"no-audio"}));
    EXPECT_TRUE(arguments.hasFlag("no-audio"));
    EXPECT_FALSE(arguments.hasFlag("no-video"));
    // ASSERT ends the test on a null pointer, which the next line would otherwise dereference.
    ASSERT_NE(arguments.option("format"), nullptr);
    EXPECT_EQ(*arguments.option("format"), "p010le");
    // The flag is kept under its full name: `--no-audio` does not create an option called "audio".
    EXPECT_EQ(arguments.option("audio"), nullptr);
}

TEST(Arguments, EdgeFormsOfTokens) {
    // Flags form a set, so a repeated one collapses into a single entry and is no error.
    Arguments repeatedFlag = Arguments::parse({"--no-video", "--no-video"});
    EXPECT_EQ(repeatedFlag.flags, (std::set<std::string>{"no-video"}));
    EXPECT_TRUE(repeatedFlag.options.empty());

    // Only the two exact names are flags.
    Arguments notAFlag = Arguments::parse({"--no-videos", "3", "--No-Audio", "x"});
    EXPECT_TRUE(notAFlag.flags.empty());
    EXPECT_EQ(notAFlag.options,
              (std::map<std::string, std::string>{{"no-videos", "3"}, {"No-Audio", "x"}}));

    // The batch flags take no value: the word after them stays a word.
    Arguments batchFlags = Arguments::parse({"--each", "--null", "list"});
    EXPECT_EQ(batchFlags.flags, (std::set<std::string>{"each", "null"}));
    EXPECT_EQ(batchFlags.positional, (std::vector<std::string>{"list"}));

    // The token after an option is its value even when it starts with two dashes, which leaves
    // "hevc" as a word.
    Arguments valueLooksLikeOption = Arguments::parse({"--output", "--codec", "hevc"});
    EXPECT_EQ(valueLooksLikeOption.options,
              (std::map<std::string, std::string>{{"output", "--codec"}}));
    EXPECT_EQ(valueLooksLikeOption.positional, (std::vector<std::string>{"hevc"}));

    // A bare "--" is an option with an empty name and does not end the options. An empty token
    // still counts as a value.
    Arguments emptyName = Arguments::parse({"--", "x", "--empty", ""});
    EXPECT_EQ(emptyName.options, (std::map<std::string, std::string>{{"", "x"}, {"empty", ""}}));

    // One dash does not make an option, and "=" does not split a token: "--y=2" is the option
    // "y=2", and its value is the next token.
    Arguments plainWords = Arguments::parse({"-x", "x=1", "--y=2", "z"});
    EXPECT_EQ(plainWords.positional, (std::vector<std::string>{"-x", "x=1"}));
    EXPECT_EQ(plainWords.options, (std::map<std::string, std::string>{{"y=2", "z"}}));

    // The last occurrence wins: 180 replaces 90.
    EXPECT_EQ(Arguments::parse({"--rotation", "90", "--rotation", "180"}).intOption("rotation", 0),
              180);
    EXPECT_TRUE(Arguments::parse({}).positional.empty());
}

TEST(Arguments, OptionWithoutValueIsRefused) {
    EXPECT_EQ(parseError({"--x"}), "missing value for --x");
    EXPECT_EQ(parseError({"file", "--"}), "missing value for --");
    EXPECT_EQ(parseError({"--a", "1", "--max-frames"}), "missing value for --max-frames");
    // A flag may come last because it needs no value.
    EXPECT_EQ(parseError({"--no-audio"}), "");
}

TEST(Arguments, IntegerForms) {
    struct Case {
        std::string text;
        std::optional<int64_t> expected;  // none: refused
    };
    // The rows on either side of the int64_t limits show that overflow is refused, not clamped or
    // wrapped. Leading zeros stay decimal, and the whole text has to be digits after at most one
    // sign.
    const Case cases[] = {
        {"7", 7},
        {"+7", 7},
        {"007", 7},
        {"-0", 0},
        {"-42", -42},
        {"9223372036854775807", std::numeric_limits<int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"", std::nullopt},
        {" 7", std::nullopt},
        {"7 ", std::nullopt},
        {"1e3", std::nullopt},
        {"0x10", std::nullopt},
        {"1_000", std::nullopt},
        {"+-7", std::nullopt},
        {"--7", std::nullopt},
        {"7.0", std::nullopt},
    };
    for (const Case& c : cases) {
        Arguments arguments = Arguments::parse({"--n", c.text});
        if (c.expected) {
            // No row expects 99, so an accessor that quietly fell back to the default would be
            // caught.
            EXPECT_EQ(arguments.intOption("n", 99), *c.expected) << '"' << c.text << '"';
        } else {
            try {
                arguments.intOption("n", 99);
                // Records the failure without leaving the loop, so the remaining rows still run.
                ADD_FAILURE() << '"' << c.text << "\" was accepted";
            } catch (const HelperError& error) {
                EXPECT_EQ(error.description(), "--n expects an integer");
            }
        }
    }
    EXPECT_EQ(Arguments::parse({}).intOption("max-frames", 5), 5);
}

// Kept apart from the tests so that the same table runs under the default locale and under one
// with a decimal comma.
void expectDoubleForms() {
    struct Case {
        std::string text;
        std::optional<double> expected;  // none: refused
    };
    // Hexadecimal is accepted here, unlike in `intOption`: "0x1p-2" is 1 * 2^-2 = 0.25. "0.5x" and
    // "0x" are refused although they begin with a readable number, because the whole text must be
    // used up.
    const Case cases[] = {
        {"0.5", 0.5},
        {"5.", 5.0},
        {".5", 0.5},
        {"+3", 3.0},
        {"-2.25", -2.25},
        {"1e-3", 1e-3},
        {"0x1p-2", 0.25},
        {"0X10", 16.0},
        {"inf", std::numeric_limits<double>::infinity()},
        {"", std::nullopt},
        {" 0.5", std::nullopt},
        {"\t1", std::nullopt},
        {"0.5 ", std::nullopt},
        {"1,5", std::nullopt},
        {"0.5x", std::nullopt},
        {".", std::nullopt},
        {"0x", std::nullopt},
        {"e3", std::nullopt},
    };
    for (const Case& c : cases) {
        Arguments arguments = Arguments::parse({"--quality", c.text});
        if (c.expected) {
            EXPECT_EQ(arguments.doubleOption("quality", 0.7), *c.expected) << '"' << c.text << '"';
        } else {
            try {
                arguments.doubleOption("quality", 0.7);
                ADD_FAILURE() << '"' << c.text << "\" was accepted";
            } catch (const HelperError& error) {
                EXPECT_EQ(error.description(), "--quality expects a number");
            }
        }
    }
    // NaN is unequal to itself, so EXPECT_EQ could not check it.
    EXPECT_TRUE(std::isnan(Arguments::parse({"--q", "nan"}).doubleOption("q", 0)));
    EXPECT_EQ(Arguments::parse({}).doubleOption("quality", 0.7), 0.7);
}

TEST(Arguments, NumberForms) { expectDoubleForms(); }

TEST(Arguments, NumberFormsIgnoreTheProcessLocale) {
    // A locale with a decimal comma must not change what "0.5" means.
    const char* german = std::setlocale(LC_ALL, "de_DE.UTF-8");
    if (german == nullptr) german = std::setlocale(LC_ALL, "fr_FR.UTF-8");
    // A failed setlocale leaves the locale as it was, so there is nothing to put back before
    // skipping.
    if (german == nullptr) GTEST_SKIP() << "no locale with a decimal comma is installed";
    expectDoubleForms();
    // The locale belongs to the whole process; without this, later tests would run with the
    // decimal comma.
    std::setlocale(LC_ALL, "C");
}

}  // namespace
}  // namespace tavrino
