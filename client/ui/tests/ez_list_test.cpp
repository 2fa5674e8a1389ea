// The owner-drawn list driven offscreen: options and column flags to pixels,
// editor keys and the walk from cell to cell, sorting by header clicks,
// column moves, the tip; a few screens saved under screens/client/.

#include "client/ui/ez_list.h"
#include "client/ui/ez_list_editors.h"
#include "client/ui/ez_list_tip.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <array>
#include <filesystem>
#include <set>
#include <vector>

namespace fl {
namespace {

// Builds a real list control inside a small window and drives it with synthetic mouse and key
// events, then reads back pixels, signals, column order and the questions the list put to its
// owner. The fixture wires the list to a five-row in-memory table through two callbacks: one
// supplies cell text, the other answers format, choice and edit questions and logs them. Rows
// carry their index in that table as item data, so a value can be followed through sorting and
// editing. Painting asks questions too, so a test clears the log just before the step it measures.
QApplication& App() {
    // QApplication keeps references to argc and argv for its whole life, so both are static; stack
    // locals would dangle as soon as this function returned.
    static int argc = 1;
    static char name[] = "fl_ezlist_tests";
    static char* argv[] = {name, nullptr};
    // Built on the first call and shared by all the tests, since a process may hold one
    // QApplication at a time. It is never deleted, which keeps it out of static destruction at
    // exit.
    static auto* a = new QApplication(argc, argv);
    return *a;
}

// Events are processed before the grab so that pending layout, focus and editor changes show in
// the picture. The files are for looking at; no test compares them.
void SaveScreen(QWidget& w, const char* file) {
    const std::filesystem::path dir = std::filesystem::path(FL_TEST_SCREENS_DIR) / "client";
    std::filesystem::create_directories(dir);
    QApplication::processEvents();
    w.grab().save(QString::fromStdString((dir / file).string()));
}

// Here b is the button that caused the event and bs the buttons held once it has happened. A drag
// move therefore passes NoButton with LeftButton held, and a release passes LeftButton with
// NoButton. sendEvent delivers at once, so a test can check the result on its next line.
void Send(QWidget* w, QEvent::Type t, QPoint p, Qt::MouseButton b, Qt::MouseButtons bs,
          Qt::KeyboardModifiers m = Qt::NoModifier) {
    QMouseEvent e(t, QPointF(p), QPointF(w->mapToGlobal(p)), b, bs, m);
    QApplication::sendEvent(w, &e);
}

// Press and release fall on the same point with no move between them, so the pair cannot be taken
// for a drag.
void Click(QWidget* w, QPoint p, Qt::KeyboardModifiers m = Qt::NoModifier) {
    Send(w, QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton, m);
    Send(w, QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton, m);
}

void Key(QWidget* w, int key, Qt::KeyboardModifiers m = Qt::NoModifier, const QString& text = {}) {
    QTest::keyClick(w, Qt::Key(key), m);
    (void)text;
}

// One flat colour over the whole 16 x 16 image lets a single sampled pixel tell which image was
// drawn.
QPixmap Solid(QColor c) {
    QPixmap pm(16, 16);
    pm.fill(c);
    return pm;
}

// Column ids serve as indexes into a row of Owner::cells and as bit numbers in the list's masks.
// In the starting order an id equals its position; once a column has moved the two differ, so take
// care which one a call wants.
enum : int { kName = 0, kStatus = 1, kCount = 2, kAddress = 3, kMode = 4 };

// The owner: five rows of cells kept by item data, every question recorded.
struct Owner {
    std::vector<std::array<QString, 5>> cells = {
        {"beta", "0", "10", "10.0.0.2", "Auto"},
        {"Alpha", "1", "9", "9.255.1.1", "Manual"},
        {"gamma", "0", "-3", "192.168.1.10", "Auto"},
        {"alpha2", "1", "100", "10.0.0.10", "Off"},
        {"delta", "1", "7", "255.255.255.255", "Auto"},
    };
    // Grows with each question until a test clears it, so counts are meaningful only after a clear
    // placed right before the step being measured.
    std::vector<CCellInfo> asked;
    QStringList choices = {"Auto", "Manual", "Off", "auto-night"};
    bool refuseChoices = false;
    bool acceptEdits = true;
    QColor formatColor;  // given for every cell when valid
    int rowPaintedAnswer = 0;

    // Logs the question before answering, so the log holds what the list sent and not the answer.
    // A result of 0 means no answer or a refusal, and 1 means the answer fields were filled or the
    // edit was taken.
    int Answer(CCellInfo& i) {
        asked.push_back(i);
        switch (i.kind) {
        case kCellFormat:
            if (!formatColor.isValid()) return 0;
            i.flags = kCellTextColor;
            i.textColor = formatColor;
            return 1;
        case kCellChoices:
            if (refuseChoices) return 0;
            *i.choices = choices;
            return 1;
        case kCellEdited:
            if (!acceptEdits) return 0;
            // Indexed by item data and column id, not by row and position, so an edit reaches the
            // right value after sorting or column moves. Typing "42" into Count of item 1 sets
            // cells[1][2].
            cells[i.itemData][size_t(i.columnId)] = i.text;
            return 1;
        case kCellRowPainted: return rowPaintedAnswer;
        default: return 0;
        }
    }
    int Count(int kind) const {
        return int(std::count_if(asked.begin(), asked.end(), [&](const CCellInfo& i) { return i.kind == kind; }));
    }
};

// Each test gets a fresh window, list and owner, so changes to cells, options or column order do
// not leak from one test to the next. Within a test they do add up, and several tests rely on
// that.
class EzListTest : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        win.resize(520, 220);
        list = new CEzListCtrl(&win, 1377);
        // The five columns take 90 + 60 + 60 + 110 + 80 = 400 of the 520 pixels, and five rows of
        // 18 take 90 of the 220. The free space to the right and below is where the tests sample
        // the row extension and click outside the rows.
        list->setGeometry(0, 0, 520, 220);
        CColumnSet& cs = list->NewColumnSet();
        cs.AddColumn(kName, "Name", "", kFmtLeft, 90, kColTextEdit | kColSortable);
        cs.AddColumn(kStatus, "Status", "", kFmtCenter, 60, kColImage | kColFixedWidth);
        cs.AddColumn(kCount, "Count", "", kFmtRight, 60, kColTextEdit | kColNumericSort | kColSortable);
        cs.AddColumn(kAddress, "Address", "", kFmtLeft, 110, kColDropList | kColDottedSort | kColSortable);
        cs.AddColumn(kMode, "Mode", "", kFmtLeft, 80, kColEditCombo);
        cs.SetOrder({kName, kStatus, kCount, kAddress, kMode});
        // The first argument holds the bits to remove and the second the bits to add. Taking the
        // permanent scroll bars away leaves their space to the viewport that the pixel tests
        // measure.
        list->SetOptions(kEzScrollBarsAlways, 0);
        ASSERT_TRUE(list->ApplyColumns());
        list->SetRowHeight(18);
        // The colours are fixed here so that pixel checks do not depend on the palette of the
        // machine running them.
        list->SetTextBackground(Qt::white);
        list->SetBackground(Qt::white);
        list->SetHighlightColor(QColor(0, 0, 200));
        // Looks cells up by item data and column id. An item or id out of range leaves the text as
        // it came in, which keeps the lookup inside the table.
        list->SetTextCallback([this](int, int id, std::uint32_t item, QString& t) {
            if (item < owner.cells.size() && id >= 0 && id < 5) t = owner.cells[item][size_t(id)];
        });
        list->SetCellInfoCallback([this](CCellInfo& i) { return owner.Answer(i); });
        list->SetImages({Solid(Qt::red), Solid(Qt::green)});
        // Item data starts equal to the row number. After a sort it still names the entry in
        // owner.cells, so Order() can report where each one went.
        for (int r = 0; r < 5; ++r) list->AddRow(r, std::uint32_t(r));
        win.show();
        // Selected rows are highlighted only while the list has the focus, and editors end when
        // they lose it. The window must therefore be active and the focus settled before a test
        // body starts.
        QApplication::setActiveWindow(&win);
        list->setFocus();
        QApplication::processEvents();
    }
    // Events still queued are run here while the list and the owner exist, because the list's
    // callbacks reach the owner through this fixture.
    void TearDown() override { QApplication::processEvents(); }

