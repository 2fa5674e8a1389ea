// Skin buttons against the staged skin: hit tests by the bitmap's black
// pixels and beyond its edge, the press/release protocol and the grids.

#include "recorder/ui/skin_button.h"

#include "shared/skin/skin_library.h"

#include <QApplication>
#include <QPainter>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// The application is built on the first call, and later calls return the same one, since Qt allows
// a single QApplication per process.
QApplication& app() {
    // QApplication keeps references to argc and argv for its whole life, so both are static rather
    // than locals that would end with the call.
    static int argc = 1;
    static char name[] = "skin_button_test";
    static char* argv[] = {name, nullptr};
    // Never destroyed: Qt's input devices do not survive destruction at exit.
    static QApplication* a = new QApplication(argc, argv);
    return *a;
}

// Records commands in the order they arrive instead of acting on them, so a test can compare the
// whole list and catch an extra or repeated send.
class FakeOwner : public SkinButtonOwner {
public:
    // The application comes first: the fixture builds its owner before SetUp.
    FakeOwner() : widget((app(), nullptr)) {}
    QWidget widget;
    std::vector<uint32_t> posted;
    QWidget* SkinWidget() override { return &widget; }
    void PostCommand(uint32_t id) override { posted.push_back(id); }
};

// googletest builds a new fixture for each test, so posted starts empty every time. Buttons get
// the addresses of owner_ and skin_; as locals of a test body they are gone before these members
// are destroyed.
class SkinButtonTest : public ::testing::Test {
protected:
    void SetUp() override {
        app();
        // A failed ASSERT in SetUp keeps the test body from running, so the tests can use the size
        // of exit_ without checking it again.
        ASSERT_TRUE(skin_.load(std::string(KX_TEST_STAGE_KESTRA) + "/kxres1024.rcc"));
        exit_ = skin_.bitmap("EXIT_UP");
        ASSERT_FALSE(exit_.isNull());
        // The exit button is rounded: its corner is black, its middle is not.
        ASSERT_EQ(exit_.pixel(0, 0) & 0xFFFFFF, 0u);
        // The mask drops the alpha byte, which QImage::pixel returns along with the colour. If the
        // artwork broke either condition, the hit tests below would fail for reasons that have
        // nothing to do with the button.
        ASSERT_NE(exit_.pixel(exit_.width() / 2, exit_.height() / 2) & 0xFFFFFF, 0u);
    }
    // An exit button at (10, 20), scale times the bitmap's size.
    void make(CSkinButton& b, int scale, uint32_t id = 57665) {
        // Left, top, right, bottom, with the last two exclusive. For a bitmap 30 wide, scale 1
        // covers x from 10 to 39 and scale 2 covers 10 to 69.
        const int r[4] = {10, 20, 10 + scale * exit_.width(), 20 + scale * exit_.height()};
        b.Create(&owner_, &skin_, r, r, id, "");
        b.SetBitmaps("EXIT_UP", "EXIT_DW", "EXIT_ON", "");
    }

    SkinLibrary skin_;
    QImage exit_;
    FakeOwner owner_;
};

TEST_F(SkinButtonTest, HitTestFollowsTheBitmapShapeAndTheRectangle) {
    CSkinButton b;
    make(b, 1);
    const int w = exit_.width(), h = exit_.height();
    struct Case {
        int x, y;
        bool hit;
        const char* what;
    };
    // Points are in the owner's coordinates, so (10, 20) is pixel (0, 0) of the bitmap. Each
    // outside point misses one edge and stays central on the other axis, so a failure points to
    // that edge.
    const Case cases[] = {
        {10, 20, false, "black corner"},
        {10 + w / 2, 20 + h / 2, true, "face"},
        {9, 20 + h / 2, false, "left of the rectangle"},
        {10 + w, 20 + h / 2, false, "right edge is exclusive"},
        {10 + w / 2, 20 + h, false, "bottom edge is exclusive"},
    };
    for (const auto& c : cases) EXPECT_EQ(b.HitTest(c.x, c.y), c.hit) << c.what;
}

