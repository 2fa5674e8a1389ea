#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QWidget>

#include "shared/display/draw_display.h"
#include "shared/image/dib_image.h"
#include "shared/image/rgb555_scaler.h"

// Fontconfig keeps caches for the life of the process that Qt never hands
// back; they are not ours to free.
extern "C" __attribute__((used)) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace {

class DrawDisplayTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "draw_display_test";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance()) new QApplication(argc, argv);
    }

    void SetUp() override {
        window_ = std::make_unique<QWidget>();
        window_->setGeometry(100, 80, 64, 48);
        window_->show();
        ASSERT_EQ(display_.CreateWindowedDisplay(window_.get(), 64, 48, 32, 24, true), draw::kOk);
    }

    void FillBack(uint32_t gdi) { display_.BackSurface()->Image()->fill(GdiToQColor(gdi)); }

    uint16_t BackPixel(int x, int y) {
        const CDrawSurface* back = display_.BackSurface();
        return reinterpret_cast<const uint16_t*>(back->Bits() + size_t(y) * size_t(back->Desc().pitch))[x];
    }

    std::unique_ptr<QWidget> window_;
    CDrawDisplay display_;
};

constexpr uint16_t k565Red = 0xF800;
constexpr uint16_t k565Green = 0x07E0;

// What DrawOutlinedText stands for: the string drawn in grey at the eight
// neighbours of (x, y), then in the colour at (x, y), (x, y) its top-left.
void DrawStringNineTimes(QPainter& p, int x, int y, const QString& text, uint32_t colour) {
    static constexpr int kAround[8][2] = {{-1, -1}, {1, 1}, {-1, 1}, {1, -1}, {0, 1}, {0, -1}, {1, 0}, {-1, 0}};
    const int baseline = y + p.fontMetrics().ascent();
    p.setPen(QColor(0x80, 0x80, 0x80));
    for (const auto& d : kAround) p.drawText(x + d[0], baseline + d[1], text);
    p.setPen(GdiToQColor(colour));
    p.drawText(x, baseline, text);
}

// DrawOutlinedText and the string drawn nine times, each over a copy of the
// picture, give the same pixels.
bool OutlinedIsNineTimes(const QImage& back, const QFont& font, int x, int y, const QString& text,
                         uint32_t colour) {
    QImage a = back.copy(), b = back.copy();
    {
        QPainter p(&a);
        p.setFont(font);
        DrawOutlinedText(p, x, y, text, colour);
    }
    {
        QPainter p(&b);
        p.setFont(font);
        DrawStringNineTimes(p, x, y, text, colour);
    }
    return a == b;
}

}  // namespace

TEST_F(DrawDisplayTest, CreatesTheSurfacesAsked) {
    EXPECT_TRUE(display_.IsWindowed());
    EXPECT_EQ(display_.BackSurface()->GetSize(), QSize(64, 48));
    ASSERT_NE(display_.VideoSurface(), nullptr);
    EXPECT_EQ(display_.VideoSurface()->Desc().fourcc, draw::kFourccYuy2);
    EXPECT_EQ(display_.VideoSurface()->GetSize(), QSize(32, 24));
    EXPECT_EQ(display_.RgbVideoSurface(), nullptr);

    ASSERT_EQ(display_.CreateWindowedDisplay(window_.get(), 64, 48, 0, 0, false), draw::kOk);
    EXPECT_EQ(display_.VideoSurface(), nullptr);  // a failed video surface is left out
    EXPECT_EQ(display_.CreateWindowedDisplay(window_.get(), 0, 48, 32, 24, true), draw::kInvalidArg);
    EXPECT_EQ(display_.Present(0, 0, true), draw::kPointer);
    EXPECT_EQ(display_.CreateWindowedDisplay(nullptr, 64, 48, 32, 24, true), draw::kFail);
    display_.DestroyObjects();
    display_.DestroyObjects();  // always safe
    EXPECT_EQ(display_.BltFast(0, 0, nullptr, nullptr), draw::kPointer);
}

