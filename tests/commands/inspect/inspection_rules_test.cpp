/*
 * Calls fourCC, hevcBitDepth and rotationDegrees directly with hand-made codes, records and
 * matrices, so no movie is opened and no process is started. The code and matrix checks walk
 * tables of inputs and expected results, and a failing row prints its input. The bit depth checks
 * wrap bytes in a format description first, because that is where the function looks for them. No
 * state is shared between the tests, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "commands/inspect/asset_inspection.h"

namespace tavrino {
namespace {

using media::fourCharCode;

TEST(FourCC, TrimsHorizontalWhiteSpaceOnly) {
    struct Case {
        uint32_t code;
        std::string expected;
    };
    // The first character is the most significant byte: 0x61000062 is 'a', two NULs, 'b'. That row
    // gives std::string its length of 4, since the literal alone would end at the first NUL.
    const Case cases[] = {
        {fourCharCode("avc1"), "avc1"},
        {fourCharCode("aac "), "aac"},      // MPEG-4 AAC's trailing space goes
        {fourCharCode(" \tx "), "x"},       // tabs too, at both ends
        {fourCharCode("a b "), "a b"},      // inner space stays
        {fourCharCode("    "), ""},
        {0x61000062, std::string("a\0\0b", 4)},  // NUL is not white space
        {0x0A617663, "\navc"},              // nor is a line break
        {0x61766380, "????"},               // any byte of 0x80 or more
        {0xFF617663, "????"},
    };
    for (const Case& c : cases) EXPECT_EQ(fourCC(c.code), c.expected) << std::hex << c.code;
}

// Callers pass a named record, which is copied into the parameter, so they can change a byte and
// wrap the same record again.
media::FormatDescription withHvcC(media::Bytes record) {
    media::FormatDescription description;
    description.extensions.emplace(std::string(media::extension::sampleDescriptionExtensionAtoms),
                                   media::AtomDictionary{{"hvcC", std::move(record)}});
    return description;
}

TEST(HevcBitDepth, ReadsLumaDepthFromAWholeRecord) {
    media::Bytes record(23, 0);
    // Only the low three bits count: 0xFA is 11111 010 in binary, so 2 + 8 = 10. In the same way
    // 0xFF gives 7 + 8 = 15 and 0xF8 gives 0 + 8 = 8.
    record[17] = 0xFA;  // reserved bits set, luma depth minus 8 = 2
    EXPECT_EQ(hevcBitDepth(withHvcC(record)), 10);
    record[17] = 0xFF;
    EXPECT_EQ(hevcBitDepth(withHvcC(record)), 15);
    record[17] = 0xF8;
    EXPECT_EQ(hevcBitDepth(withHvcC(record)), 8);

    // The depth sits in byte 17, yet 18 bytes are not enough: a record needs at least 19 before it
    // is read. Both records carry the same 0x02, so only the length decides between 10 and the
    // fallback of 8.
    media::Bytes exact(19, 0);
    exact[17] = 0x02;
    EXPECT_EQ(hevcBitDepth(withHvcC(exact)), 10);
    media::Bytes oneShort(18, 0);
    oneShort[17] = 0x02;
    EXPECT_EQ(hevcBitDepth(withHvcC(oneShort)), 8);
}

// The filler byte 0x07 would read as 7 + 8 = 15, so a result of 8 shows that the bytes of a wrong
// atom, or of a value that is no dictionary, were not used.
TEST(HevcBitDepth, FallsBackToEightWithoutAUsableAtom) {
    EXPECT_EQ(hevcBitDepth(media::FormatDescription{}), 8);

    media::FormatDescription otherAtom;
    otherAtom.extensions.emplace(std::string(media::extension::sampleDescriptionExtensionAtoms),
                                 media::AtomDictionary{{"avcC", media::Bytes(30, 0x07)}});
    EXPECT_EQ(hevcBitDepth(otherAtom), 8);

    media::FormatDescription notADictionary;
    notADictionary.extensions.emplace(std::string(media::extension::sampleDescriptionExtensionAtoms),
                                      media::Bytes(30, 0x07));
    EXPECT_EQ(hevcBitDepth(notADictionary), 8);
}

TEST(RotationDegrees, TurnsAndFlips) {
    struct Case {
        double a, b, c, d;
        int64_t degrees;
        bool mirrored;
    };
    // The expected angle is that of (a, b), brought into 0 to 359: for {0, -1, 1, 0} it is -90,
    // reported as 270. A row is mirrored exactly where a*d - b*c is negative.
    const Case cases[] = {
        {1, 0, 0, 1, 0, false},
        {0, 1, -1, 0, 90, false},
        {-1, 0, 0, -1, 180, false},
        {0, -1, 1, 0, 270, false},
        {-1, 0, 0, 1, 180, true},   // horizontal flip
        {1, 0, 0, -1, 0, true},     // vertical flip: atan2(-0, -1) is -pi
        {0, 1, 1, 0, 90, true},     // transpose: atan2(-1, -0) is -pi/2
        {0, -1, -1, 0, 270, true},  // anti-transpose
        {std::cos(0.5), std::sin(0.5), -std::sin(0.5), std::cos(0.5), 29, false},  // 28.65 rounds to 29
        {2, 0, 0, 2, 0, false},     // scale alone does not turn
    };
    for (const Case& c : cases) {
        // The last two numbers are the translation. They are not zero, to show that moving a
        // picture changes neither its angle nor its mirroring.
        const Rotation rotation = rotationDegrees({c.a, c.b, c.c, c.d, 7, 9});
        EXPECT_EQ(rotation.degrees, c.degrees) << c.a << " " << c.b << " " << c.c << " " << c.d;
        EXPECT_EQ(rotation.mirrored, c.mirrored) << c.a << " " << c.b << " " << c.c << " " << c.d;
    }
}

TEST(RotationDegrees, NonFiniteMatrixCountsAsUnrotated) {
    const Rotation rotation = rotationDegrees({NAN, 0, 0, 1, 0, 0});
    EXPECT_EQ(rotation.degrees, 0);
}

}  // namespace
}  // namespace tavrino