TEST_F(SkinButtonTest, DoubledElementSamplesTheBitmapUnscaledAndHitsBeyondIt) {
    CSkinButton b;
    // The rectangle is now twice the bitmap each way, but a point maps to a pixel by subtracting
    // the origin alone, with no division by two.
    make(b, 2);
    const int w = exit_.width(), h = exit_.height();
    EXPECT_FALSE(b.HitTest(10, 20));                         // bitmap corner, black
    EXPECT_TRUE(b.HitTest(10 + w / 2, 20 + h / 2));          // bitmap face
    EXPECT_TRUE(b.HitTest(10 + 2 * w - 1, 20 + 2 * h - 1));  // drawn corner is black, but beyond the bitmap
    // Offset (w + 1, 1) is past the bitmap's right edge but inside the rectangle, so there is no
    // pixel to read and the point counts as a hit.
    EXPECT_TRUE(b.HitTest(10 + w + 1, 20 + 1));
    EXPECT_FALSE(b.HitTest(10 + 2 * w, 20));
}

TEST_F(SkinButtonTest, PressAndReleaseOutsideSendsNothingAndRestoresTheLook) {
    CSkinButton b;
    make(b, 1);
    const int cx = 10 + exit_.width() / 2, cy = 20 + exit_.height() / 2;
    b.OnLButtonDown(MK_LBUTTON, cx, cy);
    EXPECT_EQ(b.state, CSkinButton::kPressed);
    EXPECT_EQ(b.currentBitmap(), "EXIT_DW");
    // A release off the button cancels the press: the state and picture go back to normal and no
    // command is posted.
    b.OnLButtonUp(0, 500, 500);
    EXPECT_EQ(b.state, CSkinButton::kNormal);
    EXPECT_EQ(b.currentBitmap(), "EXIT_UP");
    EXPECT_TRUE(owner_.posted.empty());

    b.OnLButtonDown(MK_LBUTTON, cx, cy);
    b.OnLButtonUp(0, cx, cy);
    // The list was empty before this second press, so the exact match shows that the press posted
    // nothing and the release posted once.
    EXPECT_EQ(owner_.posted, std::vector<uint32_t>{57665});

    // A press on a black corner is no press.
    b.OnLButtonDown(MK_LBUTTON, 10, 20);
    EXPECT_EQ(b.state, CSkinButton::kNormal);
}

TEST_F(SkinButtonTest, CheckedButtonTakesAReleaseWithoutPress) {
    CSkinButton b;
    make(b, 1, 2001);
    // The fields are set by hand and OnLButtonDown is not called, so the release has no press of
    // its own to complete and must still post the command.
    b.checked = 1;
    b.state = CSkinButton::kPressed;
    b.OnLButtonUp(0, 10 + exit_.width() / 2, 20 + exit_.height() / 2);
    EXPECT_EQ(owner_.posted, std::vector<uint32_t>{2001});
    EXPECT_EQ(b.currentBitmap(), "EXIT_DW");  // the checked look
}

TEST_F(SkinButtonTest, NotifyVariantSendsOnPressAndOnRelease) {
    CSkinButton b;
    make(b, 1, 205);
    const int cx = 10 + exit_.width() / 2, cy = 20 + exit_.height() / 2;
    b.OnLButtonDownNotify(MK_LBUTTON, cx, cy);
    b.OnLButtonUp(0, cx, cy);
    // The press posts at once and the release posts again with the same id, so the order is all
    // that tells them apart. The extra parentheses keep the macro from splitting its arguments at
    // the comma inside the braces.
    EXPECT_EQ(owner_.posted, (std::vector<uint32_t>{205, 205}));
}