TEST_F(DrawDisplayTest, ColourKeyedBlitLeavesKeyPixelsTransparent) {
    std::unique_ptr<CDrawSurface> caption;
    QFont font;
    font.setPixelSize(12);
    ASSERT_EQ(display_.CreateSurfaceFromText(&caption, &font, "[1] Gate", GdiRgb(1, 1, 1), GdiRgb(255, 0, 0)),
              draw::kOk);
    ASSERT_EQ(caption->SetColorKey(GdiRgb(1, 1, 1)), draw::kOk);
    EXPECT_EQ(caption->ColorKey(), 0u);  // 0x010101 in 16 bits

    FillBack(GdiRgb(0, 255, 0));
    ASSERT_EQ(display_.BltFast(2, 3, caption.get(), nullptr), draw::kOk);
    const QSize size = caption->GetSize();
    int red = 0, grey = 0, green = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            const uint16_t p = BackPixel(x, y);
            const bool inside = x >= 2 && y >= 3 && x < 2 + size.width() && y < 3 + size.height();
            if (!inside) {
                ASSERT_EQ(p, k565Green) << x << "," << y;
            }
            red += p == k565Red;
            green += p == k565Green;
            grey += p == 0x8410;
        }
    EXPECT_GT(red, 10);
    EXPECT_GT(grey, 10);
    EXPECT_EQ(red + green + grey, 64 * 48);  // key pixels kept the back colour

    // Without a key every pixel is copied; off the edge, the blit is clipped.
    std::unique_ptr<CDrawSurface> plain;
    ASSERT_EQ(display_.CreateSurfaceFromText(&plain, &font, "x", GdiRgb(0, 0, 255), GdiRgb(255, 0, 0)),
              draw::kOk);
    FillBack(GdiRgb(0, 255, 0));
    ASSERT_EQ(display_.BltFast(-1, 47, plain.get(), nullptr), draw::kOk);
    EXPECT_EQ(BackPixel(0, 47), 0x001F);
    EXPECT_EQ(BackPixel(0, 46), k565Green);
}

// The caption is the same picture QPainter draws into a 32-bit image with
// the same font, taken down to the display's 16 bits: no glyph is garbled.
TEST_F(DrawDisplayTest, TextSurfaceMatchesPlainQPainterText) {
    QFont font;
    font.setPixelSize(16);
    const QString text = "[12] Gate North";
    const uint32_t background = GdiRgb(1, 1, 1), colour = GdiRgb(255, 255, 0);
    std::unique_ptr<CDrawSurface> s;
    ASSERT_EQ(display_.CreateSurfaceFromText(&s, &font, text, background, colour), draw::kOk);

    QFont plain = font;
    plain.setStyleStrategy(QFont::NoAntialias);
    QImage want(s->GetSize(), QImage::Format_RGB32);
    want.fill(GdiToQColor(background));
    {
        QPainter p(&want);
        p.setFont(plain);
        DrawOutlinedText(p, 1, 1, text, colour);
    }
    want = want.convertToFormat(draw::kDisplayFormat);
    const QImage& got = *s->Image();
    int differ = 0, lit = 0;
    for (int y = 0; y < got.height(); ++y)
        for (int x = 0; x < got.width(); ++x) {
            differ += got.pixel(x, y) != want.pixel(x, y);
            lit += want.pixel(x, y) == GdiToQColor(colour).rgb();
        }
    EXPECT_GT(lit, 50);
    EXPECT_EQ(differ, 0);
}

TEST_F(DrawDisplayTest, TextSurfaceSizes) {
    std::unique_ptr<CDrawSurface> s;
    ASSERT_EQ(display_.CreateSurfaceFromText(&s, nullptr, "Camera", 0, GdiRgb(255, 255, 255)), draw::kOk);
    QFont f = QApplication::font();
    f.setStyleStrategy(QFont::NoAntialias);
    const QFontMetrics m(f);
    EXPECT_EQ(s->GetSize(), QSize(m.horizontalAdvance("Camera") + 2, m.height() + 2));
    ASSERT_EQ(display_.CreateSurfaceFromText(&s, nullptr, "", 0, 0), draw::kOk);
    EXPECT_EQ(s->GetSize(), QSize(127, 18));  // unmeasurable: 125 x 16
    EXPECT_EQ(display_.CreateSurfaceFromText(&s, nullptr, QString(), 0, 0), draw::kInvalidArg);
    EXPECT_EQ(display_.CreateSurfaceFromText(nullptr, nullptr, "x", 0, 0), draw::kInvalidArg);
}

// A caption measured from its kept shaping is as wide as the font's metrics
// say, whatever the script, spacing or style.
TEST_F(DrawDisplayTest, TextAdvanceIsTheMetricsAdvance) {
    const QString texts[] = {"[1] 1/5/04 10:00:01", "[16] 2004/01/05 23:59:59", "Door ", " Yard", "  ", "",
                             "AV To WA fi ffi", QString::fromUtf8("\u00dcn\u00efc\u00f8d\u00e9"),
                             QString::fromUtf8("\u05e9\u05dc\u05d5\u05dd abc"), "a\tb"};
    const QImage device(1, 1, draw::kDisplayFormat);
    for (const char* family : {"Arial", "Monospace", "Serif"})
        for (const int size : {6, 16, 72})
            for (const bool bold : {false, true}) {
                QFont f(family);
                f.setPixelSize(size);
                f.setBold(bold);
                for (const QString& text : texts)
                    EXPECT_EQ(TextAdvance(text, f, &device), QFontMetrics(f).horizontalAdvance(text))
                        << family << " " << size << (bold ? " bold '" : " '") << text.toStdString() << "'";
            }
}