    // Takes a column position, not an id. A negative dx gives the centre of the cell, otherwise dx
    // counts pixels from its left edge. The point is in viewport coordinates, as Click and Send
    // need when aimed at the viewport.
    QPoint CellPoint(int row, int pos, int dx = -1) const {
        const QRect r = list->visualRect(list->model()->index(row, pos));
        return dx < 0 ? r.center() : QPoint(r.left() + dx, r.center().y());
    }
    QRect Cell(int row, int pos) const { return list->visualRect(list->model()->index(row, pos)); }
    // Grabbing paints the viewport on the spot, so the format and row-painted questions are asked
    // during this call. The image shares its coordinates with Cell().
    QImage Shot() const { return list->viewport()->grab().toImage(); }
    // Item data from top to bottom. With the starting rows it is 0, 1, 2, 3, 4, and a sort
    // permutes it.
    std::vector<std::uint32_t> Order() const {
        std::vector<std::uint32_t> o;
        for (int r = 0; r < list->RowCount(); ++r) o.push_back(list->ItemData(r));
        return o;
    }
    // Aims at the middle of the section, away from the dividers, so that the click counts as a
    // sort click and not as the start of a resize.
    void ClickHeader(int pos) {
        auto* h = list->Header();
        Click(h->viewport(), QPoint(h->sectionViewportPosition(pos) + h->sectionSize(pos) / 2, h->height() / 2));
        QApplication::processEvents();
    }
    template <class T>
    T* Editor() const {
        QApplication::processEvents();
        return list->findChild<T*>(QString(), Qt::FindChildrenRecursively);
    }
    QWidget* OpenEditor() const { return list->ActiveEditor(); }

    // Members are constructed in the order they are declared, and a QWidget needs a QApplication
    // to exist. This member must stay above win; calling App() in SetUp alone would be too late,
    // since win is built before SetUp runs.
    struct AppFirst {
        AppFirst() { App(); }
    } appFirst;
    QWidget win;
    CEzListCtrl* list = nullptr;
    Owner owner;
};

// ---- set-up -------------------------------------------------------------

TEST_F(EzListTest, ColumnSetFillsMasksOrderAndHeaderBits) {
    // The list starts out with kEzInitialOptions; SetUp took one bit away, and applying the
    // columns must not have touched the rest.
    EXPECT_EQ(list->Options(), kEzInitialOptions & ~std::uint32_t(kEzScrollBarsAlways));
    EXPECT_EQ(list->ColumnCount(), 5);
    // Masks hold one bit per column id. Name (0) and Count (2) have the text editor, which gives 1
    // + 4 = 5.
    EXPECT_EQ(list->TextEditMask(), (1u << kName) | (1u << kCount));
    EXPECT_EQ(list->DropListMask(), 1u << kAddress);
    EXPECT_EQ(list->EditComboMask(), 1u << kMode);
    EXPECT_EQ(list->NumericMask(), 1u << kCount);
    EXPECT_EQ(list->DottedMask(), 1u << kAddress);
    EXPECT_EQ(list->ImageMask(), 1u << kStatus);
    // Sortable columns start with their direction bit set: the first sort is descending.
    EXPECT_EQ(list->Header()->SortBits(), (1u << kName) | (1u << kCount) | (1u << kAddress));
    EXPECT_EQ(list->Header()->FixedWidthBits(), 1u << kStatus);
    EXPECT_EQ(list->RowHeight(), 18);
    EXPECT_EQ(list->ColumnWidth(3), 110);

    // A new order skips ids without a definition; ids outside 0..31 are refused.
    CColumnSet& cs = list->NewColumnSet();
    EXPECT_EQ(cs.AddColumn(32, "x", "", 0, 50, 0), -1);
    EXPECT_EQ(cs.AddColumn(-1, "x", "", 0, 50, 0), -1);
    cs.AddColumn(7, "Seven", "", kFmtLeft, 40, kColHeaderImage | kColNoArrow, 3);
    cs.AddColumn(2, "Two", "", kFmtLeft, 40, 0);
    // Id 9 was never added, so it drops out and 7 moves up to position 1, leaving two columns.
    cs.SetOrder({2, 9, 7});
    ASSERT_TRUE(list->ApplyColumns());
    EXPECT_EQ(list->ColumnCount(), 2);
    EXPECT_EQ(list->ColumnId(0), 2);
    EXPECT_EQ(list->ColumnId(1), 7);
    EXPECT_EQ(list->ColumnId(2), -1);
    // A column with kColHeaderImage has its image index and an underscore as its title in place of
    // the given text: index 3 gives "3_", not "Seven".
    EXPECT_EQ(list->model()->headerData(1, Qt::Horizontal).toString(), "3_");
    EXPECT_EQ(list->TextEditMask(), 0u);  // the list's masks start over
    EXPECT_TRUE(list->Header()->NoArrowBits() & (1u << 7));
    EXPECT_TRUE(list->Header()->FixedWidthBits() & (1u << kStatus));  // the header's keep theirs
    const int none = 0;
    // This overload takes a count and a pointer. A count of 0 empties the order even though the
    // pointer is valid.
    cs.SetOrder(0, &none);
    EXPECT_TRUE(cs.Order().empty());

    // A list that was never given a column set has nothing to apply and reports that with false.
    CEzListCtrl bare;
    EXPECT_FALSE(bare.ApplyColumns());
}

// ---- drawing --------------------------------------------------------------

