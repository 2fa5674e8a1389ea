#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/pixels/rgb16_rows.h"

using namespace platform::pixels;

namespace {

// Every 16-bit word (the unused top bit set and clear), converted in rows
// whose lengths leave every tail, at every start offset of a vector: the
// vector and plain forms give the same words and write nothing past the row.
TEST(Rgb16Rows, VectorFormsEqualPlainFormsForEveryWordAndTail) {
    if (!HasRgb16VectorForm()) GTEST_SKIP() << "no vector form on this CPU";
    std::vector<uint16_t> words(65536 + 40);
    for (size_t i = 0; i < words.size(); ++i) words[i] = uint16_t(i * 40503u);
    for (size_t i = 0; i < 65536; ++i) words[i] = uint16_t(i);
    for (size_t offset : {0, 1, 3})
        for (size_t count : {size_t(0), size_t(1), size_t(7), size_t(8), size_t(9), size_t(15), size_t(16),
                             size_t(17), size_t(33), size_t(65536)}) {
            const uint16_t* src = words.data() + offset;
            std::vector<uint16_t> a16(count + 4, 0xABCD), b16(count + 4, 0xABCD);
            std::vector<uint32_t> a32(count + 4, 0xABCDEF01u), b32(count + 4, 0xABCDEF01u);
            std::vector<uint32_t> aFull(count + 4, 0xABCDEF01u), bFull(count + 4, 0xABCDEF01u);
            Rgb555ToRgb565Row(src, a16.data(), count);
            plain::Rgb555ToRgb565Row(src, b16.data(), count);
            Rgb555ToXrgbRow(src, a32.data(), count);
            plain::Rgb555ToXrgbRow(src, b32.data(), count);
            Rgb555ToXrgbFullRow(src, aFull.data(), count);
            plain::Rgb555ToXrgbFullRow(src, bFull.data(), count);
            const std::string what = "offset " + std::to_string(offset) + " count " + std::to_string(count);
            EXPECT_EQ(a16, b16) << what;
            EXPECT_EQ(a32, b32) << what;
            EXPECT_EQ(aFull, bFull) << what;
        }
}

// 24-bit rows of every length up to a few vector steps, at every start
// offset, from the row's last bytes too (the vector form reads ahead within
// the row only): vector and plain forms alike, nothing written past the row.
TEST(Rgb16Rows, Bgr24VectorFormEqualsPlainFormAtEveryTail) {
    if (!HasRgb16VectorForm()) GTEST_SKIP() << "no vector form on this CPU";
    std::vector<uint8_t> bytes(3 * 200 + 8);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 97 + 13);
    for (size_t offset : {0, 1, 2, 5})
        for (size_t count = 0; count <= 40; ++count) {
            // The row ends where the buffer does, so a read past it would be caught by the sanitizers.
            std::vector<uint8_t> row(bytes.begin() + std::ptrdiff_t(offset),
                                     bytes.begin() + std::ptrdiff_t(offset + count * 3));
            std::vector<uint32_t> a(count + 4, 0xABCDEF01u), b(count + 4, 0xABCDEF01u);
            Bgr24ToXrgbRow(row.data(), a.data(), count);
            plain::Bgr24ToXrgbRow(row.data(), b.data(), count);
            EXPECT_EQ(a, b) << "offset " << offset << " count " << count;
        }
    const uint8_t px[6] = {0x01, 0x02, 0x03, 0xFF, 0x80, 0x00};
    uint32_t out[2] = {};
    plain::Bgr24ToXrgbRow(px, out, 2);
    EXPECT_EQ(out[0], 0xFF030201u);
    EXPECT_EQ(out[1], 0xFF0080FFu);
}

// The widening rules themselves, at the ends of each channel.
TEST(Rgb16Rows, PlainFormsPutEachChannelWhereItBelongs) {
    struct Case {
        uint16_t in, rgb565;
        uint32_t xrgb, full;
    } cases[] = {
        {0x0000, 0x0000, 0xFF000000u, 0xFF000000u}, {0x7FFF, 0xFFDF, 0xFFF8F8F8u, 0xFFFFFFFFu},
        {0xFFFF, 0xFFDF, 0xFFF8F8F8u, 0xFFFFFFFFu}, {0x7C00, 0xF800, 0xFFF80000u, 0xFFFF0000u},
        {0x03E0, 0x07C0, 0xFF00F800u, 0xFF00FF00u}, {0x001F, 0x001F, 0xFF0000F8u, 0xFF0000FFu},
        {0x0421, 0x0841, 0xFF080808u, 0xFF080808u}, {0x4210, 0x8410, 0xFF808080u, 0xFF848484u},
    };
    for (const Case& c : cases) {
        uint16_t q = 0;
        uint32_t x = 0, f = 0;
        Rgb555ToRgb565Row(&c.in, &q, 1);
        Rgb555ToXrgbRow(&c.in, &x, 1);
        Rgb555ToXrgbFullRow(&c.in, &f, 1);
        EXPECT_EQ(q, c.rgb565) << std::hex << c.in;
        EXPECT_EQ(x, c.xrgb) << std::hex << c.in;
        EXPECT_EQ(f, c.full) << std::hex << c.in;
    }
}

}  // namespace

// Picks of stretches up and down (the nearest-pixel walks of the tile
// sizes, and jumps wider than a vector's reach), up to the row's last word:
// the vector form picks what the plain form does and writes nothing past.
TEST(Rgb16Rows, PickRowVectorFormEqualsPlainForm) {
    if (!HasRgb16VectorForm()) GTEST_SKIP() << "no vector form on this CPU";
    struct Case {
        size_t from, to;
    };
    for (const Case& c : {Case{320, 192}, Case{320, 240}, Case{320, 640}, Case{320, 560}, Case{320, 320},
                          Case{33, 7}, Case{40, 9}, Case{17, 17}, Case{8, 3}, Case{1, 13}, Case{300, 5}}) {
        std::vector<uint32_t> src(c.from);
        for (size_t i = 0; i < src.size(); ++i) src[i] = uint32_t(i * 2654435761u);
        std::vector<int32_t> columns(c.to);
        for (size_t x = 0; x < c.to; ++x) columns[x] = int32_t((2 * x + 1) * c.from / (2 * c.to));
        std::vector<uint32_t> a(c.to + 4, 0xABCDEF01u), b(c.to + 4, 0xABCDEF01u);
        PickRow32(src.data(), src.size(), columns.data(), a.data(), c.to);
        plain::PickRow32(src.data(), src.size(), columns.data(), b.data(), c.to);
        EXPECT_EQ(a, b) << c.from << " to " << c.to;
        EXPECT_EQ(b[c.to - 1], src[size_t(columns.back())]);
    }
}