TEST_F(DrawDisplayTest, ColourConversionOfSurfaces) {
    CDrawSurface s;
    ASSERT_EQ(s.Create(SurfaceDesc{4, 4, 0, 0, 0}), draw::kOk);
    s.Image()->setPixel(0, 0, qRgb(0, 0, 255));
    EXPECT_EQ(s.ConvertGdiColor(GdiRgb(255, 0, 0)), k565Red);
    EXPECT_EQ(s.ConvertGdiColor(GdiRgb(255, 255, 255)), 0xFFFFu);
    EXPECT_EQ(s.ConvertGdiColor(0xFFFFFFFF), 0x001Fu);  // the first pixel, put back
    CDrawSurface none;
    EXPECT_EQ(none.ConvertGdiColor(0), 0xFFFFFFFFu);
    EXPECT_EQ(none.GetSize(), QSize(0, 0));
}

TEST_F(DrawDisplayTest, MaskOverlayIsHatchedAndKeyed) {
    CDibImage mask;
    ASSERT_EQ(mask.Create(20, 15, 8, 2), 1);
    mask.SetPaletteColor(1, GdiRgb(255, 0, 0));
    // Mask the top-left cell: picture row 0 is the last row in memory.
    mask.Bits()[14 * 20] = 1;

    std::unique_ptr<CDrawSurface> overlay;
    ASSERT_EQ(display_.CreateSurfaceFromBitmap(&overlay, &mask, QSize(200, 150)), draw::kOk);
    uint32_t key = 0;
    mask.GetPaletteColor(0, &key);
    overlay->SetColorKey(key);
    const auto* px = reinterpret_cast<const uint16_t*>(overlay->Bits());
    const int pitch = overlay->Desc().pitch / 2;
    int red = 0;
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            const uint16_t p = px[y * pitch + x];
            ASSERT_TRUE(p == k565Red || p == 0) << x << "," << y;
            red += p == k565Red;
        }
    EXPECT_GT(red, 10);   // hatch lines
    EXPECT_LT(red, 100);  // and gaps between them
    for (int y = 0; y < 150; ++y)
        for (int x = 0; x < 200; ++x)
            if (x >= 10 || y >= 10) {
                ASSERT_EQ(px[y * pitch + x], 0) << x << "," << y;  // watched: the key colour
            }

    EXPECT_EQ(display_.VideoSurface()->DrawBitmap(&mask, 0, 0, 32, 24), draw::kNotImpl);
    EXPECT_EQ(display_.CreateSurfaceFromBitmap(&overlay, nullptr, QSize(20, 15)), draw::kInvalidArg);
    EXPECT_EQ(display_.CreateSurfaceFromBitmap(&overlay, &mask, QSize(0, 15)), draw::kInvalidArg);
    EXPECT_EQ(overlay, nullptr);
}

TEST_F(DrawDisplayTest, VideoSurfaceStretchesOntoTheBack) {
    CDrawSurface* video = display_.VideoSurface();
    uint8_t* p = video->Bits();
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 32; x += 2) {
            uint8_t* pair = p + size_t(y) * size_t(video->Desc().pitch) + size_t(x) * 2;
            pair[0] = pair[2] = x < 16 ? 235 : 16;
            pair[1] = pair[3] = 128;
        }
    ASSERT_EQ(display_.Blt(QRect(0, 0, 64, 48), video, nullptr), draw::kOk);
    const uint16_t white = uint16_t(((254 >> 3) << 11) | ((254 >> 2) << 5) | (254 >> 3));
    EXPECT_EQ(BackPixel(0, 0), white);
    EXPECT_EQ(BackPixel(31, 47), white);
    EXPECT_EQ(BackPixel(32, 0), 0);
    EXPECT_EQ(BackPixel(63, 47), 0);
}