TEST_F(EzListTest, OptionsDrawGridImagesHighlightAndCurrentCell) {
    // The last cell of row 0 marks where the columns end. Points beyond last.right() show whether
    // the row's grid and highlight carry on over the empty space.
    const QColor grid(192, 192, 192), white(Qt::white), hi(0, 0, 200);
    const QRect c00 = Cell(0, 0);
    const QRect last = Cell(0, 4);
    struct Case {
        const char* what;
        std::uint32_t remove, add;
        QPoint at;
        QColor want;
    } cases[] = {
        {"vertical grid at a cell's right edge", 0, 0, QPoint(c00.right(), c00.center().y()), grid},
        {"no vertical grid", kEzVerticalGrid, 0, QPoint(c00.right(), c00.center().y()), white},
        {"horizontal grid at a row's bottom", 0, 0, QPoint(c00.left() + 3, c00.bottom()), grid},
        {"horizontal grid reaches the right edge", 0, 0, QPoint(last.right() + 20, c00.bottom()), grid},
        {"no horizontal grid", kEzHorizontalGrid, 0, QPoint(c00.left() + 3, c00.bottom()), white},
        {"grid stops after the last column", kEzRowToRightEdge, 0, QPoint(last.right() + 20, c00.bottom()), white},
    };
    for (const Case& c : cases) {
        // Removal takes effect before adding, so clearing all the low bits and adding the initial
        // ones gives each case the same start, whatever the case before it switched off.
        list->SetOptions(0xFFFF, kEzInitialOptions & ~std::uint32_t(kEzScrollBarsAlways));
        list->SetOptions(c.remove, c.add);
        EXPECT_EQ(Shot().pixelColor(c.at), c.want) << c.what;
    }
    list->SetOptions(0xFFFF, kEzInitialOptions);

    // Image column: "1" is the green image, "0" red, a text that is not a
    // number image 0; without the image option the text is drawn instead.
    const QPoint status1 = Cell(1, 1).center(), status0 = Cell(0, 1).center();
    EXPECT_EQ(Shot().pixelColor(status1), QColor(Qt::green));
    EXPECT_EQ(Shot().pixelColor(status0), QColor(Qt::red));
    // The callback reads owner.cells live, so changing the table is enough for the next paint to
    // show it; the list needs no refilled row.
    owner.cells[1][kStatus] = "on";
    list->viewport()->update();
    EXPECT_EQ(Shot().pixelColor(status1), QColor(Qt::red));
    owner.cells[1][kStatus] = "1";
    list->SetOptions(kEzDrawImages, 0);
    EXPECT_NE(Shot().pixelColor(status1), QColor(Qt::green));
    list->SetOptions(0, kEzDrawImages);

    // A selected row is highlighted, out to the right edge; the current cell of
    // the focused row stays plain under 0x4000.
    list->SelectRow(2);
    list->SetCurrentColumn(2);
    QImage img = Shot();
    // The sample points sit close to the cell's top left corner, clear of the grid lines, which
    // run along the right and bottom edges.
    EXPECT_EQ(img.pixelColor(Cell(2, 0).left() + 1, Cell(2, 0).top() + 2), hi);
    EXPECT_EQ(img.pixelColor(Cell(2, 2).left() + 2, Cell(2, 2).top() + 2), white) << "current cell";
    EXPECT_EQ(img.pixelColor(Cell(2, 3).left() + 2, Cell(2, 3).top() + 2), hi);
    EXPECT_EQ(img.pixelColor(last.right() + 30, Cell(2, 0).top() + 2), hi) << "row to the right edge";
    // The image of a highlighted row is blended half with the highlight.
    const QColor blended = img.pixelColor(Cell(2, 1).center());
    EXPECT_NE(blended, QColor(Qt::red));
    // Half of pure red and half of the highlight (0, 0, 200) comes to about (127, 0, 100), so a
    // blue part above 50 tells a blended image from a plain red one without fixing the rounding.
    EXPECT_GT(blended.blue(), 50);
    list->SetOptions(kEzPlainCurrentCell, 0);
    EXPECT_EQ(Shot().pixelColor(Cell(2, 2).left() + 2, Cell(2, 2).top() + 2), hi);
    list->SetOptions(kEzRowToRightEdge, 0);
    EXPECT_EQ(Shot().pixelColor(last.right() + 30, Cell(2, 0).top() + 2), white);
    list->SetOptions(0, kEzRowToRightEdge | kEzPlainCurrentCell);

    // Without the focus a selected row is drawn plain, unless selection is shown always.
    QWidget other(&win);
    other.setFocusPolicy(Qt::StrongFocus);
    other.show();
    other.setFocus();
    QApplication::processEvents();
    ASSERT_FALSE(list->hasFocus());
    EXPECT_EQ(Shot().pixelColor(Cell(2, 0).left() + 1, Cell(2, 0).top() + 2), white);
    list->SetShowSelectionAlways(true);
    EXPECT_EQ(Shot().pixelColor(Cell(2, 0).left() + 1, Cell(2, 0).top() + 2), hi);
}

// The questions are asked while painting, so each step here clears the log, paints through Shot()
// and then reads what was asked.
TEST_F(EzListTest, FormatAndRowPaintedQuestions) {
    // Format asked per cell; with 0x0200 only column 0 is asked and its answer
    // (here a colour) stays for the rest of the row.
    owner.formatColor = QColor(200, 0, 0);
    owner.asked.clear();
    Shot();
    // A set drops the repeats: five rows ask about the same five columns, and what matters is
    // which columns were asked about, not how often.
    std::set<int> ids;
    for (const CCellInfo& i : owner.asked)
        if (i.kind == kCellFormat) ids.insert(i.columnId);
    EXPECT_EQ(ids, (std::set<int>{kName, kStatus, kCount, kAddress, kMode}));
    list->SetOptions(0, kEzFormatFirstColumn);
    owner.asked.clear();
    const QImage img = Shot();
    ids.clear();
    for (const CCellInfo& i : owner.asked)
        if (i.kind == kCellFormat) ids.insert(i.columnId);
    EXPECT_EQ(ids, std::set<int>{kName});
    // The Count cell's text took column 0's red.
    const QRect count = Cell(0, 2);
    // Text is antialiased, so few pixels need to have exactly (200, 0, 0). The bounds accept
    // strong reds, and the scan stops short of the cell's bottom line to leave the grid out.
    bool red = false;
    for (int x = count.left(); x <= count.right(); ++x)
        for (int y = count.top(); y < count.bottom(); ++y)
            if (const QColor px = img.pixelColor(x, y); px.red() > 140 && px.green() < 90 && px.blue() < 90) red = true;
    EXPECT_TRUE(red);
    list->SetOptions(kEzAskFormat, 0);
    owner.asked.clear();
    Shot();
    EXPECT_EQ(owner.Count(kCellFormat), 0);

    // Row painted: asked once per visible row; a non-zero answer takes the bottom line away.
    const QPoint bottom(Cell(0, 0).left() + 3, Cell(0, 0).bottom());
    // The first paint runs without kEzTellRowPainted and must add no such question. The 5 counted
    // after the next paint therefore all come from that one, one for each visible row.
    owner.asked.clear();
    EXPECT_EQ(Shot().pixelColor(bottom), QColor(192, 192, 192));
    EXPECT_EQ(owner.Count(kCellRowPainted), 0);
    list->SetOptions(0, kEzTellRowPainted);
    owner.rowPaintedAnswer = 1;
    EXPECT_EQ(Shot().pixelColor(bottom), QColor(Qt::white));
    EXPECT_EQ(owner.Count(kCellRowPainted), 5);
    owner.rowPaintedAnswer = 0;
    EXPECT_EQ(Shot().pixelColor(bottom), QColor(192, 192, 192));
}

// ---- editors --------------------------------------------------------------

TEST_F(EzListTest, FirstClickSelectsSecondClickEdits) {
    // The first click makes the cell current, and a click on the cell that is already current
    // opens its editor. That is why the same point is clicked twice.
    Click(list->viewport(), CellPoint(1, 2));
    EXPECT_EQ(list->FocusedRow(), 1);
    EXPECT_EQ(list->CurrentColumn(), 2);
    EXPECT_EQ(OpenEditor(), nullptr);
    Click(list->viewport(), CellPoint(1, 2));
    // The cast gives null for an editor of another kind as well as for none, so the check below
    // covers both.
    auto* e = qobject_cast<CCellEdit*>(OpenEditor());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->text(), "9");
    EXPECT_EQ(e->alignment() & Qt::AlignRight, Qt::AlignRight);
    // Geometry: the cell less 6 pixels on each side, one pixel down, two up.
    const QRect cell = Cell(1, 2);
    EXPECT_EQ(e->geometry().left(), cell.left() + 6);
    EXPECT_EQ(e->geometry().right(), cell.right() - 6);
    EXPECT_EQ(e->geometry().top(), cell.top() + 1);
    // A click on a cell without an editor starts nothing.
    Key(e, Qt::Key_Escape);
    Click(list->viewport(), CellPoint(1, 1));
    EXPECT_EQ(OpenEditor(), nullptr);
}

