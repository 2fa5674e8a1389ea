#pragma once
// CEzListCtrl: the report list of the client's status dialogs. Rows carry
// one item-data value each and no text: every cell's text comes from the
// owner's text callback when the row is drawn, so the owner's own arrays
// stay the only copy of the data. Columns are declared once in a
// CColumnSet by column id (0..31); the column flags pick image columns,
// sortable, fixed-width and editable columns. The owner answers single-cell
// questions (font and colour, combo choices, what an edited value becomes,
// a row was painted) through CCellInfo.
//
// Positions and ids: a column position is the model column (the visual
// place); its id is the definition's column id, which the owner's callbacks
// receive. Column moves change positions, never ids.

#include "client/ui/ez_list_header.h"

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QStringList>
#include <QTableView>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

class QPainter;

namespace fl {

class CEzListModel;
class CEzListDelegate;
class CEzListTip;
class CCellEdit;
class CCellComboEditor;

// Option word bits.
enum EzListOption : std::uint32_t {
    kEzRowToRightEdge = 0x0001,     // selection and row painting reach the client's right edge
    kEzVerticalGrid = 0x0002,       // grid line at the right edge of every cell
    kEzHorizontalGrid = 0x0004,     // grid line at the bottom of every row
    kEzHeaderSorts = 0x0008,        // a header click sorts by that column
    kEzAskFormat = 0x0010,          // ask the owner for each cell's font and colour (kind 0)
    kEzDrawImages = 0x0020,         // image columns are drawn as images
    kEzEditAllSelected = 0x0040,    // an edited value goes to every selected row (two or more)
    kEzTellRowPainted = 0x0080,     // the owner hears of each painted row (kind 3)
    kEzTooltips = 0x0100,           // tips for cells whose text does not fit
    kEzFormatFirstColumn = 0x0200,  // the format question for column 0 only
    kEzEnterActivates = 0x0800,     // Enter reports a double click (rowActivated)
    kEzEnterEdits = 0x1000,         // Enter opens the current cell's editor
    kEzScrollBarsAlways = 0x2000,   // both scroll bars shown, enabled when there is something to scroll
    kEzPlainCurrentCell = 0x4000,   // the current cell of the focused row is drawn unhighlighted
};
inline constexpr std::uint32_t kEzInitialOptions = 0x793F;

// ColumnDef flags.
enum EzColumnFlag : std::uint32_t {
    kColDropList = 0x001,      // combo editor, choices only
    kColEditCombo = 0x002,     // combo editor accepting typed text
    kColTextEdit = 0x004,      // text editor
    kColNumericSort = 0x008,   // sorts the text as a decimal integer
    kColDottedSort = 0x010,    // sorts the text without its dots as a decimal integer
    kColSortable = 0x020,      // a header click sorts it; the first sort is descending
    kColImage = 0x040,         // the text is an image number in the owner's images
    kColNoArrow = 0x080,       // the header draws no sort arrow
    kColFixedWidth = 0x100,    // the divider cannot be dragged or double-clicked
    kColHeaderImage = 0x200,   // the header shows image `value` from the header's images
};

// Column formats.
enum EzColumnFormat : int { kFmtLeft = 0, kFmtRight = 1, kFmtCenter = 2 };

struct ColumnDef {
    int id = 0;  // 0..31
    QString title;
    QString title2;  // stored, read by nothing
    int format = kFmtLeft;
    int width = 0;
    std::uint32_t flags = 0;
    std::int32_t value = 0;  // header image number with kColHeaderImage
    QString text3;           // stored, read by nothing
};

class CColumnSet {
public:
    // Returns the definition's index, or -1 for an id outside 0..31.
    int AddColumn(int id, const QString& title, const QString& title2, int format, int width,
                  std::uint32_t flags, std::int32_t value = 0, const QString& text3 = {});
    // The display order as column ids; a count below 1 clears it.
    void SetOrder(int count, const int* ids);
    void SetOrder(std::initializer_list<int> ids) { SetOrder(int(ids.size()), ids.begin()); }