TEST_F(DrawDisplayTest, PresentShowsTheBackSurfaceInTheWindow) {
    FillBack(GdiRgb(255, 0, 0));
    ASSERT_EQ(display_.PresentToDestRect(), draw::kOk);
    QImage shown = window_->grab().toImage();
    EXPECT_EQ(shown.pixelColor(0, 0), QColor(255, 0, 0));
    EXPECT_EQ(shown.pixelColor(63, 47), QColor(255, 0, 0));

    // Presenting at a screen position keeps what was presented before.
    const QPoint origin = window_->mapToGlobal(QPoint(0, 0));
    ASSERT_EQ(display_.CreateWindowedDisplay(window_.get(), 16, 16, 0, 0, true), draw::kOk);
    FillBack(GdiRgb(0, 0, 255));
    ASSERT_EQ(display_.Present(origin.x() + 32, origin.y() + 16, false), draw::kOk);
    FillBack(GdiRgb(0, 255, 0));
    ASSERT_EQ(display_.Present(origin.x(), origin.y(), false), draw::kOk);
    const QImage primary = display_.PrimaryImage();
    EXPECT_EQ(primary.pixelColor(40, 20), QColor(0, 0, 255));
    EXPECT_EQ(primary.pixelColor(8, 8), QColor(0, 255, 0));
    EXPECT_EQ(primary.pixelColor(20, 40), QColor(0, 0, 0));
}

TEST_F(DrawDisplayTest, DestinationFollowsTheWindow) {
    const QRect before = display_.DestRect();
    EXPECT_EQ(before.size(), QSize(64, 48));
    window_->move(window_->pos() + QPoint(30, 20));
    // Until updated, the stored destination points at the old place.
    EXPECT_EQ(display_.DestRect(), before);
    display_.UpdateDestRect();
    EXPECT_EQ(display_.DestRect(), QRect(window_->mapToGlobal(QPoint(0, 0)), QSize(64, 48)));
    FillBack(GdiRgb(0, 255, 0));
    ASSERT_EQ(display_.PresentToDestRect(), draw::kOk);
    const QImage primary = display_.PrimaryImage();
    EXPECT_EQ(primary.pixelColor(0, 0), QColor(0, 255, 0));
    EXPECT_EQ(primary.pixelColor(63, 47), QColor(0, 255, 0));
}

TEST_F(DrawDisplayTest, OutlinedTextHasAGreyRim) {
    QImage img(40, 20, QImage::Format_RGB32);
    img.fill(Qt::black);
    {
        QPainter p(&img);
        QFont f;
        f.setPixelSize(14);
        f.setStyleStrategy(QFont::NoAntialias);
        p.setFont(f);
        DrawOutlinedText(p, 2, 2, "I", GdiRgb(255, 255, 255));
    }
    int white = 0, grey = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x) {
            const QColor c = img.pixelColor(x, y);
            white += c == QColor(255, 255, 255);
            grey += c == QColor(128, 128, 128);
            if (c == QColor(255, 255, 255)) {
                // Every lit pixel has no unlit direct neighbour: the rim covers them.
                for (auto [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}})
                    EXPECT_NE(img.pixelColor(x + dx, y + dy), QColor(0, 0, 0));
            }
        }
    EXPECT_GT(white, 5);
    EXPECT_GT(grey, white);
}

// The outlined text draws its shaped glyphs nine times; the pixels are those
// of drawing the string nine times, over pictures, in both surface formats,
// smoothed or not, at the caption sizes of the programs.
TEST_F(DrawDisplayTest, OutlinedTextIsTheStringDrawnNineTimes) {
    const QString texts[] = {" 01   5/ 1/2024 14:07:02", "[12] Gate North", "I", "", "  ", "Wij\u00E9 \u00C5"};
    int compared = 0;
    for (QImage::Format format : {QImage::Format_RGB16, QImage::Format_RGB32})
        for (bool smooth : {true, false})
            for (int size : {12, 17, 24})
                for (const char* family : {"Monospace", ""})
                    for (const QString& text : texts) {
                        QImage a(300, 40, format);
                        for (int y = 0; y < a.height(); ++y)
                            for (int x = 0; x < a.width(); ++x) a.setPixel(x, y, qRgb(x * 7 % 256, y * 11 % 256, 90));
                        QImage b = a.copy();
                        QFont font;
                        if (*family) {
                            font.setStyleHint(QFont::TypeWriter);
                            font.setFamily(family);
                            font.setFixedPitch(true);
                        }
                        font.setPixelSize(size);
                        if (!smooth) font.setStyleStrategy(QFont::NoAntialias);
                        for (QImage* img : {&a, &b}) {
                            QPainter p(img);
                            p.setFont(font);
                            if (img == &a)
                                DrawOutlinedText(p, 3, 2, text, GdiRgb(255, 255, 255));
                            else
                                DrawStringNineTimes(p, 3, 2, text, GdiRgb(255, 255, 255));
                        }
                        ++compared;
                        EXPECT_TRUE(a == b) << text.toStdString() << " size " << size << " family '" << family
                                            << "' " << (smooth ? "smooth" : "plain") << " format " << int(format);
                    }
    EXPECT_EQ(compared, 2 * 2 * 3 * 2 * int(std::size(texts)));
}