TEST_F(EzListTest, TextEditorKeysAndCommit) {
    list->SelectRow(1);
    // Unchanged: nothing goes to the owner; Escape after typing neither.
    struct Case {
        const char* what;
        QString type;
        int key;
        int edits;
        QString cell;
    } cases[] = {
        {"unchanged Enter", "", Qt::Key_Return, 0, "Alpha"},
        {"typed then Escape", "Zeta", Qt::Key_Escape, 0, "Alpha"},
        {"typed then Enter", "Zeta", Qt::Key_Return, 1, "Zeta"},
        {"same text retyped", "Zeta", Qt::Key_Return, 0, "Zeta"},
    };
    // The cases run in this order on one table. The third stores "Zeta", which the fourth then
    // types again to show that the texts are compared at commit: typing alone does not make an
    // edit.
    for (const Case& c : cases) {
        owner.asked.clear();
        CCellEdit* e = list->StartTextEdit(1, 0, false);
        ASSERT_NE(e, nullptr) << c.what;
        // The old text starts out selected, so typing replaces it. Without that the third case
        // would store more than "Zeta".
        EXPECT_TRUE(e->hasSelectedText());
        if (!c.type.isEmpty()) QTest::keyClicks(e, c.type);
        Key(e, c.key);
        QApplication::processEvents();
        EXPECT_EQ(owner.Count(kCellEdited), c.edits) << c.what;
        EXPECT_EQ(owner.cells[1][kName], c.cell) << c.what;
        EXPECT_EQ(OpenEditor(), nullptr) << c.what;
        // Ending an editor must hand the focus back to the list, or the arrow keys and the row
        // highlight would stop working after an edit.
        EXPECT_TRUE(list->hasFocus()) << c.what;
    }

    // Losing the focus commits too.
    CCellEdit* e = list->StartTextEdit(1, 2, false);
    ASSERT_NE(e, nullptr);
    QTest::keyClicks(e, "42");
    // The spy is set up after the typing and before the focus moves, so the one signal it counts
    // is the commit caused by losing the focus.
    QSignalSpy done(list, &CEzListCtrl::editDone);
    QWidget other(&win);
    other.setFocusPolicy(Qt::StrongFocus);
    other.show();
    other.setFocus();
    QApplication::processEvents();
    EXPECT_EQ(owner.cells[1][kCount], "42");
    EXPECT_EQ(done.count(), 1);

    // A long text widens the editor to the list's right edge.
    list->setFocus();
    e = list->StartTextEdit(1, 2, false);
    ASSERT_NE(e, nullptr);
    const int before = e->width();
    QTest::keyClicks(e, "12345678901234567890");
    EXPECT_GT(e->width(), before);
    // QRect::right() is the last pixel inside the rectangle, so right() + 1 equals the viewport
    // width when the editor ends exactly at the edge. Twenty digits need far more room than the 60
    // pixel column.
    EXPECT_EQ(e->geometry().right() + 1, list->viewport()->width());
    Key(e, Qt::Key_Escape);

    // The owner refusing an edit leaves the cell to the callback.
    owner.acceptEdits = false;
    e = list->StartTextEdit(1, 0, false);
    QTest::keyClicks(e, "Nope");
    Key(e, Qt::Key_Return);
    EXPECT_EQ(owner.cells[1][kName], "Zeta");

    // The owner refilling the rows cancels an open edit; a sort commits it first.
    owner.acceptEdits = true;
    owner.asked.clear();
    e = list->StartTextEdit(1, 0, false);
    QTest::keyClicks(e, "Lost");
    // Row numbers lose their meaning once the rows are gone, so the open edit is dropped: the
    // owner is asked nothing and "Lost" is not stored.
    list->DeleteAllRows();
    QApplication::processEvents();
    EXPECT_EQ(OpenEditor(), nullptr);
    EXPECT_EQ(owner.Count(kCellEdited), 0);
    for (int r = 0; r < 5; ++r) list->AddRow(r, std::uint32_t(r));
    e = list->StartTextEdit(1, 0, false);
    QTest::keyClicks(e, "Kept");
    // The commit has to come before the rows are reordered. At that moment row 1 still holds item
    // 1, so "Kept" lands in cells[1]; after the sort, row 1 could be another item.
    list->SortByColumn(0, true);
    QApplication::processEvents();
    EXPECT_EQ(OpenEditor(), nullptr);
    EXPECT_EQ(owner.cells[1][kName], "Kept");
    // A list destroyed under an open combo editor takes it down cleanly.
    list->StartComboEdit(1, 4, true, false);
    // The pointer is cleared after the delete, and pending events are then run to show that
    // nothing queued still reaches the list or its editor.
    delete list;
    list = nullptr;
    QApplication::processEvents();
}

TEST_F(EzListTest, EditorKeysWalkFromCellToCell) {
    // Each case: the cell the editor starts in, the key, and where the walk ends:
    // the current column, the focused row and the editor's cell (-1: none open).
    struct Case {
        const char* what;
        int row, pos;
        QString type;
        int key;
        Qt::KeyboardModifiers mods;
        int wantColumn, wantRow, editorRow, editorPos;
    } cases[] = {
        {"Tab to the next editable cell", 1, 0, "", Qt::Key_Tab, Qt::NoModifier, 2, 1, 1, 2},
        {"Tab past the row's last editable cell", 1, 4, "", Qt::Key_Tab, Qt::NoModifier, 0, 2, 2, 0},
        {"Tab from the last editable cell of the last row", 4, 4, "", Qt::Key_Tab, Qt::NoModifier, 4, 4, -1, -1},
        {"Shift+Tab back", 1, 2, "", Qt::Key_Tab, Qt::ShiftModifier, 0, 1, 1, 0},
        {"Shift+Tab from the first editable cell of row 0", 0, 0, "", Qt::Key_Tab, Qt::ShiftModifier, 0, 0, -1, -1},
        {"Left at the start moves one column left", 1, 2, "", Qt::Key_Left, Qt::NoModifier, 1, 1, -1, -1},
        {"Right at the end moves one column right", 1, 2, "", Qt::Key_Right, Qt::NoModifier, 3, 1, -1, -1},
        {"Up goes one row up", 2, 2, "", Qt::Key_Up, Qt::NoModifier, 2, 1, -1, -1},
        {"Down goes one row down", 2, 2, "", Qt::Key_Down, Qt::NoModifier, 2, 3, -1, -1},
        {"Down from the last row stays", 4, 2, "", Qt::Key_Down, Qt::NoModifier, 2, 4, -1, -1},
    };
    for (const Case& c : cases) {
        while (QWidget* open = OpenEditor()) Key(open, Qt::Key_Escape);
        // Focus, selected row and current column are set again for each case, since the walk
        // before it may have changed all three.
        list->setFocus();
        list->SelectRow(c.row);
        list->SetCurrentColumn(c.pos);
        QWidget* e = list->StartCellEditor(c.row, c.pos, false);
        ASSERT_NE(e, nullptr) << c.what;
        if (auto* t = qobject_cast<CCellEdit*>(e)) {
            // Left and Right leave the cell only from the ends of the text. The selection is
            // dropped and the caret put at the end for Right and at the start for the other keys,
            // so the key under test does walk.
            t->deselect();
            t->setCursorPosition(c.key == Qt::Key_Right ? int(t->text().size()) : 0);
        }
        // An editable combo takes its typing in an inner line edit, so keys are sent there. A
        // list-only combo has no such field and handles keys itself, as a text editor does.
        QWidget* target = qobject_cast<CCellComboEditor*>(e) && static_cast<CCellComboEditor*>(e)->Field()
                              ? static_cast<CCellComboEditor*>(e)->Field()
                              : e;
        Key(target, c.key, c.mods);
        QApplication::processEvents();
        EXPECT_EQ(list->CurrentColumn(), c.wantColumn) << c.what;
        EXPECT_EQ(list->FocusedRow(), c.wantRow) << c.what;
        QWidget* now = OpenEditor();
        // Tab and Shift+Tab open an editor in the cell they reach; the arrows just move. Right
        // from Count lands on Address, which does have an editor, and still none opens.
        if (c.editorRow < 0) {
            EXPECT_EQ(now, nullptr) << c.what;
        } else {
            ASSERT_NE(now, nullptr) << c.what;
            // The editor is smaller than its cell, so its centre is looked up in the list to find
            // the cell it belongs to.
            const QModelIndex at = list->indexAt(now->geometry().center());
            EXPECT_EQ(at.row(), c.editorRow) << c.what;
            EXPECT_EQ(at.column(), c.editorPos) << c.what;
        }
    }
    while (QWidget* open = OpenEditor()) Key(open, Qt::Key_Escape);

    // Left inside the text only moves the caret.
    CCellEdit* t = list->StartTextEdit(1, 0, false);
    t->deselect();
    t->setCursorPosition(2);
    Key(t, Qt::Key_Left);
    // The same editor object must still be open: the caret had text to its left, so Left went from
    // 2 to 1 instead of leaving the cell.
    EXPECT_EQ(OpenEditor(), t);
    EXPECT_EQ(t->cursorPosition(), 1);
    Key(t, Qt::Key_Escape);
}