    const ColumnDef* Find(int id) const;
    const std::vector<ColumnDef>& Definitions() const { return defs_; }
    const std::vector<int>& Order() const { return order_; }

private:
    std::vector<ColumnDef> defs_;
    std::vector<int> order_;
};

// The question the list asks its owner about one cell.
enum CellInfoKind : int { kCellFormat = 0, kCellChoices = 1, kCellEdited = 2, kCellRowPainted = 3 };

// Answer flags of the format question.
enum CellInfoFlag : std::uint32_t {
    kCellBold = 1,
    kCellItalic = 2,
    kCellUnderline = 4,
    kCellOwnFont = 8,
    kCellTextColor = 16,
};

struct CCellInfo {
    int kind = kCellFormat;
    int controlId = -1;
    int row = -1;
    int columnId = -1;
    std::uint32_t itemData = 0;
    QStringList* choices = nullptr;  // kind 1: the list's, filled by the owner
    std::uint32_t flags = 0;         // out, kind 0
    QColor textColor;                // out, with kCellTextColor
    QFont font;                      // out, with kCellOwnFont
    QString text;                    // kinds 1, 2: in the cell's text / the value; kind 2 out: shown
};

// Kind 3: the row was painted. The owner may draw over it; a non-zero
// answer means it drew the row's bottom line itself.
struct CRowPaintInfo : CCellInfo {
    QPainter* painter = nullptr;
    QRect rect;
};

// A parent widget implementing this answers the questions when no
// cell-info callback is set.
class IEzListOwner {
public:
    virtual ~IEzListOwner() = default;
    virtual int EzListCellInfo(CCellInfo& info) = 0;
};

// Navigation codes (Navigate).
enum EzNavigate : int {
    kNavNextEditable = 0,
    kNavPrevEditable = 1,
    kNavLeft = 2,
    kNavRight = 3,
    kNavRowUp = 4,
    kNavRowDown = 5,
};

class CEzListCtrl : public QTableView {
    Q_OBJECT
public:
    // Answer 0 means that the owner gives nothing.
    using CellInfoCallback = std::function<int(CCellInfo&)>;
    using TextCallback = std::function<void(int row, int columnId, std::uint32_t itemData, QString& text)>;
    using ClickCallback = std::function<int(int row, int column)>;

    explicit CEzListCtrl(QWidget* parent = nullptr, int controlId = -1);
    ~CEzListCtrl() override;

    // Set-up, in this order.
    CColumnSet& NewColumnSet();
    CColumnSet* ColumnSet() { return columns_.get(); }
    void SetOptions(std::uint32_t remove, std::uint32_t add);
    std::uint32_t Options() const { return options_; }
    // Puts the set's columns in its display order; false without a set.
    bool ApplyColumns();
    void SetRowHeight(int height);
    int RowHeight() const { return rowHeight_; }
    void SetCellInfoCallback(CellInfoCallback cb) { cellInfo_ = std::move(cb); }
    void SetTextCallback(TextCallback cb);
    void SetClickCallback(ClickCallback cb) { click_ = std::move(cb); }
    // The owner's images for image columns (all of one size).
    void SetImages(const std::vector<QPixmap>& images);
    const std::vector<QPixmap>& Images() const { return images_; }

    // Rows.
    int AddRow(int index, std::uint32_t itemData);
    void DeleteAllRows();
    bool DeleteRow(int row);
    int RowCount() const;
    std::uint32_t ItemData(int row) const;
    // Redraws a row (the owner's data changed).
    void UpdateRow(int row);

    // Columns.
    int ColumnCount() const;
    int ColumnId(int position) const;       // -1 for none
    int ColumnPosition(int columnId) const;  // -1 for none
    int ColumnWidth(int position) const;
    std::uint32_t ColumnFlags(int position) const;  // the definition's flags, 0 without one
    int ColumnFormat(int position) const;            // kFmtLeft without a definition
    // Moves a column as a header drag does (the first column never moves).
    void MoveColumn(int from, int to);

    // Cells.
    QString GetCellText(int row, int columnId) const;
    QString GetCellText(int row, int columnId, std::uint32_t itemData) const;
    int AskOwner(CCellInfo& info);
    // False when the column is narrower than 5 pixels or missing.
    bool GetCellRect(int row, int position, QRect& rect) const;
    bool EnsureColumnVisible(int position);
    // Row under a point of the viewport (-1 for none) and its column position.
    int CellFromPoint(const QPoint& p, int* position) const;

