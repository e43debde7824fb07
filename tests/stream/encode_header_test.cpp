#include "stream/encode_header.h"

#include <gtest/gtest.h>

#include "base/helper_error.h"
#include "media/pixel_formats.h"

namespace tavrino {
namespace {

Json minimal() { return {{"stream", "tavrino-media/1"}, {"width", 320}, {"height", 240}}; }

Json with(Json object, const std::string& key, Json value) {
    object[key] = std::move(value);
    return object;
}

Json without(Json object, const std::string& key) {
    object.erase(key);
    return object;
}

std::string errorOf(const Json& object) {
    try {
        EncodeHeader::fromJson(object);
    } catch (const HelperError& error) {
        return error.description();
    }
    return "";
}

TEST(EncodeHeader, DefaultsForAMinimalHeader) {
    EncodeHeader header = EncodeHeader::fromJson(minimal());
    EXPECT_EQ(header.width, 320);
    EXPECT_EQ(header.height, 240);
    EXPECT_EQ(header.layout.name, "nv12");
    EXPECT_EQ(header.layout.fourCC, media::pixel_format::nv12VideoRange);
    EXPECT_EQ(header.timescale, 90000);
    EXPECT_EQ(header.color, ColorTags{});
    EXPECT_EQ(header.fps, 0);
}

TEST(EncodeHeader, AcceptsWhatDecodeWrites) {
    Json decoded = parseHeaderLine(
        "{\"audio\":null,\"codec\":\"hvc1\",\"color\":{\"matrix\":\"bt2020nc\",\"primaries\":"
        "\"bt2020\",\"transfer\":\"arib-std-b67\"},\"format\":\"p010le\",\"frames\":25,"
        "\"full_range\":true,\"hdr\":\"HLG\",\"height\":240,\"mirrored\":false,\"nominal_fps\":25,"
        "\"rotation\":0,\"stream\":\"tavrino-media\\/"
        "1\",\"timescale\":12800,\"transform\":[1,0,0,1],"
        "\"video\":true,\"width\":320}");
    EncodeHeader header = EncodeHeader::fromJson(decoded);
    EXPECT_EQ(header.layout.name, "p010le");
    EXPECT_EQ(header.layout.fourCC, media::pixel_format::p010FullRange);
    EXPECT_EQ(header.color, (ColorTags{"bt2020", "arib-std-b67", "bt2020nc", true}));
    EXPECT_EQ(header.timescale, 12800);
    EXPECT_EQ(header.fps, 0);
}

TEST(EncodeHeader, MemberKinds) {
    struct Case {
        std::string what;
        Json header;
        std::function<void(const EncodeHeader&)> check;
    };
    const Case cases[] = {
        {"integral double width", with(minimal(), "width", 1920.0),
         [](const EncodeHeader& h) { EXPECT_EQ(h.width, 1920); }},
        {"format as a number", with(minimal(), "format", 12),
         [](const EncodeHeader& h) { EXPECT_EQ(h.layout.name, "nv12"); }},
        {"full_range as a string", with(minimal(), "full_range", "true"),
         [](const EncodeHeader& h) { EXPECT_FALSE(h.color.fullRange); }},
        {"full_range as 1", with(minimal(), "full_range", 1),
         [](const EncodeHeader& h) { EXPECT_FALSE(h.color.fullRange); }},
        {"color as a string", with(minimal(), "color", "bt709"),
         [](const EncodeHeader& h) { EXPECT_EQ(h.color, ColorTags{}); }},
        {"color with transfer only",
         with(minimal(), "color", {{"transfer", "smpte2084"}, {"matrix", 9}}),
         [](const EncodeHeader& h) {
             EXPECT_EQ(h.color, (ColorTags{"", "smpte2084", ""}));
         }},
        {"timescale 1000", with(minimal(), "timescale", 1000),
         [](const EncodeHeader& h) { EXPECT_EQ(h.timescale, 1000); }},
        {"timescale as a string", with(minimal(), "timescale", "1000"),
         [](const EncodeHeader& h) { EXPECT_EQ(h.timescale, 90000); }},
        {"largest timescale", with(minimal(), "timescale", 2147483647),
         [](const EncodeHeader& h) { EXPECT_EQ(h.timescale, 2147483647); }},
        {"fps 30", with(minimal(), "fps", 30),
         [](const EncodeHeader& h) { EXPECT_EQ(h.fps, 30.0); }},
        {"fps 29.97", with(minimal(), "fps", 29.97),
         [](const EncodeHeader& h) { EXPECT_EQ(h.fps, 29.97); }},
        {"fps as a boolean", with(minimal(), "fps", true),
         [](const EncodeHeader& h) { EXPECT_EQ(h.fps, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.check(EncodeHeader::fromJson(c.header));
    }
}

TEST(EncodeHeader, Refusals) {
    const std::string noSize = "stream header needs width and height";
    const std::string badTimescale = "stream header timescale must be between 1 and 2147483647";
    struct Case {
        Json header;
        std::string message;
    };
    const Case cases[] = {
        // The tag is checked before anything else.
        {without(with(minimal(), "stream", "tavrino-media/2"), "width"),
         "unexpected stream header"},
        {without(minimal(), "stream"), "unexpected stream header"},
        {with(minimal(), "stream", 1), "unexpected stream header"},
        {with(minimal(), "width", "1920"), noSize},
        {with(minimal(), "width", 1920.5), noSize},
        {with(minimal(), "width", 0), noSize},
        {with(minimal(), "height", -1), noSize},
        {with(minimal(), "height", true), noSize},
        {with(minimal(), "width", 9223372036854775808.0), noSize},
        {with(minimal(), "width", std::numeric_limits<uint64_t>::max()), noSize},
        {without(minimal(), "height"), noSize},
        {with(minimal(), "format", "NV12"), "unsupported frame format NV12; use nv12 or p010le"},
        {with(with(minimal(), "width", 65536), "height", 65536),
         "frame size 65536x65536 is too large for the frame stream"},
        {with(with(minimal(), "width", 9223372036854775807LL), "height", 2),
         "frame size 9223372036854775807x2 is too large for the frame stream"},
        {with(minimal(), "timescale", 0), badTimescale},
        {with(minimal(), "timescale", -600), badTimescale},
        {with(minimal(), "timescale", 2147483648LL), badTimescale},
        {Json::array(), "stream header is not a JSON object"},
    };
    for (const Case& c : cases) EXPECT_EQ(errorOf(c.header), c.message) << c.header.dump();
}

TEST(EncodeHeader, ParsingTheLine) {
    EXPECT_EQ(parseHeaderLine("{\"a\":[1,2]}"), (Json{{"a", {1, 2}}}));
    try {
        parseHeaderLine("[1]");
        ADD_FAILURE();
    } catch (const HelperError& error) {
        EXPECT_EQ(error.description(), "stream header is not a JSON object");
    }
    // Text that is not JSON is the reader's own error.
    for (std::string line : {"", "{", "{\"a\":1} x", "{/*c*/}", "{\"a\":NaN}", "{'a':1}"}) {
        EXPECT_THROW(parseHeaderLine(line), Json::parse_error) << line;
    }
    // A bare scalar is not a header either, and says so like the reader would.
    for (std::string line : {"1", "\"text\"", "null", "true"}) {
        try {
            parseHeaderLine(line);
            ADD_FAILURE() << line;
        } catch (const HelperError& error) {
            EXPECT_EQ(error.description(),
                      "JSON parse error: the top-level value must be an object or an array");
        }
    }
}

}  // namespace
}  // namespace tavrino