// The same walk the editor keys take, called directly with a starting cell. Codes 0 and 1 look for
// an editable cell and open it, going on into the next or previous row; codes 2 to 5 move one
// step, stop at the edges and open nothing.
TEST_F(EzListTest, NavigateCodesAsAMethod) {
    struct Case {
        const char* what;
        int code, row, pos;
        int startFocus, startColumn;
        int wantColumn, wantFocus;
        bool editor;
    } cases[] = {
        {"0 next editable", kNavNextEditable, 0, 2, 0, 2, 3, 0, true},
        {"0 wraps to the next row", kNavNextEditable, 0, 4, 0, 4, 0, 1, true},
        {"0 stops after the last row", kNavNextEditable, 4, 4, 4, 4, 4, 4, false},
        {"1 previous editable skips the image column", kNavPrevEditable, 3, 2, 3, 2, 0, 3, true},
        {"1 wraps to the previous row's last", kNavPrevEditable, 3, 0, 3, 0, 4, 2, true},
        {"1 stops before row 0", kNavPrevEditable, 0, 0, 0, 0, 0, 0, false},
        {"2 left", kNavLeft, 1, 3, 1, 3, 2, 1, false},
        {"2 left stops at column 0", kNavLeft, 1, 0, 1, 0, 0, 1, false},
        {"3 right", kNavRight, 1, 3, 1, 3, 4, 1, false},
        {"3 right stops at the last column", kNavRight, 1, 4, 1, 4, 4, 1, false},
        {"4 row up", kNavRowUp, 2, 1, 2, 1, 1, 1, false},
        {"4 row up from row 0", kNavRowUp, 0, 1, 0, 1, 1, 0, false},
        {"5 row down to the last row", kNavRowDown, 3, 1, 3, 1, 1, 4, false},
        {"5 row down from the last row", kNavRowDown, 4, 1, 4, 1, 1, 4, false},
    };
    for (const Case& c : cases) {
        while (QWidget* open = OpenEditor()) Key(open, Qt::Key_Escape);
        list->setFocus();
        list->SelectRow(c.startFocus);
        list->SetCurrentColumn(c.startColumn);
        list->Navigate(c.code, c.row, c.pos);
        QApplication::processEvents();
        EXPECT_EQ(list->CurrentColumn(), c.wantColumn) << c.what;
        EXPECT_EQ(list->FocusedRow(), c.wantFocus) << c.what;
        // With a single row selected the selection moves along with the focus, also when the walk
        // stops at an edge and stays where it was.
        EXPECT_EQ(list->SelectedRows(), std::vector<int>{c.wantFocus}) << c.what;
        EXPECT_EQ(OpenEditor() != nullptr, c.editor) << c.what;
    }
    while (QWidget* open = OpenEditor()) Key(open, Qt::Key_Escape);

    // With several rows selected the walk keeps them and adds the found row.
    list->SelectRow(0);
    // Passing false adds the row to the selection, where the call above replaced it. Rows 0 and 2
    // are now selected, and the step down from 2 adds 3.
    list->SelectRow(2, false);
    list->Navigate(kNavRowDown, 2, 0);
    EXPECT_EQ(list->SelectedRows(), (std::vector<int>{0, 2, 3}));
}

// These keys go to the list itself, with no editor open. Opening the editor wins over reporting
// the row: rowActivated comes when editing on Enter is off and kEzEnterActivates is on.
TEST_F(EzListTest, EnterOptions) {
    list->SelectRow(1);
    list->SetCurrentColumn(2);
    QSignalSpy activated(list, &CEzListCtrl::rowActivated);
    Key(list, Qt::Key_Return);
    ASSERT_NE(qobject_cast<CCellEdit*>(OpenEditor()), nullptr) << "Enter opens the current cell";
    Key(OpenEditor(), Qt::Key_Escape);
    EXPECT_EQ(activated.count(), 0);

    list->SetOptions(kEzEnterEdits, 0);
    Key(list, Qt::Key_Return);
    EXPECT_EQ(OpenEditor(), nullptr);
    ASSERT_EQ(activated.count(), 1);
    // The signal's first argument is the row, here the one selected at the top.
    EXPECT_EQ(activated.at(0).at(0).toInt(), 1);

    list->SetOptions(kEzEnterActivates, kEzEnterEdits);
    // Status is neither editable nor reported at this point because kEzEnterActivates was just
    // removed, so the count stays at the one signal from before.
    list->SetCurrentColumn(1);  // no editor there: nothing opens, nothing reported
    Key(list, Qt::Key_Return);
    EXPECT_EQ(OpenEditor(), nullptr);
    EXPECT_EQ(activated.count(), 1);
}

TEST_F(EzListTest, SeveralSelectedRowsTakeTheValueWithOption0x0040) {
    list->SelectRow(0);
    list->SelectRow(3, false);
    CCellEdit* e = list->StartTextEdit(3, 2, false);
    ASSERT_NE(e, nullptr);
    QTest::keyClicks(e, "5");
    Key(e, Qt::Key_Return);
    EXPECT_EQ(owner.cells[3][kCount], "5");
    EXPECT_EQ(owner.cells[0][kCount], "10") << "only the edited row without 0x0040";

    list->SetOptions(0, kEzEditAllSelected);
    // Without false this call starts a new selection, so exactly rows 0 and 3 are selected
    // whatever the first edit left behind.
    list->SelectRow(0);
    list->SelectRow(3, false);
    owner.asked.clear();
    e = list->StartTextEdit(3, 2, false);
    QTest::keyClicks(e, "6");
    Key(e, Qt::Key_Return);
    // The owner is asked once per selected row, the edited one included, so two rows give two
    // edits. Row 1 is not selected and keeps "9".
    EXPECT_EQ(owner.Count(kCellEdited), 2);
    EXPECT_EQ(owner.cells[3][kCount], "6");
    EXPECT_EQ(owner.cells[0][kCount], "6");
    EXPECT_EQ(owner.cells[1][kCount], "9");
}