// Shapes are kept for the frames that draw the same caption again: the same
// text in fonts of other sizes and smoothing, drawn three times in turn,
// stays the string drawn nine times (a cache keyed by the text alone fails).
TEST_F(DrawDisplayTest, OutlinedTextDrawnAgainFromKeptShapes) {
    const QString texts[] = {" 03   5/ 1/2024 14:07:02", "[3] 04/5/1 14:03:09"};
    struct Style {
        int size;
        bool smooth;
    } styles[] = {{17, true}, {12, true}, {17, false}};
    for (int round = 0; round < 3; ++round)
        for (const QString& text : texts)
            for (const Style& st : styles) {
                QImage a(260, 30, QImage::Format_RGB16);
                for (int y = 0; y < a.height(); ++y)
                    for (int x = 0; x < a.width(); ++x) a.setPixel(x, y, qRgb(x * 5 % 256, 40, y * 9 % 256));
                QFont font;
                font.setStyleHint(QFont::TypeWriter);
                font.setFamily("Monospace");
                font.setPixelSize(st.size);
                if (!st.smooth) font.setStyleStrategy(QFont::NoAntialias);
                EXPECT_TRUE(OutlinedIsNineTimes(a, font, 2, 1, text, GdiRgb(255, 255, 0))) << "round " << round << " " << text.toStdString() << " size " << st.size
                                    << (st.smooth ? " smooth" : " plain");
            }
}

// A caption measured as head and tail is shaped from the two parts' own
// shapings where that comes out the same as shaping the whole: its width is
// the metrics' and its pixels the string drawn nine times, also where the
// font kerns or shapes across the join, and when drawn again.
TEST_F(DrawDisplayTest, JoinedCaptionIsTheWholeStringDrawnNineTimes) {
    struct Parts {
        const char* head;
        const char* tail;
    } parts[] = {{"[1]", " 1/5/04 10:00:01"}, {"[12]", " 1/5/04 10:00:01"}, {"[12]", " 1/5/04 10:00:02"},
                 {"[16]", " 2004/01/05 23:59:59"}, {"WA", "VAT To"}, {"f", "fi"}, {"Wij", "\u00E9 \u00C5"},
                 {"[3]", " \u05e9\u05dc\u05d5\u05dd"}};
    struct Style {
        const char* family;
        int size;
        bool bold, italic, smooth;
    } styles[] = {{"Arial", 16, true, false, true},   {"Arial", 12, false, true, true}, {"Serif", 17, false, false, true},
                  {"Monospace", 24, true, false, false}, {"DejaVu Sans", 16, true, false, true}};
    const QImage device(1, 1, draw::kDisplayFormat);
    for (int round = 0; round < 2; ++round)
        for (const Style& st : styles)
            for (const Parts& part : parts) {
                QFont font(st.family);
                font.setPixelSize(st.size);
                font.setBold(st.bold);
                font.setItalic(st.italic);
                if (!st.smooth) font.setStyleStrategy(QFont::NoAntialias);
                const QString head = QString::fromUtf8(part.head), tail = QString::fromUtf8(part.tail);
                const QString text = head + tail;
                const std::string what = std::string(st.family) + " " + std::to_string(st.size) + " '" +
                                         text.toStdString() + "' round " + std::to_string(round);
                EXPECT_EQ(TextAdvance(head, tail, font, &device), QFontMetrics(font).horizontalAdvance(text)) << what;
                QImage back(320, 40, draw::kDisplayFormat);
                back.fill(QColor(1, 1, 1));
                EXPECT_TRUE(OutlinedIsNineTimes(back, font, 1, 1, text, GdiRgb(255, 255, 0))) << what;
            }
}

