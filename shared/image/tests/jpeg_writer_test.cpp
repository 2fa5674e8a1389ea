/*
 * Checks the JPEG writer by building packed bitmaps, writing them and decoding the files again
 * with TurboJPEG. Pictures are described in top-down coordinates throughout, so row order is dealt
 * with in the bitmap builder alone and a flipped result shows as swapped colours. The remaining
 * tests cover refused input, a path that cannot be written, and quality values beyond the range.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QTemporaryDir>
#include <turbojpeg.h>

#include "shared/image/dib_image.h"
#include "shared/image/image_log.h"
#include "shared/image/jpeg_writer.h"

namespace {

struct Bgr {
    int b, g, r;
};

// A packed DIB whose picture (top-down coordinates) is given by `at`; the
// pad bytes are filled with noise so a wrong pitch shows.
template <class F>
std::vector<uint8_t> PackedDib(int width, int height, bool bottomUp, int bits, F at) {
    // The image serves only to supply a matching header and row size; its own pixels are not used.
    CDibImage img;
    img.Create(width, height, bits, 0);
    BitmapInfoHeader h = img.Header();
    if (!bottomUp) h.height = -height;
    // At depths other than 24 the pixels keep this fill too, which is enough for bitmaps that are
    // to be refused by their header.
    std::vector<uint8_t> out(40 + img.ImageSize(), 0xA5);
    h.Write(out.data());
    const size_t pitch = img.RowSize();
    for (int y = 0; y < height; ++y) {
        // Bottom-up storage puts picture row 0 last: with height 48 it goes to memory row 47.
        uint8_t* row = out.data() + 40 + size_t(bottomUp ? height - 1 - y : y) * pitch;
        for (int x = 0; x < width && bits == 24; ++x) {
            const Bgr c = at(x, y);
            row[3 * x] = uint8_t(c.b);
            row[3 * x + 1] = uint8_t(c.g);
            row[3 * x + 2] = uint8_t(c.r);
        }
    }
    return out;
}

// Decodes top-down BGR.
std::vector<uint8_t> Decode(const std::filesystem::path& path, int* w, int* h) {
    std::ifstream f(path, std::ios::binary);
    std::vector<unsigned char> jpeg((std::istreambuf_iterator<char>(f)), {});
    tjhandle tj = tjInitDecompress();
    int sub = 0, space = 0;
    EXPECT_EQ(tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), w, h, &sub, &space), 0);
    EXPECT_EQ(sub, TJSAMP_420);
    std::vector<uint8_t> out(size_t(*w) * size_t(*h) * 3);
    // A pitch of 0 tells TurboJPEG that rows are tightly packed, matching the buffer of width x
    // height x 3.
    EXPECT_EQ(tjDecompress2(tj, jpeg.data(), jpeg.size(), out.data(), *w, 0, *h, TJPF_BGR, 0), 0);
    tjDestroy(tj);
    return out;
}

// Four different colours make a vertical flip, a mirrored row or swapped blue and red visible.
Bgr Quadrants(int x, int y, int w, int h) {
    if (y < h / 2) return x < w / 2 ? Bgr{0, 0, 255} : Bgr{0, 255, 0};  // red, green on top
    return x < w / 2 ? Bgr{255, 0, 0} : Bgr{255, 255, 255};             // blue, white below
}

}  // namespace

// Decoded back, the picture stands the right way up for both row orders,
// including an odd width whose rows carry pad bytes.
TEST(JpegWriter, OrientationAndRowPadding) {
    QTemporaryDir dir;
    // Width 64 needs no padding (192 bytes), 67 pads 201 to 204 and 322 pads 966 to 968.
    for (auto [w, h, bottomUp] :
         {std::tuple{64, 48, true}, {64, 48, false}, {67, 32, true}, {322, 16, true}}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h << (bottomUp ? " bottom-up" : " top-down"));
        const auto dib = PackedDib(w, h, bottomUp, 24, [&](int x, int y) { return Quadrants(x, y, w, h); });
        const std::filesystem::path path = dir.filePath("snap.jpg").toStdString();
        ASSERT_EQ(WriteJpegFile(path, dib, 95), 1);
        int dw = 0, dh = 0;
        const auto px = Decode(path, &dw, &dh);
        ASSERT_EQ(dw, w);
        ASSERT_EQ(dh, h);
        // Sample away from the edges of the quadrants.
        for (auto [x, y] :
             {std::pair{w / 4, h / 4}, {3 * w / 4, h / 4}, {w / 4, 3 * h / 4}, {3 * w / 4, 3 * h / 4}}) {
            const Bgr want = Quadrants(x, y, w, h);
            const uint8_t* p = px.data() + (size_t(y) * w + x) * 3;
            // JPEG is lossy, so values are compared within 12 steps rather than exactly.
            EXPECT_NEAR(p[0], want.b, 12) << x << "," << y;
            EXPECT_NEAR(p[1], want.g, 12) << x << "," << y;
            EXPECT_NEAR(p[2], want.r, 12) << x << "," << y;
        }
    }
}

TEST(JpegWriter, RefusedBitmapsWriteNoFile) {
    QTemporaryDir dir;
    const std::filesystem::path path = dir.filePath("snap.jpg").toStdString();
    auto grey = [](int, int) { return Bgr{128, 128, 128}; };
    auto dib24 = PackedDib(8, 8, true, 24, grey);
    struct Case {
        const char* name;
        std::vector<uint8_t> dib;
    };
    // One byte less than the 40 + 8 x 24 = 232 that the header calls for.
    const std::vector<uint8_t> cut(dib24.begin(), dib24.end() - 1);
    std::vector<uint8_t> zeroWidth = dib24;
    // Byte 4 is the low byte of the width; the others are already 0 for a width of 8.
    zeroWidth[4] = 0;
    const std::vector<Case> cases = {
        {"16-bit", PackedDib(8, 8, true, 16, grey)},
        {"32-bit", PackedDib(8, 8, true, 32, grey)},
        {"rows cut short", cut},
        {"header only", std::vector<uint8_t>(dib24.begin(), dib24.begin() + 20)},
        {"width 0", zeroWidth},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WriteJpegFile(path, c.dib, 70), 0);
        // The path is shared by the cases, so a file left by one would also fail those after it.
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

TEST(JpegWriter, FailedWriteIsReported) {
    QTemporaryDir dir;
    std::vector<std::string> logged;
    SetImageLog([&](std::string_view line) { logged.emplace_back(line); });
    const auto dib = PackedDib(8, 8, true, 24, [](int, int) { return Bgr{1, 2, 3}; });
    // The folders do not exist, so the bitmap is encoded but the file cannot be opened.
    const std::filesystem::path path = dir.filePath("missing/folder/snap.jpg").toStdString();
    EXPECT_EQ(WriteJpegFile(path, dib, 70), 0);
    EXPECT_FALSE(std::filesystem::exists(path));
    SetImageLog({});
    // A failure gives exactly one log line, and it names the file.
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("snap.jpg"), std::string::npos);

    // Quality out of range is clamped, not refused.
    EXPECT_EQ(WriteJpegFile(dir.filePath("q.jpg").toStdString(), dib, 0), 1);
    // 0 is raised to 1 and 1000 lowered to 100; this second call also replaces the file written by
    // the first.
    EXPECT_EQ(WriteJpegFile(dir.filePath("q.jpg").toStdString(), dib, 1000), 1);
}
