#include "platform/bytes/fourcc.h"

#include <gtest/gtest.h>

#include <cstring>

using platform::FourCCText;
using platform::MakeFourCC;
using platform::SameFourCCIgnoringCase;

// The stored order: the first letter is the lowest byte, so the value's bytes
// in memory on this little-endian host spell the code.
static_assert(MakeFourCC("MP42") == 0x3234504Du);
static_assert(MakeFourCC("YUY2") == 0x32595559u);

TEST(FourCC, BytesSpellTheCodeAndTextReadsThemBack) {
    const uint32_t v = MakeFourCC("MJPG");
    char bytes[4];
    std::memcpy(bytes, &v, 4);
    EXPECT_EQ(std::string(bytes, 4), "MJPG");
    EXPECT_EQ(FourCCText(v), "MJPG");
    EXPECT_EQ(FourCCText(MakeFourCC("vidc")), "vidc");
    // Bytes no log line should carry come out as '?', the length stays 4.
    EXPECT_EQ(FourCCText(0), "????");
    EXPECT_EQ(FourCCText(0x7F00'3141u), "A1??");
    EXPECT_EQ(FourCCText(uint32_t(MakeFourCC("QMR ") | 0x8000'0000u)), "QMR?");
}

TEST(FourCC, CaseIsIgnoredForLettersOnly) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    } const cases[] = {
        {"MP42", "mp42", true},   {"VIDO", "vido", true},
        {"MP42", "MP43", false},  {"MP42", "42PM", false},  // order matters
        {"@[\\]", "`{|}", false},                           // differ by the case bit, but are not letters
        {"MJPG", "MJP ", false},
    };
    for (const Case& c : cases) {
        uint32_t a = 0, b = 0;
        std::memcpy(&a, c.a, 4);
        std::memcpy(&b, c.b, 4);
        EXPECT_EQ(SameFourCCIgnoringCase(a, b), c.same) << c.a << " " << c.b;
        EXPECT_EQ(SameFourCCIgnoringCase(b, a), c.same) << c.b << " " << c.a;
    }
}