// A caption drawn as head and tail over its filled surface is the whole
// string drawn nine times there, pixel for pixel: for every camera number
// before seconds that recur, in both surface formats, smoothed or not,
// upright or leaning, and where the parts kern or ink into each other.
TEST_F(DrawDisplayTest, CaptionOfHeadAndTailIsTheWholeDrawnNineTimes) {
    const char* tails[] = {" 1/5/04 10:00:01", " 2004/01/05 23:59:59", " 1/5/04 10:00:01", "VAT", "/7"};
    struct Style {
        const char* family;
        int size;
        bool bold, italic, smooth;
    } styles[] = {{"Arial", 16, true, false, true},        {"Serif", 17, false, true, true},
                  {"Monospace", 12, false, false, false},  {"DejaVu Sans", 24, true, true, true},
                  {"Arial", 16, true, false, false}};
    const uint32_t background = GdiRgb(1, 1, 1), colour = GdiRgb(255, 255, 0);
    int compared = 0;
    for (const QImage::Format format : {QImage::Format_RGB16, QImage::Format_RGB32})
        for (const Style& st : styles)
            for (const char* tailText : tails)
                for (const char* headText : {"[1]", "[7]", "[12]", "[16]", "W", "[3]/"}) {
                    QFont font(st.family);
                    font.setPixelSize(st.size);
                    font.setBold(st.bold);
                    font.setItalic(st.italic);
                    if (!st.smooth) font.setStyleStrategy(QFont::NoAntialias);
                    const QString head = headText, tail = tailText;
                    QImage got(QFontMetrics(font).horizontalAdvance(head + tail) + 2, QFontMetrics(font).height() + 2,
                               format);
                    DrawOutlinedCaption(got, background, 1, 1, font, head, tail, colour);
                    QImage want(got.size(), format);
                    want.fill(GdiToQColor(background));
                    {
                        QPainter p(&want);
                        p.setFont(font);
                        DrawStringNineTimes(p, 1, 1, head + tail, colour);
                    }
                    ++compared;
                    if (got != want) {
                        std::string d;
                        for (int yy = 0; yy < got.height(); ++yy)
                            for (int xx = 0; xx < got.width(); ++xx)
                                if (got.pixel(xx, yy) != want.pixel(xx, yy)) d += " " + std::to_string(xx) + "," + std::to_string(yy);
                        ADD_FAILURE() << d << " w " << got.width();
                    }
                    EXPECT_TRUE(got == want) << st.family << " " << st.size << " '" << headText << tailText
                                             << "' format " << int(format);
                }
    EXPECT_EQ(compared, 2 * int(std::size(styles)) * int(std::size(tails)) * 6);

    // The cameras' captions of one second: the time is drawn once for the
    // numbers of one width, then laid again.
    QFont font("Arial");
    font.setPixelSize(16);
    font.setBold(true);
    const int before = CaptionTailsDrawn();
    for (int camera = 1; camera <= 9; ++camera) {
        const QString head = QString("[%1]").arg(camera), tail = " 1/5/04 10:00:09";
        QImage got(QFontMetrics(font).horizontalAdvance(head + tail) + 2, QFontMetrics(font).height() + 2,
                   QImage::Format_RGB16);
        DrawOutlinedCaption(got, background, 1, 1, font, head, tail, colour);
    }
    EXPECT_EQ(CaptionTailsDrawn() - before, 1);
}