TEST_F(EzListTest, ComboEditors) {
    list->SelectRow(1);
    // Refused choices: no editor.
    owner.refuseChoices = true;
    EXPECT_EQ(list->StartComboEdit(1, 4, true, false), nullptr);
    owner.refuseChoices = false;

    // Editable: auto-complete without case; Backspace does not complete again.
    CCellComboEditor* c = list->StartComboEdit(1, 4, true, false);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->Text(), "Manual");
    // CurrentChoice() is an index into the owner's choices, where "Manual" is entry 1, or -1 when
    // the cell's text is not among them.
    EXPECT_EQ(c->CurrentChoice(), 1);
    ASSERT_NE(c->Field(), nullptr);
    c->Field()->clear();
    QTest::keyClicks(c->Field(), "o");
    EXPECT_EQ(c->Text(), "Off");
    // The completed part is left selected, so the next typed letter replaces it. After "o" the
    // text is "Off" with "ff" selected.
    EXPECT_EQ(c->Field()->selectedText(), "ff");
    c->Field()->clear();
    // Completion takes over the spelling of the choice, so "AUTO-" turns into "auto-night" with
    // "night" selected. The first Backspace below removes that part and the second the hyphen,
    // leaving "auto". Completing again on Backspace would put the deleted text straight back.
    QTest::keyClicks(c->Field(), "AUTO-");
    EXPECT_EQ(c->Text(), "auto-night");
    Key(c->Field(), Qt::Key_Backspace);  // removes the completed part
    Key(c->Field(), Qt::Key_Backspace);
    EXPECT_EQ(c->Text(), "auto");
    Key(c->Field(), Qt::Key_Down);  // from "Manual" (1) to "Off" (2)
    EXPECT_EQ(c->Text(), "Off");
    Key(c->Field(), Qt::Key_Return);
    EXPECT_EQ(owner.cells[1][kMode], "Off");
    EXPECT_EQ(OpenEditor(), nullptr);

    // Drop-down list only: letters jump, Up/Down stop at the ends, Escape keeps the cell.
    c = list->StartComboEdit(1, 3, false, false);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->Field(), nullptr);
    EXPECT_EQ(c->CurrentChoice(), -1);  // "9.255.1.1" is none of the choices
    QTest::keyClick(c, 'M');
    EXPECT_EQ(c->Text(), "Manual");
    // The search goes on from "Manual" (1) past "Off" (2) and "auto-night" (3) and wraps to "Auto"
    // (0). If case were ignored it would stop at entry 3.
    QTest::keyClick(c, 'A');
    EXPECT_EQ(c->Text(), "Auto");  // case-sensitive, wrapping round
    Key(c, Qt::Key_Up);
    EXPECT_EQ(c->CurrentChoice(), 0);
    EXPECT_EQ(c->Text(), "Auto");
    Key(c, Qt::Key_Escape);
    EXPECT_EQ(owner.cells[1][kAddress], "9.255.1.1");

    // The drop button opens the list below the editor; Enter there takes the entry.
    c = list->StartComboEdit(1, 3, false, false);
    Click(c, c->ButtonRect().center());
    ASSERT_TRUE(c->DropListOpen());
    CCellDropList* drop = c->DropList();
    EXPECT_EQ(drop->count(), 4);
    EXPECT_LE(drop->height(), 100);
    // Both points are turned into screen coordinates before comparing, since the drop list and the
    // editor need not share a parent. The list's top must meet the editor's bottom edge.
    EXPECT_EQ(drop->mapToGlobal(QPoint(0, 0)).y(), c->mapToGlobal(QPoint(0, c->height())).y());
    SaveScreen(win, "ezlist_combo_open.png");
    // The drop list is sorted; its rows are not the choices' indexes.
    ASSERT_EQ(drop->findItems("Off", Qt::MatchExactly).size(), 1);
    // Picked by its text and not by a row number, because the sorted rows do not follow the order
    // of owner.choices.
    drop->setCurrentItem(drop->findItems("Off", Qt::MatchExactly).front());
    Key(drop, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_FALSE(c->DropListOpen());
    EXPECT_EQ(c->Text(), "Off");
    EXPECT_EQ(c->CurrentChoice(), 2) << "the choice's own index, not the sorted list's";
    // Enter in the drop list just puts the entry into the editor; it takes a second Enter, on the
    // editor itself, to send the value to the owner.
    Key(c, Qt::Key_Return);
    EXPECT_EQ(owner.cells[1][kAddress], "Off");

    // No choices: no drop list, Up and Down do nothing.
    owner.choices.clear();
    c = list->StartComboEdit(1, 4, false, false);
    ASSERT_NE(c, nullptr);
    Click(c, c->ButtonRect().center());
    EXPECT_FALSE(c->DropListOpen());
    Key(c, Qt::Key_Down);
    Key(c, Qt::Key_Up);
    EXPECT_EQ(c->Text(), "Off");
    Key(c, Qt::Key_Tab);  // ends and walks on: next editable is Name of row 2
    QApplication::processEvents();
    EXPECT_EQ(list->FocusedRow(), 2);
    EXPECT_EQ(list->CurrentColumn(), 0);
}

// Saves the same rows with and without an open text editor, so the editor's place in its cell can
// be compared by eye.
TEST_F(EzListTest, EditorScreens) {
    list->SelectRow(1);
    list->SetCurrentColumn(0);
    CCellEdit* e = list->StartTextEdit(1, 0, false);
    ASSERT_NE(e, nullptr);
    SaveScreen(win, "ezlist_text_editor.png");
    Key(e, Qt::Key_Escape);
    SaveScreen(win, "ezlist_rows.png");
}

// ---- sorting ----------------------------------------------------------------

TEST_F(EzListTest, HeaderClicksSortTextNumericDotted) {
    using V = std::vector<std::uint32_t>;
    struct Case {
        const char* what;
        int pos;
        V first, second;
    } cases[] = {
        {"text without case", 0, V{2, 4, 0, 3, 1}, V{1, 3, 0, 4, 2}},
        {"numeric", 2, V{3, 0, 1, 4, 2}, V{2, 4, 1, 0, 3}},
        {"dotted, values beyond 32 bits", 3, V{4, 2, 1, 3, 0}, V{0, 3, 1, 2, 4}},
    };
    for (const Case& c : cases) {
        ClickHeader(c.pos);
        // Each sortable column keeps its own direction and starts descending, so sorting by
        // another column in between does not change what its first click does.
        EXPECT_EQ(Order(), c.first) << c.what << ": the first click sorts descending";
        EXPECT_EQ(list->Header()->SortColumn(), c.pos);
        EXPECT_FALSE(list->Header()->SortAscending());
        ClickHeader(c.pos);
        EXPECT_EQ(Order(), c.second) << c.what;
        EXPECT_TRUE(list->Header()->SortAscending());
        // Texts still follow the item data of their row.
        for (int r = 0; r < 5; ++r)
            EXPECT_EQ(list->GetCellText(r, kName), owner.cells[list->ItemData(r)][kName]);
    }

    // The selection moves with its row.
    list->SelectRow(0);  // item 0: "beta"
    ClickHeader(0);
    ASSERT_EQ(list->SelectedRows().size(), 1u);
    EXPECT_EQ(list->ItemData(list->SelectedRows()[0]), 0u);
    SaveScreen(win, "ezlist_sorted.png");

    // A column without the sortable flag changes neither the arrow nor the order.
    const V before = Order();
    ClickHeader(1);
    EXPECT_EQ(Order(), before);
    EXPECT_EQ(list->Header()->SortColumn(), 0);
    // Without option 0x0008 no header click sorts.
    list->SetOptions(kEzHeaderSorts, 0);
    ClickHeader(2);
    EXPECT_EQ(Order(), before);
    EXPECT_EQ(list->Header()->SortColumn(), 0);
}

// ---- header -----------------------------------------------------------------