TEST_F(SkinButtonTest, HoverAndDisabling) {
    CSkinButton b;
    make(b, 1);
    const int cx = 10 + exit_.width() / 2, cy = 20 + exit_.height() / 2;
    b.OnMouseMove(0, cx, cy);
    EXPECT_EQ(b.state, CSkinButton::kHover);
    EXPECT_EQ(b.currentBitmap(), "EXIT_ON");
    // Point (0, 0) is off the button. With the left button held the move changes nothing; the same
    // point with no button held, just below, ends the hover.
    b.OnMouseMove(MK_LBUTTON, 0, 0);  // dragging: ignored
    EXPECT_EQ(b.state, CSkinButton::kHover);
    b.OnMouseMove(0, 0, 0);
    EXPECT_EQ(b.currentBitmap(), "EXIT_UP");

    // Without a disabled bitmap the last picture stays; presses are ignored.
    b.Enable(false);
    EXPECT_EQ(b.currentBitmap(), "EXIT_UP");
    b.OnLButtonDown(MK_LBUTTON, cx, cy);
    EXPECT_EQ(b.state, CSkinButton::kNormal);
    EXPECT_FALSE(b.OnSetCursor(cx, cy, QCursor(Qt::PointingHandCursor)));

    CSkinButton m;
    const int r[4] = {0, 0, 40, 20};
    m.Create(&owner_, &skin_, r, r, 2001, "");
    // With a fourth bitmap named, Enable(false) switches to it at once and Enable(true) brings
    // back the first. The rectangle need not match the bitmap here, as only names are compared.
    m.SetBitmaps("Monitor_Up", "Monitor_Dw", "Monitor_On", "Monitor_Un");
    m.Enable(false);
    EXPECT_EQ(m.currentBitmap(), "Monitor_Un");
    m.Enable(true);
    EXPECT_EQ(m.currentBitmap(), "Monitor_Up");
}

TEST_F(SkinButtonTest, GridRowsAndColumns) {
    const QImage cell = skin_.bitmap("RELAYSTATUS_UP");
    ASSERT_FALSE(cell.isNull());
    const int cw = cell.width(), ch = cell.height();
    const QPoint mid(cw / 2, ch / 2);
    ASSERT_NE(cell.pixel(mid) & 0xFFFFFF, 0u);

    CSkinButton g;
    const int r[4] = {0, 0, cw, ch};
    g.Create(&owner_, &skin_, r, r, 3004, "");
    g.SetBitmaps("RELAYSTATUS_UP", "RELAYSTATUS_AC", "RELAYSTATUS_UN", "RELAYSTATUS_UN");
    const QRgb marker = qRgb(1, 2, 3);
    // Cells repeat every cw + gx across and ch + gy down. A point outside the image counts as not
    // painted, so the images below are larger than their grids; otherwise the checks for empty
    // cells would pass without testing anything.
    auto painted = [&](const QImage& img, int col, int row, int gx, int gy) {
        const QPoint p(col * (cw + gx) + mid.x(), row * (ch + gy) + mid.y());
        return img.rect().contains(p) && img.pixel(p) != marker;
    };

    int states[16] = {0, 1, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    // Room for 3 columns and 10 rows, though the grid should fill 2 by 8, so a cell drawn too far
    // would show up.
    QImage two(3 * (cw + 5), 10 * (ch + 3), QImage::Format_RGB32);
    two.fill(marker);
    {
        // The inner block ends the painter before the pixels are read.
        QPainter p(&two);
        g.DrawGrid(p, states, 16, 5, 3, 2);
    }
    EXPECT_TRUE(painted(two, 1, 7, 5, 3));  // 8 rows of 2
    EXPECT_FALSE(painted(two, 0, 8, 5, 3));
    EXPECT_FALSE(painted(two, 2, 0, 5, 3));
    // The cells take their states' bitmaps.
    EXPECT_EQ(two.pixel(mid), cell.pixel(mid));
    // State 1 has index 1 and must appear in column 1 of row 0, which shows that cells fill across
    // before going down.
    EXPECT_EQ(two.pixel(cw + 5 + mid.x(), mid.y()), skin_.bitmap("RELAYSTATUS_AC").pixel(mid));

    QImage row(14 * (cw + 3), 2 * ch, QImage::Format_RGB32);
    row.fill(marker);
    {
        QPainter p(&row);
        // A column count of 0 means no wrapping: cell 11 starts at x = 11 * (cw + 3), still in row
        // 0. Just the first 12 of the 16 states are used.
        g.DrawGrid(p, states, 12, 3, 0, 0);
    }
    EXPECT_TRUE(painted(row, 11, 0, 3, 0));  // one row of 12
    EXPECT_FALSE(painted(row, 12, 0, 3, 0));
    EXPECT_FALSE(painted(row, 0, 1, 3, 0));

    // A state other than -1, 0 or 1 leaves its cell empty.
    int odd[1] = {7};
    QImage one(cw, ch, QImage::Format_RGB32);
    one.fill(marker);
    {
        QPainter p(&one);
        g.DrawGrid(p, odd, 1, 0, 0, 0);
    }
    EXPECT_FALSE(painted(one, 0, 0, 0, 0));
}

}  // namespace