// A stamped caption is the outlined text drawn in 32 bits (and, on the
// display's format, taken down to 16): exactly so without smoothing; with
// it, the soft edges are blended once instead of nine times in turn and
// round apart by a few steps, and on 32 bits no pixel the text leaves alone
// changes. It is drawn again only when the text, font or colour changes.
TEST_F(DrawDisplayTest, StampedTextIsTheOutlinedText) {
    const QString texts[] = {" 01   5/ 1/2024 14:07:02", "[12] 04/5/1 14:03:09", "I", "", "Wij\u00E9 \u00C5"};
    struct Target {
        QImage::Format format;
        int soft;  // the largest difference at soft edges, in 8-bit units
    } targets[] = {{QImage::Format_RGB16, 17}, {QImage::Format_RGB32, 4}};
    int compared = 0;
    for (const Target& target : targets)
        for (bool smooth : {true, false})
            for (int size : {12, 17, 24})
                for (const QString& text : texts) {
                    // Italic glyphs reach past their advance.
                    const bool italic = size == 24;
                    QImage back(300, 44, target.format);
                    for (int y = 0; y < back.height(); ++y)
                        for (int x = 0; x < back.width(); ++x) back.setPixel(x, y, qRgb(x * 7 % 256, y * 11 % 256, 90));
                    QImage want = back.convertToFormat(QImage::Format_RGB32);
                    QFont font;
                    font.setStyleHint(QFont::TypeWriter);
                    font.setFamily("Monospace");
                    font.setPixelSize(size);
                    font.setItalic(italic);
                    if (!smooth) font.setStyleStrategy(QFont::NoAntialias);
                    {
                        QPainter p(&want);
                        p.setFont(font);
                        DrawOutlinedText(p, 4, 3, text, GdiRgb(255, 255, 0));
                    }
                    want = want.convertToFormat(target.format);
                    // Twice over a fresh frame: the second only lays the kept picture again.
                    COutlinedTextStamp stamp;
                    QImage got;
                    for (int pass = 0; pass < 2; ++pass) {
                        got = back.copy();
                        stamp.Draw(got, 4, 3, font, text, GdiRgb(255, 255, 0));
                    }
                    EXPECT_EQ(stamp.Renders(), 1);
                    const std::string what = text.toStdString() + " size " + std::to_string(size) +
                                             (italic ? " italic" : "") + (smooth ? " smooth" : " plain") + " format " +
                                             std::to_string(int(target.format));
                    int worst = 0, spilt = 0;
                    for (int y = 0; y < back.height(); ++y)
                        for (int x = 0; x < back.width(); ++x) {
                            const QRgb a = want.pixel(x, y), b = got.pixel(x, y);
                            worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                              std::abs(qBlue(a) - qBlue(b))});
                            spilt += a == back.pixel(x, y) && b != a;
                        }
                    EXPECT_LE(worst, smooth ? target.soft : 0) << what;
                    if (target.format == QImage::Format_RGB32) {
                        EXPECT_EQ(spilt, 0) << what;
                    }
                    ++compared;
                }
    EXPECT_EQ(compared, 2 * 2 * 3 * int(std::size(texts)));

    // Another text, colour or font draws the stamp anew; the same one does not.
    QImage img(200, 30, QImage::Format_RGB16);
    QFont font;
    COutlinedTextStamp stamp;
    struct Step {
        const char* text;
        uint32_t colour;
        int size;
        int renders;
    } steps[] = {{"a", 0xFFFFFF, 17, 1}, {"a", 0xFFFFFF, 17, 1}, {"b", 0xFFFFFF, 17, 2},
                 {"b", 0x00FFFF, 17, 3}, {"b", 0x00FFFF, 12, 4}, {"b", 0x00FFFF, 12, 4}};
    for (const Step& s : steps) {
        font.setPixelSize(s.size);
        stamp.Draw(img, 0, 0, font, s.text, s.colour);
        EXPECT_EQ(stamp.Renders(), s.renders) << s.text << " " << s.size;
    }
}

// Off the target's edges the stamp is cut, and a target of another format
// takes it through a painter: the pixels of the stamp laid on a 16-bit
// image at the same place, taken to that format.
TEST_F(DrawDisplayTest, StampedTextCutAtTheEdges) {
    QFont font;
    font.setFamily("Monospace");
    font.setPixelSize(17);
    const QString text = " 07   5/ 1/2024 14:07:02";
    const QPoint places[] = {{-30, -8}, {150, 20}, {-400, 0}, {0, 500}, {5, 5}};
    for (const QPoint& at : places) {
        QImage wide(600, 120, QImage::Format_RGB16);
        wide.fill(QColor(40, 80, 120));
        COutlinedTextStamp a, b;
        a.Draw(wide, at.x() + 200, at.y() + 40, font, text, GdiRgb(255, 255, 255));
        const QImage want = wide.copy(200, 40, 200, 40);
        QImage cut(200, 40, QImage::Format_RGB16);
        cut.fill(QColor(40, 80, 120));
        b.Draw(cut, at.x(), at.y(), font, text, GdiRgb(255, 255, 255));
        EXPECT_TRUE(cut == want) << at.x() << "," << at.y();
    }
    QImage rgb16(300, 40, QImage::Format_RGB16), argb(300, 40, QImage::Format_ARGB32_Premultiplied);
    rgb16.fill(QColor(200, 30, 30));
    argb.fill(QColor(200, 30, 30));
    COutlinedTextStamp a, b;
    a.Draw(rgb16, 3, 2, font, text, GdiRgb(255, 255, 255));
    b.Draw(argb, 3, 2, font, text, GdiRgb(255, 255, 255));
    int worst = 0, white = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 300; ++x) {
            const QRgb p = rgb16.pixel(x, y), q = argb.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q))});
            white += q == qRgb(255, 255, 255);
        }
    EXPECT_LE(worst, 17);
    EXPECT_GT(white, 50);
}

