/*
 * Checks how a JSON stream header becomes an EncodeHeader, and which text says why one is refused.
 * Most tests start from a small valid header and change a member or two through copying helpers,
 * so a result can be traced to that change. Accepted headers are compared field by field, refused
 * ones by their whole message, which makes the wording part of what is tested. The step before it,
 * parsing the raw line into a JSON object, has its own test at the end, with its own refusals.
 */
#include "stream/encode_header.h"

#include <gtest/gtest.h>

#include "base/helper_error.h"
#include "media/pixel_formats.h"

namespace tavrino {
namespace {

// The smallest header that is accepted: the tag and the two sizes. Everything else the tests see
// in a parsed header is a default or was added by the test itself.
Json minimal() { return {{"stream", "tavrino-media/1"}, {"width", 320}, {"height", 240}}; }

// Takes the object by value and returns the changed copy, so calls can be nested to change several
// members. An existing member is replaced, a missing one is added.
Json with(Json object, const std::string& key, Json value) {
    object[key] = std::move(value);
    return object;
}

// Erasing a key that is not there does nothing, so a misspelt key would quietly leave the header
// valid and the case would then fail on its message.
Json without(Json object, const std::string& key) {
    object.erase(key);
    return object;
}

// An accepted header gives an empty string, which matches none of the expected messages, so a
// missing refusal fails its case. Exceptions of another type are not caught here and fail the
// test.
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
    // The same layout name has a video-range and a full-range pixel format; without a full_range
    // member the video-range one is chosen.
    EXPECT_EQ(header.layout.fourCC, media::pixel_format::nv12VideoRange);
    EXPECT_EQ(header.timescale, 90000);
    EXPECT_EQ(header.color, ColorTags{});
    EXPECT_EQ(header.fps, 0);
}

TEST(EncodeHeader, AcceptsWhatDecodeWrites) {
    // The tag is written with an escaped slash, which JSON reads as a plain one, so it must still
    // match. The line also carries members such as audio, codec and rotation that must not get in
    // the way.
    Json decoded = parseHeaderLine(
        "{\"audio\":null,\"codec\":\"hvc1\",\"color\":{\"matrix\":\"bt2020nc\",\"primaries\":"
        "\"bt2020\",\"transfer\":\"arib-std-b67\"},\"format\":\"p010le\",\"frames\":25,"
        "\"full_range\":true,\"hdr\":\"HLG\",\"height\":240,\"mirrored\":false,\"nominal_fps\":25,"
        "\"rotation\":0,\"stream\":\"tavrino-media\\/"
        "1\",\"timescale\":12800,\"transform\":[1,0,0,1],"
        "\"video\":true,\"width\":320}");
    EncodeHeader header = EncodeHeader::fromJson(decoded);
    EXPECT_EQ(header.layout.name, "p010le");
    // p010le together with full_range true selects the full-range pixel format, and the same flag
    // also ends up in the colour tags below.
    EXPECT_EQ(header.layout.fourCC, media::pixel_format::p010FullRange);
    EXPECT_EQ(header.color, (ColorTags{"bt2020", "arib-std-b67", "bt2020nc", true}));
    EXPECT_EQ(header.timescale, 12800);
    // The line has nominal_fps 25 but no fps, and the two are not interchangeable: fps keeps its
    // default of 0.
    EXPECT_EQ(header.fps, 0);
}

// An optional member of the wrong JSON kind is treated as if it were absent and gives the default,
// not an error. Numbers are judged by value, so 1920.0 is a valid width.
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
             // The members of color are read one by one: the numeric matrix is dropped while the
             // transfer beside it is kept.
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
    // One message covers every way a size can be unusable: missing, not a number, fractional,
    // zero, negative or beyond the 64-bit signed range.
    const std::string noSize = "stream header needs width and height";
    const std::string badTimescale = "stream header timescale must be between 1 and 2147483647";
    struct Case {
        Json header;
        std::string message;
    };
    // Several cases sit just past a limit. 9223372036854775808.0 is 2^63, one more than int64_t
    // holds, so it is no size at all. 2^63 - 1 is a readable width, but times a height of 2 it
    // would overflow, and it must be reported as too large. 65536x65536 is 2^32 pixels, which fits
    // 64 bits and is refused all the same. Format names are case-sensitive, and a timescale of
    // 2147483648 is one above the largest int32_t.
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
        {with(minimal(), "format", "NV12"), "unsupported frame format NV12; use nv12, p010le, rgb24, bgr24, rgba, bgra, rgb48le, gray, "
         "yuv420p, yuv422p, yuv444p, yuv420p10le, yuv422p10le, yuv444p10le, gbrpf32le"},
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

// The two HDR10 records as decode writes them for a typical P3-D65 1000-nit master.
Json masteringDisplay() {
    // Luminance is given as minimum, then maximum.
    return Json::parse(R"({"primaries":[[0.68,0.32],[0.265,0.69],[0.15,0.06]],"white_point":[0.3127,0.329],)"
                       R"("luminance":[0.005,1000]})");
}
Json contentLight() { return {{"max_cll", 1000}, {"max_fall", 400}}; }

TEST(EncodeHeader, PictureRecordsAreReadWhenPresent) {
    Json object = minimal();
    object["pixel_aspect"] = Json::array({32, 22});
    object["mastering_display"] = masteringDisplay();
    object["content_light"] = contentLight();
    const EncodeHeader header = EncodeHeader::fromJson(object);
    // 32:22 divided by its common factor 2 gives 16:11.
    EXPECT_EQ(header.pixelAspect, (media::PixelAspectRatio{16, 11}));  // in lowest terms
    // Stops the test here when the record is missing, because the next line dereferences the
    // optional.
    ASSERT_TRUE(header.hdr.masteringDisplay);
    const media::MasteringDisplayColorVolume& display = *header.hdr.masteringDisplay;
    EXPECT_EQ(display.primaries[0], (media::Chromaticity{0.68, 0.32}));
    EXPECT_EQ(display.primaries[1], (media::Chromaticity{0.265, 0.69}));
    EXPECT_EQ(display.primaries[2], (media::Chromaticity{0.15, 0.06}));
    EXPECT_EQ(display.whitePoint, (media::Chromaticity{0.3127, 0.329}));
    EXPECT_EQ(display.minLuminance, 0.005);
    EXPECT_EQ(display.maxLuminance, 1000);
    EXPECT_EQ(header.hdr.contentLightLevel, (media::ContentLightLevel{1000, 400}));

    // Absent, null and square all mean nothing to write.
    for (const Json& aspect : {Json(), Json::array({1, 1}), Json::array({7.0, 7})}) {
        // The first aspect is an explicit null stored under the key. 7.0:7 shows both that a
        // whole-valued double counts as a whole number and that the square check works on the
        // ratio, not on the literal pair 1:1.
        const EncodeHeader plain = EncodeHeader::fromJson(with(minimal(), "pixel_aspect", aspect));
        EXPECT_FALSE(plain.pixelAspect) << aspect;
    }
    const EncodeHeader nulls = EncodeHeader::fromJson(with(with(minimal(), "mastering_display", nullptr), "content_light", nullptr));
    EXPECT_EQ(nulls.hdr, media::HdrMetadata{});
}

// Unlike a wrongly typed format or timescale, a malformed picture record is never ignored: the
// header is refused, with one message per record that states its whole rule.
TEST(EncodeHeader, BadPictureRecordsAreRefusedByName) {
    const std::string aspect = "stream header pixel_aspect must be two whole numbers from 1 to 2147483647";
    const std::string display =
        "stream header mastering_display must have three primaries and a white_point [x,y] with x and y from 0 to 1, "
        "and a luminance [min,max] in cd/m2 with 0 <= min < max <= 429496.7295";
    const std::string light = "stream header content_light must have max_cll and max_fall as whole numbers from 0 to 65535";
    // Changes one member of an otherwise valid record, so only that member can cause the refusal.
    const auto displayWith = [](const std::string& key, Json value) { return with(masteringDisplay(), key, value); };
    struct Case {
        std::string key;
        Json value;
        std::string message;
    };
    // The limits are probed from just outside: 2^31 for an aspect term, 65536 for a light level.
    // The 1 is widened to int64_t before the shift so that 2^31 stays positive. Luminance [1000,
    // 0.005] has both values in range but in the wrong order, and a boolean does not pass as a
    // number.
    const std::vector<Case> cases = {
        {"pixel_aspect", Json::array({16, 0}), aspect},
        {"pixel_aspect", Json::array({-16, 11}), aspect},
        {"pixel_aspect", Json::array({16, 11, 1}), aspect},
        {"pixel_aspect", Json::array({16.5, 11}), aspect},
        {"pixel_aspect", Json::array({int64_t{1} << 31, 1}), aspect},
        {"pixel_aspect", "16:11", aspect},
        {"pixel_aspect", Json::object(), aspect},
        {"mastering_display", "P3", display},
        {"mastering_display", Json::object(), display},
        {"mastering_display", without(masteringDisplay(), "white_point"), display},
        {"mastering_display", displayWith("primaries", Json::array({{0.68, 0.32}, {0.265, 0.69}})), display},
        {"mastering_display", displayWith("primaries", Json::array({{0.68, 0.32}, {0.265, 0.69}, {0.15, 1.2}})),
         display},
        {"mastering_display", displayWith("white_point", Json::array({-0.1, 0.3})), display},
        {"mastering_display", displayWith("white_point", Json::array({"0.3127", 0.329})), display},
        {"mastering_display", displayWith("luminance", Json::array({1000, 0.005})), display},
        {"mastering_display", displayWith("luminance", Json::array({-1, 1000})), display},
        {"mastering_display", displayWith("luminance", Json::array({0.005, 500000})), display},
        {"mastering_display", displayWith("luminance", Json::array({0.005})), display},
        {"content_light", Json::array({1000, 400}), light},
        {"content_light", without(contentLight(), "max_fall"), light},
        {"content_light", with(contentLight(), "max_cll", 65536), light},
        {"content_light", with(contentLight(), "max_fall", -1), light},
        {"content_light", with(contentLight(), "max_cll", 999.5), light},
        {"content_light", with(contentLight(), "max_cll", true), light},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key + " " + c.value.dump());
        EXPECT_EQ(errorOf(with(minimal(), c.key, c.value)), c.message);
    }
}