TEST_F(EzListTest, ColumnMoveRules) {
    using V = std::vector<int>;
    struct Case {
        const char* what;
        // The target counts positions before the column is taken out, and the column goes in front
        // of whatever stands there. Moving 1 to 4 puts Status before Mode, 5 means the end, and
        // moving 2 to 3 leaves the order alone.
        int from, to;
        V ids;
    } cases[] = {
        {"right", 1, 4, V{0, 2, 3, 1, 4}},
        {"left", 3, 1, V{0, 3, 1, 2, 4}},
        {"to the end", 1, 5, V{0, 2, 3, 4, 1}},
        {"before the first becomes after it", 3, 0, V{0, 3, 1, 2, 4}},
        {"the first never moves", 0, 3, V{0, 1, 2, 3, 4}},
        {"onto itself", 2, 2, V{0, 1, 2, 3, 4}},
        {"just right of itself", 2, 3, V{0, 1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        // A move changes the list's order for good, so each case starts again from a fresh column
        // set.
        list->NewColumnSet();
        // Rebuild the original order.
        CColumnSet& cs = *list->ColumnSet();
        cs.AddColumn(kName, "Name", "", kFmtLeft, 90, kColTextEdit | kColSortable);
        cs.AddColumn(kStatus, "Status", "", kFmtCenter, 60, kColImage | kColFixedWidth);
        cs.AddColumn(kCount, "Count", "", kFmtRight, 60, kColTextEdit | kColNumericSort | kColSortable);
        cs.AddColumn(kAddress, "Address", "", kFmtLeft, 110, kColDropList | kColDottedSort | kColSortable);
        cs.AddColumn(kMode, "Mode", "", kFmtLeft, 80, kColEditCombo);
        cs.SetOrder({kName, kStatus, kCount, kAddress, kMode});
        list->ApplyColumns();
        list->MoveColumn(c.from, c.to);
        V ids;
        for (int i = 0; i < list->ColumnCount(); ++i) ids.push_back(list->ColumnId(i));
        EXPECT_EQ(ids, c.ids) << c.what;
        // Widths travel with their columns.
        EXPECT_EQ(list->ColumnWidth(list->ColumnPosition(kAddress)), 110) << c.what;
        // Cells still read by column id.
        EXPECT_EQ(list->model()->index(1, list->ColumnPosition(kAddress)).data().toString(), "9.255.1.1");
    }
}

TEST_F(EzListTest, HeaderDragMovesColumnsWithMarker) {
    CEzListHeader* h = list->Header();
    QWidget* vp = h->viewport();
    const int y = h->height() / 2;
    // Section positions are read at each call, so the same position gives the right place after an
    // earlier drag has changed the layout.
    auto x = [&](int pos, int dx) { return h->sectionViewportPosition(pos) + dx; };
    auto ids = [&] {
        std::vector<int> v;
        for (int i = 0; i < list->ColumnCount(); ++i) v.push_back(list->ColumnId(i));
        return v;
    };
    // Sort by Count (position 2) so the sort column rule shows.
    ClickHeader(2);
    ASSERT_EQ(h->SortColumn(), 2);

    // Drag Address (3) onto the Status column (1).
    Send(vp, QEvent::MouseButtonPress, QPoint(x(3, 30), y), Qt::LeftButton, Qt::LeftButton);
    Send(vp, QEvent::MouseMove, QPoint(x(3, 10), y), Qt::NoButton, Qt::LeftButton);
    Send(vp, QEvent::MouseMove, QPoint(x(1, 10), y), Qt::NoButton, Qt::LeftButton);
    ASSERT_TRUE(h->Dragging());
    EXPECT_EQ(h->DropPosition(), 1);
    const QImage shot = vp->grab().toImage();
    const QRect m = h->DropMarkerRect();
    // The marker is red at the left edge of the section the column would go before, and its
    // rectangle starts 4 pixels to the left of that edge.
    EXPECT_EQ(shot.pixelColor(h->sectionViewportPosition(1), vp->height() - 2), QColor(255, 0, 0));
    EXPECT_EQ(m.left(), h->sectionViewportPosition(1) - 4);
    Send(vp, QEvent::MouseButtonRelease, QPoint(x(1, 10), y), Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(h->Dragging());
    EXPECT_EQ(ids(), (std::vector<int>{0, 3, 1, 2, 4}));
    // The sort column follows only the swap of source (as adjusted: 4) and
    // drop position (1): position 2 keeps the arrow though Count moved on.
    EXPECT_EQ(h->SortColumn(), 2);

    // Dragging the first column, or dropping before it, never changes the first column.
    Send(vp, QEvent::MouseButtonPress, QPoint(x(0, 30), y), Qt::LeftButton, Qt::LeftButton);
    Send(vp, QEvent::MouseMove, QPoint(x(3, 20), y), Qt::NoButton, Qt::LeftButton);
    Send(vp, QEvent::MouseMove, QPoint(x(3, 30), y), Qt::NoButton, Qt::LeftButton);
    Send(vp, QEvent::MouseButtonRelease, QPoint(x(3, 30), y), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(ids()[0], 0);
    // The order is now 0, 3, 1, 2, 4, so position 2 is Status. Dropped at the far left it goes to
    // position 1, right after Name, which gives 0, 1, 3, 2, 4.
    Send(vp, QEvent::MouseButtonPress, QPoint(x(2, 30), y), Qt::LeftButton, Qt::LeftButton);
    Send(vp, QEvent::MouseMove, QPoint(x(2, 10), y), Qt::NoButton, Qt::LeftButton);
    Send(vp, QEvent::MouseMove, QPoint(0, y), Qt::NoButton, Qt::LeftButton);
    Send(vp, QEvent::MouseButtonRelease, QPoint(0, y), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(ids(), (std::vector<int>{0, 1, 3, 2, 4}));
    // Dropping a column just right of itself changes nothing, and a drag is no sort click.
    const auto order = Order();
    // Position 2 now holds Address. Drop position 3 is the gap just to its right, so the release
    // moves nothing, and the unchanged row order shows that it did not count as a click.
    Send(vp, QEvent::MouseButtonPress, QPoint(x(2, 30), y), Qt::LeftButton, Qt::LeftButton);
    Send(vp, QEvent::MouseMove, QPoint(x(2, 40), y), Qt::NoButton, Qt::LeftButton);
    Send(vp, QEvent::MouseMove, QPoint(x(3, 10), y), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(h->DropPosition(), 3);
    Send(vp, QEvent::MouseButtonRelease, QPoint(x(3, 10), y), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(ids(), (std::vector<int>{0, 1, 3, 2, 4}));
    EXPECT_EQ(Order(), order);
}

TEST_F(EzListTest, WidthRules) {
    CEzListHeader* h = list->Header();
    // Below 16 pixels is refused except for the first column.
    h->resizeSection(2, 10);
    EXPECT_EQ(list->ColumnWidth(2), 60);
    h->resizeSection(2, 16);
    EXPECT_EQ(list->ColumnWidth(2), 16);
    h->resizeSection(0, 4);
    EXPECT_EQ(list->ColumnWidth(0), 4);
    // A column narrower than 5 pixels has no cell rectangle and no editor.
    QRect r;
    // At 4 pixels the first column is just under the limit of 5, while Count at 16 still has a
    // rectangle. The editor depends on that rectangle and is refused along with it.
    EXPECT_FALSE(list->GetCellRect(1, 0, r));
    EXPECT_EQ(list->StartTextEdit(1, 0, false), nullptr);
    EXPECT_TRUE(list->GetCellRect(1, 2, r));

    // The fixed-width column's divider shows the arrow and cannot be dragged.
    const int divider = h->sectionViewportPosition(1) + h->sectionSize(1);
    EXPECT_TRUE(h->OnLockedDivider(divider));
    EXPECT_FALSE(h->OnLockedDivider(h->sectionViewportPosition(2) + h->sectionSize(2)));
    const int y = h->height() / 2;
    Send(h->viewport(), QEvent::MouseMove, QPoint(divider, y), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(h->viewport()->cursor().shape(), Qt::ArrowCursor);
    // Pressed just inside Status and dragged 13 pixels. The press must not fall through to a
    // column drag either, so position and width are both checked.
    Send(h->viewport(), QEvent::MouseButtonPress, QPoint(divider - 1, y), Qt::LeftButton, Qt::LeftButton);
    Send(h->viewport(), QEvent::MouseMove, QPoint(divider + 12, y), Qt::NoButton, Qt::LeftButton);
    Send(h->viewport(), QEvent::MouseButtonRelease, QPoint(divider + 12, y), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(list->ColumnPosition(kStatus), 1);
    EXPECT_EQ(list->ColumnWidth(1), 60);
    // A double click on a divider must not fit a fixed column to its contents.
    Send(h->viewport(), QEvent::MouseButtonDblClick, QPoint(divider, y), Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(list->ColumnWidth(1), 60);
    // A resizable divider still resizes.
    const int d2 = h->sectionViewportPosition(3) + h->sectionSize(3);
    Send(h->viewport(), QEvent::MouseButtonPress, QPoint(d2, y), Qt::LeftButton, Qt::LeftButton);
    Send(h->viewport(), QEvent::MouseMove, QPoint(d2 + 30, y), Qt::NoButton, Qt::LeftButton);
    Send(h->viewport(), QEvent::MouseButtonRelease, QPoint(d2 + 30, y), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(list->ColumnWidth(3), 140);
}

TEST_F(EzListTest, HeaderDrawsArrowImageAndScrollBars) {
    CEzListHeader* h = list->Header();
    const QColor dark = h->palette().color(QPalette::Dark);
    // Counts the pixels in the palette's exact dark colour within a strip near the right end of a
    // section. The strip is two steps wide and ends one step before the edge, a step being the
    // width of two spaces, so it follows the header's font.
    auto arrowPixels = [&](int pos) {
        const QImage img = h->viewport()->grab().toImage();
        const int s = 2 * h->fontMetrics().horizontalAdvance(u' ');
        const int right = h->sectionViewportPosition(pos) + h->sectionSize(pos);
        int n = 0;
        for (int x = right - 3 * s; x < right - s; ++x)
            for (int y = 0; y < img.height(); ++y)
                if (img.pixelColor(x, y).rgb() == dark.rgb()) ++n;
        return n;
    };
    EXPECT_EQ(arrowPixels(2), 0);
    ClickHeader(2);
    EXPECT_GT(arrowPixels(2), 0) << "descending arrow";
    ClickHeader(2);
    EXPECT_GT(arrowPixels(2), 0) << "ascending arrow";
    // The bit hides the arrow alone. It goes by column id, so it is shifted by kCount and not by a
    // position.
    h->AddNoArrowBits(1u << kCount);
    EXPECT_EQ(arrowPixels(2), 0) << "no-arrow bit";

    // "%d_" titles show the header image when there is one that fits.
    CColumnSet& cs = list->NewColumnSet();
    cs.AddColumn(kName, "Name", "", kFmtLeft, 90, 0);
    cs.AddColumn(kStatus, "Status", "", kFmtCenter, 60, kColHeaderImage, 1);
    cs.SetOrder({kName, kStatus});
    list->ApplyColumns();
    // Half of the 60 pixel Status column, where a centred 16 pixel image must cover the point.
    // Header image 1 is the blue one, so blue also shows that the index was read correctly.
    const QPoint mid(h->sectionViewportPosition(1) + 30, h->height() / 2);
    EXPECT_NE(h->viewport()->grab().toImage().pixelColor(mid), QColor(Qt::blue));
    h->SetImages({Solid(Qt::red), Solid(Qt::blue)});
    EXPECT_EQ(h->viewport()->grab().toImage().pixelColor(mid), QColor(Qt::blue));

    // Option 0x2000: both bars shown, each enabled only with something to scroll.
    list->SetOptions(0, kEzScrollBarsAlways);
    QApplication::processEvents();
    EXPECT_TRUE(list->verticalScrollBar()->isVisible());
    // Five rows of 18 make 90 pixels and the two columns 150, both well inside the list, so the
    // bars have nothing to scroll.
    EXPECT_FALSE(list->verticalScrollBar()->isEnabled());
    EXPECT_FALSE(list->horizontalScrollBar()->isEnabled());
    // Thirty rows of 18 need 540 pixels and the widened column 900, more than the 220 by 520 list
    // can show. The added rows carry item data 0, which repeats the first entry and stays a valid
    // index for the callback.
    for (int r = 5; r < 30; ++r) list->AddRow(r, 0);
    h->resizeSection(1, 900);
    QApplication::processEvents();
    EXPECT_TRUE(list->verticalScrollBar()->isEnabled());
    EXPECT_TRUE(list->horizontalScrollBar()->isEnabled());
}

TEST_F(EzListTest, ClickCallbackAndFirstColumnDrag) {
    std::vector<std::pair<int, int>> clicks;
    // The callback gets the row and the column position. A click on the empty area under the rows
    // is reported too, with -1 for both.
    list->SetClickCallback([&](int row, int pos) {
        clicks.emplace_back(row, pos);
        return 0;
    });
    Click(list->viewport(), CellPoint(3, 2));
    Click(list->viewport(), QPoint(20, list->viewport()->height() - 3));  // below the rows
    EXPECT_EQ(clicks, (std::vector<std::pair<int, int>>{{3, 2}, {-1, -1}}));

    // Sorted by the first column, a drag of that column moves nothing and keeps the arrow.
    ClickHeader(0);
    CEzListHeader* h = list->Header();
    QWidget* vp = h->viewport();
    const int y = h->height() / 2;
    Send(vp, QEvent::MouseButtonPress, QPoint(30, y), Qt::LeftButton, Qt::LeftButton);
    // The first move stays inside the 90 pixels of Name and the second reaches Address, so the
    // drag passes over other columns before the drop.
    Send(vp, QEvent::MouseMove, QPoint(60, y), Qt::NoButton, Qt::LeftButton);
    Send(vp, QEvent::MouseMove, QPoint(h->sectionViewportPosition(3) + 5, y), Qt::NoButton, Qt::LeftButton);
    Send(vp, QEvent::MouseButtonRelease, QPoint(h->sectionViewportPosition(3) + 5, y), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(list->ColumnId(0), kName);
    EXPECT_EQ(h->SortColumn(), 0);
}

// ---- tip --------------------------------------------------------------------

TEST_F(EzListTest, TipOnlyForTextThatDoesNotFit) {
    owner.cells[1][kName] = "a name far too long for its ninety pixel column";
    CEzListTip* tip = list->Tip();
    // Fits: no tip.
    Send(list->viewport(), QEvent::MouseMove, CellPoint(0, 0), Qt::NoButton, Qt::NoButton);
    EXPECT_FALSE(tip->isVisible());
    // An image column never gets one.
    Send(list->viewport(), QEvent::MouseMove, CellPoint(1, 1), Qt::NoButton, Qt::NoButton);
    EXPECT_FALSE(tip->isVisible());
    // Does not fit: the tip shows the whole text, as plain text.
    Send(list->viewport(), QEvent::MouseMove, CellPoint(1, 0), Qt::NoButton, Qt::NoButton);
    ASSERT_TRUE(tip->isVisible());
    EXPECT_EQ(tip->Text(), owner.cells[1][kName]);
    // The tip lies over its cell, 2 pixels in from the left, in screen coordinates because it is
    // placed by those and not relative to the list.
    EXPECT_EQ(tip->pos(), list->viewport()->mapToGlobal(QPoint(Cell(1, 0).left() + 2, Cell(1, 0).top())));
    // Moving off the cell hides it and the list gets the move (a new tip for
    // the next long cell comes from that move).
    owner.cells[2][kName] = "<b>another</b> name far too long for its column";
    // The tip covers the cell and so receives the mouse moves itself. The target in row 2 is
    // therefore converted from list to screen to tip coordinates and sent to the tip, which has to
    // pass the move on.
    const QPoint to = CellPoint(2, 0);
    Send(tip, QEvent::MouseMove, tip->mapFromGlobal(list->viewport()->mapToGlobal(to)), Qt::NoButton, Qt::NoButton);
    EXPECT_TRUE(tip->isVisible());
    // The tags stay in the text as written, so a cell's contents are never taken for markup.
    EXPECT_EQ(tip->Text(), owner.cells[2][kName]);
    // A key hides it.
    Key(list, Qt::Key_Down);
    EXPECT_FALSE(tip->isVisible());
    // Without the option there is none.
    list->SetOptions(kEzTooltips, 0);
    // Moves to the cell that did raise a tip before, so the option is the one thing that differs.
    Send(list->viewport(), QEvent::MouseMove, CellPoint(1, 0), Qt::NoButton, Qt::NoButton);
    EXPECT_FALSE(tip->isVisible());
}

}  // namespace
}  // namespace fl