// The codec's bottom-up 5-5-5 rows stretched straight into the tiles give
// the painter's stretch of the picture widened to RGB565 first; into 32
// bits, the painter's stretch of the 5-5-5 picture.
TEST_F(DrawDisplayTest, StretchBlitOfCodecRowsIsThePaintersPickOfTheWidenedPicture) {
    const int w = 320, h = 240;
    QImage picture(w, h, QImage::Format_RGB16);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<uint16_t*>(picture.scanLine(y));
        for (int x = 0; x < w; ++x) row[x] = uint16_t(x * 977 + y * 131);
    }
    std::vector<uint16_t> rows555(size_t(w) * size_t(h));
    QImage widened(w, h, QImage::Format_RGB16);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint16_t v = uint16_t(x * 40503 + y * 7);
            rows555[size_t(h - 1 - y) * size_t(w) + size_t(x)] = v;
            reinterpret_cast<uint16_t*>(widened.scanLine(y))[x] = uint16_t(((v >> 5) << 6) | (v & 0x1F));
        }
    QImage topDown555(w, h, QImage::Format_RGB555);
    for (int y = 0; y < h; ++y)
        std::memcpy(topDown555.scanLine(y), rows555.data() + size_t(h - 1 - y) * size_t(w), size_t(w) * 2);
    const StretchSource bottomUp555{rows555.data() + size_t(h - 1) * size_t(w), -w, QSize(w, h), true};
    const QRect tiles[] = {{0, 0, 256, 192}, {256, 192, 256, 192}, {3, 7, 320, 240}, {0, 0, 640, 480},
                           {10, 10, 341, 255}, {1, 2, 100, 75}, {0, 0, 1, 1}, {700, 500, 256, 192}};
    struct Way {
        const char* what;
        QImage::Format target;
        bool rows;               // the 5-5-5 rows, else the RGB16 picture
        const QImage* painters;  // what the painter stretches instead
    };
    const Way ways[] = {{"picture", QImage::Format_RGB16, false, &picture},
                        {"5-5-5 rows", QImage::Format_RGB16, true, &widened},
                        {"5-5-5 rows into 32 bits", QImage::Format_RGB32, true, &topDown555}};
    for (const Way& way : ways) {
        CStretchBlit blit;
        for (int round = 0; round < 2; ++round)
            for (const QRect& tile : tiles) {
                QImage got(800, 600, way.target), want(800, 600, way.target);
                got.fill(0x1234);
                want.fill(0x1234);
                if (way.rows)
                    blit.Draw(got, tile, bottomUp555);
                else
                    blit.Draw(got, tile, picture);
                {
                    QPainter p(&want);
                    p.setCompositionMode(QPainter::CompositionMode_Source);
                    p.drawImage(tile, *way.painters);
                }
                EXPECT_TRUE(got == want) << way.what << " " << tile.x() << "," << tile.y() << " "
                                         << tile.width() << "x" << tile.height();
            }
    }
}

// A stretched picture is what the painter draws, pixel for pixel, at the
// sizes the tiles take and others, smaller and larger; a rectangle past the
// target's edge is drawn (cut) by the painter itself. In 16 and 32 bits, and
// 5-5-5 pictures widened into 32 bits, the one blit going from one to the
// other.
TEST_F(DrawDisplayTest, StretchBlitIsThePaintersNearestPick) {
    const QRect tiles[] = {{0, 0, 256, 192}, {256, 192, 256, 192}, {3, 7, 320, 240}, {0, 0, 640, 480},
                           {10, 10, 341, 255}, {1, 2, 100, 75}, {0, 0, 1, 1}, {700, 500, 256, 192},
                           {10, 45, 192, 144}, {10, 45, 240, 180}, {18, 51, 560, 420}, {5, 5, 161, 97}};
    struct Formats {
        QImage::Format picture, target;
    };
    const Formats formats[] = {{QImage::Format_RGB16, QImage::Format_RGB16},
                               {QImage::Format_RGB32, QImage::Format_RGB32},
                               {QImage::Format_RGB555, QImage::Format_RGB32}};
    CStretchBlit blit;
    for (int round = 0; round < 2; ++round)
        for (const Formats& f : formats) {
            QImage picture(320, 240, f.picture);
            for (int y = 0; y < picture.height(); ++y)
                for (int x = 0; x < picture.width(); ++x) {
                    const uint32_t v = uint32_t(x * 977 + y * 131);
                    if (f.picture == QImage::Format_RGB32)
                        reinterpret_cast<uint32_t*>(picture.scanLine(y))[x] =
                            0xFF000000u | (v * 2654435761u >> 8);
                    else
                        reinterpret_cast<uint16_t*>(picture.scanLine(y))[x] = uint16_t(v);
                }
            for (const QRect& tile : tiles) {
                QImage got(800, 600, f.target), want(800, 600, f.target);
                got.fill(0x1234);
                want.fill(0x1234);
                blit.Draw(got, tile, picture);
                {
                    QPainter p(&want);
                    p.setCompositionMode(QPainter::CompositionMode_Source);
                    p.drawImage(tile, picture);
                }
                EXPECT_TRUE(got == want) << f.picture << " into " << f.target << " " << tile.x() << ","
                                         << tile.y() << " " << tile.width() << "x" << tile.height();
            }
        }
}