TEST(EncodeHeader, ParsingTheLine) {
    // In the expected value the outer braces become an object because their one element is a pair
    // starting with a string, while {1, 2} becomes an array.
    EXPECT_EQ(parseHeaderLine("{\"a\":[1,2]}"), (Json{{"a", {1, 2}}}));
    try {
        parseHeaderLine("[1]");
        // Reached only when nothing was thrown; without it, an accepted array would pass
        // unnoticed.
        ADD_FAILURE();
    } catch (const HelperError& error) {
        EXPECT_EQ(error.description(), "stream header is not a JSON object");
    }
    // Text that is not JSON says what stopped the reading, and where, in plain words.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"", "no stream header was received"},
        {"{", "stream header is not JSON: the line ends before its value does"},
        {"{\"a\":1} x", "stream header is not JSON: unexpected 'x' at byte 9 of the line"},
        {"{/*c*/}", "stream header is not JSON: unexpected '/' at byte 2 of the line"},
        {"{\"a\":NaN}", "stream header is not JSON: unexpected 'N' at byte 6 of the line"},
        {"{'a':1}", "stream header is not JSON: unexpected ''' at byte 2 of the line"},
        {"{\"a\x01\":1}", "stream header is not JSON: unexpected byte 0x01 at byte 4 of the line"},
    };
    // Byte positions count from 1: in {"a":1} x the stray x is the ninth byte. A control character
    // is shown as its hexadecimal value instead of being copied into the message.
    for (const auto& [line, message] : refused) {
        try {
            parseHeaderLine(line);
            ADD_FAILURE() << line;
        } catch (const HelperError& error) {
            EXPECT_EQ(error.description(), message) << line;
        }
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
