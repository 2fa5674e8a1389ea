#pragma once
// The model and the delegate behind CEzListCtrl. A row is its item data and
// nothing else, except the texts the owner fixed when it accepted an edit
// (shown only while the list has no text callback). Model columns are the
// column positions; each holds its column id.

#include <QAbstractTableModel>
#include <QStyledItemDelegate>

#include <cstdint>
#include <utility>
#include <vector>

namespace fl {

class CEzListCtrl;
struct CCellInfo;

class CEzListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit CEzListModel(CEzListCtrl* list);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    int InsertRow(int index, std::uint32_t itemData);
    bool RemoveRow(int row);
    void Clear();
    std::uint32_t ItemData(int row) const;
    // The text the owner fixed for a cell; false when the cell takes callback text.
    bool FixedText(int row, int columnId, QString* text) const;
    void SetFixedText(int row, int columnId, const QString& text);
    void ClearFixedText(int row, int columnId);

    void SetColumns(std::vector<int> ids);
    const std::vector<int>& Columns() const { return ids_; }
    void MoveColumn(int from, int to);  // model positions, to as an insertion index
    // Reorders the rows: new row i is old row perm[i]. Selection follows.
    void Permute(const std::vector<int>& perm);
    void RowChanged(int row);

private:
    struct Row {
        std::uint32_t itemData = 0;
        std::vector<std::pair<int, QString>> fixed;
    };
    CEzListCtrl* list_;
    std::vector<Row> rows_;
    std::vector<int> ids_;
};

class CEzListDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit CEzListDelegate(CEzListCtrl* list);

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget*, const QModelIndex&) const override {}
    void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex&) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;
    void destroyEditor(QWidget* editor, const QModelIndex& index) const override;

    // What the next createEditor makes (set by the list right before edit()).
    enum EditorKind { kNone, kText, kDropList, kEditCombo };
    void Prepare(EditorKind kind, bool clickThrough, QStringList choices, QString text) const;
    QWidget* LastEditor() const { return last_; }
    QWidget* OpenEditor() const { return open_; }
    void ForgetOpen(QWidget* w) const {
        if (open_ == w) open_ = nullptr;
    }
    // Forgets the cached row format (start of a paint pass).
    void ResetFormatCache() const { cacheRow_ = -1; }

    // Applies a format answer: font and, with kCellTextColor, the colour.
    static void ApplyFormat(const CCellInfo& info, const QFont& normal, QFont* font, QColor* color,
                            bool* colorGiven);

protected:
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    CEzListCtrl* list_;
    mutable EditorKind kind_ = kNone;
    mutable bool clickThrough_ = false;
    mutable QStringList choices_;
    mutable QString text_;
    mutable QWidget* last_ = nullptr;
    mutable QWidget* open_ = nullptr;
    // With the first-column-only option the row keeps column 0's answer.
    mutable int cacheRow_ = -1;
    mutable QFont cacheFont_;
    mutable QColor cacheColor_;
    mutable bool cacheColorGiven_ = false;
};

}  // namespace fl