    // Selection and the current cell.
    int CurrentColumn() const { return currentColumn_; }
    void SetCurrentColumn(int position);
    int FocusedRow() const;
    void SelectRow(int row, bool exclusive = true);
    void DeselectRow(int row);
    std::vector<int> SelectedRows() const;
    // Rows selected while the list has no focus are still drawn highlighted.
    void SetShowSelectionAlways(bool on);
    // A selected row is drawn highlighted while the list (or its editor)
    // has the focus, or always with SetShowSelectionAlways.
    bool RowHighlighted(int row) const;
    // The row's rectangle in the viewport, out to the right edge with kEzRowToRightEdge.
    QRect RowBounds(int row) const;

    // Editors. Each returns the editor or null when it cannot start.
    CCellEdit* StartTextEdit(int row, int position, bool clickThrough);
    CCellComboEditor* StartComboEdit(int row, int position, bool editable, bool clickThrough);
    // The editor a column's flags ask for, if any.
    QWidget* StartCellEditor(int row, int position, bool clickThrough);
    CCellComboEditor* ActiveComboEditor() const { return activeCombo_; }
    QWidget* ActiveEditor() const;
    // An editor hands its value over (none when cancelled): the owner gets
    // kind 2 questions and decides what the cell shows.
    void EndLabelEdit(int row, int position, const QString* value);

    // Keyboard walk from cell to cell.
    void Navigate(int code, int row, int position);

    // Sorting by a column position, as a header click does.
    void SortByColumn(int position, bool ascending);
    void HeaderClicked(int position);

    CEzListHeader* Header() const { return header_; }
    CEzListTip* Tip() const { return tip_; }
    int ControlId() const { return controlId_; }

    // Colours.
    void SetTextBackground(const QColor& c);  // behind the rows' cells
    void SetBackground(const QColor& c);      // the list's area outside the rows
    void SetHighlightColor(const QColor& c);
    QColor TextBackground() const { return textBk_; }
    QColor HighlightColor() const { return highlight_; }

    // The masks applied from the column set (bit n = column id n).
    std::uint32_t DropListMask() const { return dropListMask_; }
    std::uint32_t EditComboMask() const { return editComboMask_; }
    std::uint32_t TextEditMask() const { return textEditMask_; }
    std::uint32_t NumericMask() const { return numericMask_; }
    std::uint32_t DottedMask() const { return dottedMask_; }
    std::uint32_t ImageMask() const { return imageMask_; }

    CEzListModel* Model() const { return model_; }

signals:
    // An editor's value was taken by the owner for this row (kind 2 accepted or not).
    void cellEdited(int row, int columnId, const QString& value, bool accepted);
    // A double click on a row or Enter under kEzEnterActivates.
    void rowActivated(int row);
    void sorted(int position, bool ascending);
    void columnMoved(int from, int to);
    // A text editor lost the focus without being cancelled.
    void editDone(int row, int position);

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    bool ForwardToDropList(QMouseEvent* e);
    friend class CEzListDelegate;
    friend class CCellComboEditor;
    friend class CCellEdit;
    void UpdateScrollBars();
    void InvalidateCell(int row, int position);
    void OnSectionResized(int position, int oldSize, int newSize);
    void ForgetCombo(CCellComboEditor* e);
    void CloseEditorWidget(QWidget* editor);
    void EndActiveEditor(bool commit);
    QWidget* StartEditor(int row, int position, int kind, bool clickThrough);
    void ApplyHeaderModes();
    bool ListFocused() const;
    bool HasEditor(int position) const;

    std::unique_ptr<CColumnSet> columns_;
    CEzListModel* model_ = nullptr;
    CEzListDelegate* delegate_ = nullptr;
    CEzListHeader* header_ = nullptr;
    CEzListTip* tip_ = nullptr;
    std::uint32_t options_ = kEzInitialOptions;
    QColor textBk_, highlight_;
    int rowHeight_ = 17;
    int currentColumn_ = -1;
    int controlId_ = -1;
    std::uint32_t dropListMask_ = 0, editComboMask_ = 0, textEditMask_ = 0, numericMask_ = 0,
                  dottedMask_ = 0, imageMask_ = 0;
    CellInfoCallback cellInfo_;
    TextCallback text_;
    ClickCallback click_;
    std::vector<QPixmap> images_;
    CCellComboEditor* activeCombo_ = nullptr;
    QWidget* activeEditor_ = nullptr;
    bool resizing_ = false;
    bool showSelectionAlways_ = false;
    bool ownPress_ = false;
    QPoint pressPoint_;  // where a click-through editor puts its caret
};

}  // namespace fl
