/*
 * Checks CDibImage from creation through saving, loading, adopting buffers and conversion to
 * QImage. Most cases start from one small mask image, save it to a string, alter bytes at known
 * offsets and load it again, comparing the error code and the pixels kept in memory. A replaced
 * global operator new records the largest request while a flag is set, which lets one test bound
 * what a load allocates. Tests that install a log sink remove it again, since the sink is shared
 * by the whole program.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <QColor>
#include <QTemporaryDir>

#include "shared/image/dib_image.h"
#include "shared/image/image_log.h"

// The largest single allocation while counting, to show that a header's
// claim is weighed against the file before anything is sized by it.
static std::atomic<bool> g_countNew{false};
static std::atomic<size_t> g_largestNew{0};

// Replaces the allocator for the whole test program, so allocations made inside the image code and
// the standard library are seen as well. Recording is off unless a test sets the flag.
void* operator new(size_t n) {
    if (g_countNew.load(std::memory_order_relaxed) && n > g_largestNew.load(std::memory_order_relaxed))
        g_largestNew.store(n, std::memory_order_relaxed);
    // malloc(0) may return null, which would look like exhaustion here, so a zero request asks for
    // one byte.
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// Memory from the replaced operator new comes from malloc, so both delete forms must give it back
// with free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

// Stores the value low byte first, as bitmap headers do, whatever the byte order of the machine.
// The four bytes must already exist in the string.
void Put32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + size_t(i)] = char(v >> (8 * i));
}

void Put16(std::string& s, size_t at, uint16_t v) {
    s[at] = char(v);
    s[at + 1] = char(v >> 8);
}

// The motion mask: 20 x 15 cells, 8 bits, two colours.
void MakeMask(CDibImage& mask) {
    ASSERT_EQ(mask.Create(20, 15, 8, 2), 1);
    mask.SetPaletteColor(1, GdiRgb(255, 0, 0));
    // A 20-pixel row needs no padding, so the 300 bytes are exactly the cells; every third one,
    // starting with the first, gets colour 1.
    for (size_t i = 0; i < mask.ImageSize(); ++i) mask.Bits()[i] = uint8_t(i % 3 == 0);
}

std::string Saved(const CDibImage& img) {
    std::ostringstream out;
    EXPECT_EQ(img.SaveFile(out), 1);
    return out.str();
}

// Each call wraps the bytes in a fresh stream, so reading starts at offset 0.
int Load(CDibImage& img, const std::string& bytes, DibError* error, const DibShape* shape = nullptr) {
    std::istringstream in(bytes);
    return img.LoadFile(in, error, shape);
}

}  // namespace

TEST(DibImage, CreateSizesAndPalettes) {
    struct Case {
        int w, h, bits, used;
        int palette;
        size_t row, image;
    };
    // Row sizes round up to 4 bytes: 21 pixels of 4 bits are 84 bits, hence 11 bytes, padded to
    // 12. At 24 bits, 322 pixels take 966 bytes, padded to 968, and two rows make 1936.
    const Case cases[] = {
        {20, 15, 8, 2, 2, 20, 300},     // motion mask
        {20, 15, 1, 0, 2, 4, 60},       // 1-bit, full palette
        {21, 2, 4, 0, 16, 12, 24},      // 4-bit rows padded
        {20, 15, 16, 0, 0, 40, 600},    // 16-bit gets no palette
        {322, 2, 24, 0, 0, 968, 1936},  // 24-bit rows padded to 4
        {3, 3, 32, 0, 0, 12, 36},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << "x" << c.bits);
        CDibImage img;
        ASSERT_EQ(img.Create(c.w, c.h, c.bits, c.used), 1);
        EXPECT_EQ(img.PaletteSize(), c.palette);
        EXPECT_EQ(img.RowSize(), c.row);
        EXPECT_EQ(img.ImageSize(), c.image);
        const BitmapInfoHeader& h = img.Header();
        EXPECT_EQ(h.size, 40u);
        EXPECT_EQ(h.planes, 1);
        EXPECT_EQ(h.compression, 0u);
        EXPECT_EQ(h.sizeImage, c.image);
        EXPECT_EQ(h.xPelsPerMeter, 10000);
        EXPECT_EQ(h.clrUsed, uint32_t(c.palette));
        EXPECT_EQ(h.clrImportant, uint32_t(c.palette));
        // File header, info header, four bytes per palette entry, then rows: the mask comes to 14
        // + 40 + 8 + 300 = 362.
        EXPECT_EQ(Saved(img).size(), 14 + 40 + 4 * size_t(c.palette) + c.image);
    }
    CDibImage img;
    // Refused in turn: no width, an unknown depth, and more colours than the depth can index (256
    // for 8 bits, 2 for 1 bit). The image stays empty throughout.
    EXPECT_EQ(img.Create(0, 15, 8, 2), 0);
    EXPECT_EQ(img.Create(20, 15, 7, 0), 0);
    EXPECT_EQ(img.Create(20, 15, 8, 257), 0);
    EXPECT_EQ(img.Create(20, 15, 1, 3), 0);
    EXPECT_TRUE(img.IsEmpty());
}

TEST(DibImage, PaletteColoursInGdiOrder) {
    CDibImage img;
    img.Create(4, 4, 8, 2);
    uint32_t c = 1;
    ASSERT_EQ(img.SetPaletteColor(1, GdiRgb(0x11, 0x22, 0x33)), 1);
    ASSERT_EQ(img.GetPaletteColor(1, &c), 1);
    // The returned value holds red in the low byte and blue in the third, the reverse of the order
    // stored in the palette bytes checked below.
    EXPECT_EQ(c, 0x332211u);
    const std::vector<uint8_t> header = img.HeaderBytes();
    // 40 header bytes plus two entries of 4; entry 1 therefore starts at byte 44.
    ASSERT_EQ(header.size(), 48u);
    EXPECT_EQ(header[44], 0x33);  // blue first
    EXPECT_EQ(header[46], 0x11);
    // Two colours leave 0 and 1 as the valid indices, so 2 and -1 are both refused.
    EXPECT_EQ(img.GetPaletteColor(2, &c), 0);
    EXPECT_EQ(img.SetPaletteColor(-1, 0), 0);

    CDibImage rgb;
    rgb.Create(4, 4, 24, 0);
    for (int i : {0, 1, 255}) EXPECT_EQ(rgb.GetPaletteColor(i, &c), 0);
}

TEST(DibImage, SavedFileLoadsBackIdentical) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::filesystem::path path = dir.filePath("mask.bmp").toStdString();
    CDibImage mask;
    MakeMask(mask);
    ASSERT_EQ(mask.SavePath(path), 1);
    EXPECT_EQ(std::filesystem::file_size(path), 362u);

    std::ifstream f(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), {});
    EXPECT_EQ(bytes.substr(0, 2), "BM");
    // The file size field is little-endian; 362 fits in its two low bytes (0x6A, 0x01).
    EXPECT_EQ(uint8_t(bytes[2]) | (uint8_t(bytes[3]) << 8), 362);
    EXPECT_EQ(uint8_t(bytes[10]), 62);  // pixels right after header and palette

    CDibImage back;
    // Starts from a value other than None, so the check below proves that a successful load resets
    // it.
    DibError error = DibError::Write;
    ASSERT_EQ(back.LoadPath(path, &error), 1);
    EXPECT_EQ(error, DibError::None);
    EXPECT_EQ(back.HeaderBytes(), mask.HeaderBytes());
    ASSERT_EQ(back.ImageSize(), mask.ImageSize());
    EXPECT_EQ(std::memcmp(back.Bits(), mask.Bits(), mask.ImageSize()), 0);

    // A mask must be 20 x 15 x 8; anything else is refused.
    const DibShape maskShape{20, 15, 8};
    EXPECT_EQ(back.LoadPath(path, &error, &maskShape), 1);
    CDibImage wide;
    wide.Create(21, 15, 8, 2);
    ASSERT_EQ(wide.SavePath(path), 1);
    EXPECT_EQ(back.LoadPath(path, &error, &maskShape), 0);
    EXPECT_EQ(error, DibError::WrongShape);
    // The refused 21-wide file must leave the image loaded before it in place.
    EXPECT_EQ(back.Width(), 20);
}

TEST(DibImage, OpenAndWriteFailuresAreReported) {
    QTemporaryDir dir;
    CDibImage img;
    DibError error = DibError::None;
    EXPECT_EQ(img.LoadPath(dir.filePath("missing.bmp").toStdString(), &error), 0);
    EXPECT_EQ(error, DibError::Open);
    EXPECT_EQ(img.SavePath(dir.filePath("x.bmp").toStdString(), &error), 0);  // nothing to save
    img.Create(2, 2, 24, 0);
    EXPECT_EQ(img.SavePath(dir.filePath("no/such/folder/x.bmp").toStdString(), &error), 0);
    EXPECT_EQ(error, DibError::Open);
}

// Each damaged file is refused with its reason and the image keeps what it
// held before.
TEST(DibImage, MalformedFilesAreRefusedAndNothingIsLost) {
    CDibImage mask;
    MakeMask(mask);
    const std::string good = Saved(mask);
    // Offsets: file header 0-13, info header 14-53, palette 54-61, rows 62-.
    struct Case {
        const char* name;
        std::function<void(std::string&)> damage;
        DibError want;
    };
    // Fields hit by the edits: 10 pixel offset, 14 info header size, 18 width, 22 height, 26
    // planes, 28 depth, 30 compression, 46 colours used. Damage that changes the depth or size
    // also changes how many bytes the rows would need, so the expected error shows which check
    // comes first.
    const std::vector<Case> cases = {
        {"not BM", [](std::string& s) { s[0] = 'X'; }, DibError::NotBitmap},
        {"cut in info header", [](std::string& s) { s.resize(30); }, DibError::NotBitmap},
        {"empty", [](std::string& s) { s.clear(); }, DibError::NotBitmap},
        {"info header size 12", [](std::string& s) { Put32(s, 14, 12); }, DibError::Malformed},
        {"info header size huge", [](std::string& s) { Put32(s, 14, 0x7FFFFFFF); }, DibError::Malformed},
        {"planes 0", [](std::string& s) { Put16(s, 26, 0); }, DibError::Malformed},
        {"depth 7", [](std::string& s) { Put16(s, 28, 7); }, DibError::Unsupported},
        {"run-length rows", [](std::string& s) { Put32(s, 30, 1); }, DibError::Unsupported},
        {"width 0", [](std::string& s) { Put32(s, 18, 0); }, DibError::Malformed},
        {"negative width", [](std::string& s) { Put32(s, 18, uint32_t(-20)); }, DibError::Malformed},
        {"height 0", [](std::string& s) { Put32(s, 22, 0); }, DibError::Malformed},
        {"width too large", [](std::string& s) { Put32(s, 18, 100000); }, DibError::TooLarge},
        {"area too large",
         [](std::string& s) {
             // Each side is 16384, but together at 4 bytes a pixel they claim 1 GiB, so the area
             // must be limited apart from the width.
             Put32(s, 18, 16384);
             Put32(s, 22, 16384);
             Put16(s, 28, 32);
         },
         DibError::TooLarge},
        {"palette beyond depth", [](std::string& s) { Put32(s, 46, 257); }, DibError::Malformed},
        {"1-bit with 3 colours",
         [](std::string& s) {
             Put16(s, 28, 1);
             Put32(s, 46, 3);
         },
         DibError::Malformed},
        {"pixels inside headers", [](std::string& s) { Put32(s, 10, 20); }, DibError::Malformed},
        {"palette cut short", [](std::string& s) { s.resize(58); }, DibError::Short},
        {"rows cut short", [](std::string& s) { s.resize(s.size() - 1); }, DibError::Short},
        {"pixels past the end", [](std::string& s) { Put32(s, 10, 5000); }, DibError::Short},
    };
    std::vector<std::string> logged;
    SetImageLog([&](std::string_view line) { logged.emplace_back(line); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Damage is applied to a copy, so one case cannot affect the next.
        std::string bytes = good;
        c.damage(bytes);
        CDibImage img;
        // The target already holds a valid mask; a load that stored anything before finishing its
        // checks would show in the comparisons below.
        MakeMask(img);
        DibError error = DibError::None;
        EXPECT_EQ(Load(img, bytes, &error), 0);
        EXPECT_EQ(error, c.want);
        EXPECT_EQ(img.HeaderBytes(), mask.HeaderBytes());
        ASSERT_EQ(img.ImageSize(), mask.ImageSize());
        EXPECT_EQ(std::memcmp(img.Bits(), mask.Bits(), mask.ImageSize()), 0);
    }
    // The sink refers to the local vector and must not be called once that is gone.
    SetImageLog({});
    // One line per refused load, no more and no fewer.
    ASSERT_EQ(logged.size(), cases.size());
    EXPECT_NE(logged[0].find("refused"), std::string::npos);
}

// A small file whose header claims the largest picture allowed (256 MiB of
// rows) is refused before the rows are allocated.
TEST(DibImage, ClaimedRowsAreWeighedAgainstTheFile) {
    CDibImage mask;
    MakeMask(mask);
    std::string bytes = Saved(mask);
    // 16384 x 4096 at 4 bytes a pixel claims 268435456 bytes, while the file is only 1024 bytes
    // long. The colour count is zeroed because it belonged to the 8-bit mask.
    Put32(bytes, 18, 16384);
    Put32(bytes, 22, 4096);
    Put16(bytes, 28, 32);
    Put32(bytes, 46, 0);
    bytes.resize(1024);
    CDibImage img;
    DibError error = DibError::None;
    g_largestNew = 0;
    // Recording covers just the load; the stream's own copy of the 1024 bytes is counted too, but
    // lies far below the 1 MiB limit.
    g_countNew = true;
    const int loaded = Load(img, bytes, &error);
    g_countNew = false;
    EXPECT_EQ(loaded, 0);
    EXPECT_EQ(error, DibError::Short);
    EXPECT_LT(g_largestNew.load(), size_t(1) << 20);
}

TEST(DibImage, LaterHeaderVersionsAndTopDownRowsLoad) {
    CDibImage mask;
    MakeMask(mask);
    std::string v5 = Saved(mask);
    // Grow the info header to 124 bytes; the palette follows it.
    v5.insert(54, std::string(84, '\0'));
    // The 84 inserted bytes are 124 - 40, so the pixel offset moves from 62 to 146 as well.
    Put32(v5, 14, 124);
    Put32(v5, 10, 62 + 84);
    CDibImage img;
    DibError error;
    ASSERT_EQ(Load(img, v5, &error), 1);
    // Equal header bytes show that the longer header is reduced to the plain 40-byte form on
    // loading.
    EXPECT_EQ(img.HeaderBytes(), mask.HeaderBytes());
    EXPECT_EQ(std::memcmp(img.Bits(), mask.Bits(), mask.ImageSize()), 0);

    // Top-down rows (negative height) are kept bottom-up in memory.
    CDibImage two;
    two.Create(4, 2, 8, 2);
    two.Bits()[0] = 1;  // bottom row
    std::string topDown = Saved(two);
    // Only the sign of the height changes; the row bytes stay put, so the row starting with 1 now
    // counts as the top one. Rows are 4 bytes wide, so after the flip that pixel is found at
    // offset 4.
    Put32(topDown, 22, uint32_t(-2));
    ASSERT_EQ(Load(img, topDown, &error), 1);
    EXPECT_EQ(img.Height(), 2);
    EXPECT_EQ(img.Bits()[0], 0);
    EXPECT_EQ(img.Bits()[4], 1);
}

TEST(DibImage, LoadsFromTheStreamPosition) {
    CDibImage mask;
    MakeMask(mask);
    // The pixel offset in the header counts from the bitmap's own start, not from the stream's, so
    // the four leading bytes must be allowed for.
    std::istringstream in("junk" + Saved(mask));
    in.seekg(4);
    CDibImage img;
    ASSERT_EQ(img.LoadFile(in), 1);
    EXPECT_EQ(std::memcmp(img.Bits(), mask.Bits(), mask.ImageSize()), 0);
}

TEST(DibImage, AdoptedBuffersAreChecked) {
    CDibImage mask;
    MakeMask(mask);
    std::vector<uint8_t> rows(mask.Bits(), mask.Bits() + mask.ImageSize());
    CDibImage adopted(mask.HeaderBytes(), rows);
    EXPECT_EQ(adopted.HeaderBytes(), mask.HeaderBytes());
    EXPECT_EQ(adopted.ImageSize(), 300u);

    // 299 bytes cannot hold the 300 that the header calls for.
    rows.pop_back();
    CDibImage shortRows(mask.HeaderBytes(), rows);
    EXPECT_TRUE(shortRows.IsEmpty());
    std::vector<uint8_t> header = mask.HeaderBytes();
    // 44 bytes leave room for one palette entry where the header announces two.
    header.resize(44);  // palette cut
    CDibImage shortPalette(header, std::vector<uint8_t>(300));
    EXPECT_TRUE(shortPalette.IsEmpty());
    // The header check comes before any size is taken from the height.
    header = mask.HeaderBytes();
    // Height sits at byte 8 of the info header. INT_MIN has no positive counterpart in an int, so
    // it cannot simply be negated like other top-down heights.
    for (int i = 0; i < 4; ++i) header[8 + size_t(i)] = uint8_t(uint32_t(INT_MIN) >> (8 * i));
    CDibImage minHeight(header, std::vector<uint8_t>(300));
    EXPECT_TRUE(minHeight.IsEmpty());
}

// Memory row 0 is the bottom of the picture, whereas QImage row 0 is the top, so the lit pixel
// must come out at y = 2. Width 9 makes the 1-bit rows cross a byte boundary.
TEST(DibImage, PictureIsUpright) {
    for (int bits : {1, 4, 8, 16, 24, 32}) {
        SCOPED_TRACE(bits);
        CDibImage img;
        img.Create(9, 3, bits, 0);
        if (bits <= 8) {
            img.SetPaletteColor(0, GdiRgb(0, 0, 0));
            img.SetPaletteColor(1, GdiRgb(255, 255, 255));
        }
        // Light up the first pixel of the bottom row (first in memory).
        uint8_t* p = img.Bits();
        // At 1 and 4 bits the leftmost pixel occupies the high bits, so 0x80 and 0x10 both select
        // colour 1. At 16 bits the two bytes form 0x7FFF, all fifteen colour bits set.
        switch (bits) {
            case 1: p[0] = 0x80; break;
            case 4: p[0] = 0x10; break;
            case 8: p[0] = 1; break;
            case 16:
                p[0] = 0xFF;
                p[1] = 0x7F;
                break;
            default: std::memset(p, 0xFF, size_t(bits / 8)); break;
        }
        const QImage q = img.ToQImage();
        ASSERT_EQ(q.size(), QSize(9, 3));
        EXPECT_EQ(q.pixelColor(0, 2), QColor(255, 255, 255));
        EXPECT_EQ(q.pixelColor(0, 0), QColor(0, 0, 0));
        // The neighbour must stay black, which shows that just one pixel was lit.
        EXPECT_EQ(q.pixelColor(1, 2), QColor(0, 0, 0));
    }
}
