/*
 * Pins the exact text that jsonData produces: compact objects with sorted keys, numbers, string
 * escapes and the refusal of non-finite values. Most checks compare whole strings, so a change in
 * spacing, key order or number format shows up here.
 */
#include "base/json.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include <gtest/gtest.h>

#include "base/helper_error.h"

namespace tavrino {
namespace {

TEST(JsonWriter, SortsKeysAtEveryDepth) {
    Json value = {{"width", 1},
                  {"audio", nullptr},
                  {"stream", "s"},
                  {"color", {{"transfer", "t"}, {"primaries", "p"}, {"matrix", "m"}}},
                  {"full_range", false},
                  {"frames", 2},
                  {"_", 0},
                  {"Z", 0}};
    // In byte order Z (0x5A) comes before _ (0x5F), and _ before a (0x61), so uppercase keys lead.
    EXPECT_EQ(
        jsonData(value),
        "{\"Z\":0,\"_\":0,\"audio\":null,\"color\":{\"matrix\":\"m\",\"primaries\":\"p\","
        "\"transfer\":\"t\"},\"frames\":2,\"full_range\":false,\"stream\":\"s\",\"width\":1}");
    // Byte order: a non-ASCII key sorts after every ASCII one.
    EXPECT_EQ(jsonData({{"\xC3\xA9", 1}, {"z", 2}}), "{\"z\":2,\"\xC3\xA9\":1}");
}

TEST(JsonWriter, Scalars) {
    struct Case {
        Json value;
        std::string text;
    };
    // The lowest 64-bit integer is written as a subtraction because 9223372036854775808 does not
    // fit a long long. Whole doubles lose their fraction (30.0 gives 30), but negative zero keeps
    // its sign.
    const Case cases[] = {
        {true, "true"},
        {1, "1"},
        {false, "false"},
        {nullptr, "null"},
        {-9223372036854775807LL - 1, "-9223372036854775808"},
        {std::numeric_limits<uint64_t>::max(), "18446744073709551615"},
        {0.5, "0.5"},
        {30.0, "30"},
        {-0.0, "-0"},
        {1e300, "1e+300"},
        {Json::array({0.0, -1.0, 1.5, 1.0}), "[0,-1,1.5,1]"},
        {Json::array(), "[]"},
        {Json::object(), "{}"},
    };
    for (const Case& c : cases) EXPECT_EQ(jsonData(c.value), c.text);
}

TEST(JsonWriter, DoublesReadBackExactly) {
    // Includes the smallest subnormal and the largest finite double. Reading the text back must
    // give the identical value, not just a close one.
    for (double value : {0.1, 1.0 / 3, 29.97002997002997, 2997.0 / 125, 5e-324,
                         1.7976931348623157e308, -123456.789}) {
        std::string text = jsonData(value);
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
        EXPECT_EQ(text.find(' '), std::string::npos);
    }
}

TEST(JsonWriter, EscapesStrings) {
    EXPECT_EQ(jsonData("/tmp/a.mov"), "\"\\/tmp\\/a.mov\"");
    EXPECT_EQ(jsonData("q\"b\\"), "\"q\\\"b\\\\\"");
    EXPECT_EQ(jsonData(std::string("\b\f\n\r\t\x01\x1f\x7f", 8)),
              "\"\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\"");
    // The explicit length keeps the zero byte, where a plain C string would end.
    EXPECT_EQ(jsonData(std::string("a\0b", 3)), "\"a\\u0000b\"");
    EXPECT_EQ(jsonData("caf\xC3\xA9 \xF0\x9F\x8E\xAC"), "\"caf\xC3\xA9 \xF0\x9F\x8E\xAC\"");
    EXPECT_EQ(jsonData({{"a/b", "x"}}), "{\"a\\/b\":\"x\"}");
}

TEST(JsonWriter, BytesThatAreNotUtf8BecomeReplacementCharacters) {
    // The literal is split because b is a hex digit and would otherwise extend the \xFF escape.
    // The stray 0xFF and the cut-off lead byte 0xC3 each become one U+FFFD.
    EXPECT_EQ(jsonData("a\xFF"
                       "b\xC3"),
              "\"a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD\"");
}

TEST(JsonWriter, RefusesNonFiniteNumbers) {
    for (double value : {std::numeric_limits<double>::infinity(),
                         -std::numeric_limits<double>::infinity(), std::nan("")}) {
        Json object = {{"nested", {{"fps", value}}}};
        EXPECT_THROW(jsonData(object), HelperError);
    }
    try {
        jsonData(std::numeric_limits<double>::infinity());
    } catch (const HelperError& error) {
        EXPECT_EQ(error.description(), "cannot write the non-finite number infinity as JSON");
    }
}

TEST(JsonWriter, OrNullKeepsTheMember) {
    EXPECT_EQ(jsonData({{"audio", orNull(std::nullopt)}, {"video", false}}),
              "{\"audio\":null,\"video\":false}");
    EXPECT_EQ(jsonData({{"audio", orNull(Json{{"bits", 16}})}}), "{\"audio\":{\"bits\":16}}");
}

}  // namespace
}  // namespace tavrino
