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

// Rows picked by column tables of shrinking, growing and uneven stretches,
// of blocks the permute reaches and blocks it does not, with the source row
// ending where its buffer does and target rows of every tail: the vector
// form gives the plain form's words, 5-5-5 widened or not, to 16 or 32
// bits, and writes nothing past the row.
TEST(Rgb16Rows, RowPickerEqualsPlainPicksForEveryStretch) {
    struct Case {
        const char* what;
        int sourceWidth, targetWidth;
        bool scattered;  // columns far apart, past the permute's reach
    } cases[] = {
        {"tile of a 320 picture", 320, 256, false}, {"whole view", 320, 1024, false},
        {"half", 640, 320, false},                  {"third", 640, 213, false},
        {"one pixel", 320, 1, false},               {"tail of 33", 70, 33, false},
        {"same size", 320, 320, false},             {"scattered", 320, 77, true},
    };
    for (const Case& c : cases) {
        std::vector<int> columns(size_t(c.targetWidth));
        for (int x = 0; x < c.targetWidth; ++x)
            columns[size_t(x)] = c.scattered ? (x * 131) % c.sourceWidth : int(int64_t(x) * c.sourceWidth / c.targetWidth);
        std::vector<uint16_t> row(size_t(c.sourceWidth));
        for (size_t i = 0; i < row.size(); ++i) row[i] = uint16_t(i * 40503u + 7);
        Rgb16RowPicker picker;
        picker.SetColumns(columns, c.sourceWidth);
        for (bool from555 : {false, true}) {
            std::vector<uint16_t> a(columns.size() + 8, 0xABCD), b(columns.size() + 8, 0xABCD);
            picker.Pick(row.data(), a.data(), from555);
            plain::PickRgb16Row(row.data(), columns.data(), b.data(), columns.size(), from555);
            EXPECT_EQ(a, b) << c.what << (from555 ? " from 5-5-5" : "");
            std::vector<uint16_t> widened(row.size());
            plain::Rgb555ToRgb565Row(row.data(), widened.data(), row.size());
            for (size_t x = 0; x < columns.size(); ++x)
                ASSERT_EQ(b[x], from555 ? widened[size_t(columns[x])] : row[size_t(columns[x])]) << c.what << " " << x;
        }
        // Widened to 32 bits on the way.
        std::vector<uint32_t> a(columns.size() + 8, 0xABCDEF01u), b(columns.size() + 8, 0xABCDEF01u);
        picker.PickXrgb(row.data(), a.data());
        plain::PickRgb555ToXrgbFullRow(row.data(), columns.data(), b.data(), columns.size());
        EXPECT_EQ(a, b) << c.what << " to 32 bits";
        std::vector<uint32_t> full(row.size());
        plain::Rgb555ToXrgbFullRow(row.data(), full.data(), row.size());
        for (size_t x = 0; x < columns.size(); ++x)
            ASSERT_EQ(b[x], full[size_t(columns[x])]) << c.what << " " << x;
    }
}

// Every RGB565 word (and as many 32-bit ones) under premultiplied pixels of
// every alpha step, in rows that leave every tail: the vector forms give
// the plain forms' words. And
// the rule's ends: opaque pixels replace the word, transparent ones keep
// it, and a half-covered one mixes by the rounded 255ths.
TEST(Rgb16Rows, BlendOverVectorFormsEqualPlainFormsAndKeepTheEnds) {
    const size_t n = 65536 + 21;
    std::vector<uint16_t> red(n), green(n), blue(n), keep(n), words(n);
    for (size_t i = 0; i < n; ++i) {
        const uint32_t alpha = uint32_t(i * 7919 % 256);
        keep[i] = uint16_t(255 - alpha);
        red[i] = uint16_t(alpha * (i % 5) / 4);
        green[i] = uint16_t(alpha * (i % 3) / 2);
        blue[i] = uint16_t(alpha * (i % 7) / 6);
        words[i] = uint16_t(i);
    }
    const PremultipliedPixels src{red.data(), green.data(), blue.data(), keep.data()};
    for (size_t count : {size_t(0), size_t(5), size_t(16), size_t(31), n}) {
        std::vector<uint16_t> a(words.begin(), words.begin() + std::ptrdiff_t(count)), b = a;
        a.push_back(0xABCD);
        b.push_back(0xABCD);
        BlendOverRgb565Row(src, a.data(), count);
        plain::BlendOverRgb565Row(src, b.data(), count);
        EXPECT_EQ(a, b) << "count " << count;
        std::vector<uint32_t> x(count + 1), y;
        for (size_t i = 0; i < count; ++i) x[i] = uint32_t(i * 2654435761u);
        x[count] = 0xABCDEF01u;
        y = x;
        BlendOverXrgbRow(src, x.data(), count);
        plain::BlendOverXrgbRow(src, y.data(), count);
        EXPECT_EQ(x, y) << "32-bit, count " << count;
    }
    struct Case {
        uint16_t red, green, blue, keep, under, want;
    } cases[] = {
        {255, 255, 255, 0, 0x1234, 0xFFFF},   // opaque white
        {0, 0, 0, 255, 0x1234, 0x1234},       // transparent
        {128, 128, 128, 127, 0x0000, 0x8410},  // grey at half over black
        {0, 0, 0, 127, 0xFFFF, 0x7BEF},        // black at half over white: 255 * 127 / 255
    };
    for (const Case& c : cases) {
        const PremultipliedPixels one{&c.red, &c.green, &c.blue, &c.keep};
        uint16_t got = c.under;
        plain::BlendOverRgb565Row(one, &got, 1);
        EXPECT_EQ(got, c.want) << std::hex << c.under;
    }
    // Over 32-bit words the channels keep their low bits, and alpha is set.
    const uint16_t half = 127, none = 0, grey = 128;
    uint32_t word = 0x00FFFFFFu;
    plain::BlendOverXrgbRow({&none, &none, &none, &half}, &word, 1);
    EXPECT_EQ(word, 0xFF7F7F7Fu);
    word = 0x12345678u;
    plain::BlendOverXrgbRow({&grey, &grey, &grey, &none}, &word, 1);
    EXPECT_EQ(word, 0xFF808080u);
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
