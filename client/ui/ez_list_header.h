#pragma once
// CEzListHeader: the header of CEzListCtrl. It draws its sections itself
// (sort arrow of the sorted column, an image in place of a "%d_" title,
// the pressed look), lets the user drag a column to a new place with a red
// insertion marker, and keeps fixed-width columns from being resized.
// Bits are by column id; sections are column positions.

#include <QHeaderView>
#include <QPixmap>

#include <cstdint>
#include <functional>
#include <vector>

namespace fl {

class CEzListCtrl;

class CEzListHeader : public QHeaderView {
    Q_OBJECT
public:
    // Called with the source and drop positions; it may adjust both.
    using ColumnMovedHandler = std::function<void(int& from, int& to)>;

    explicit CEzListHeader(CEzListCtrl* list);

    // Returns the previous sort column (-1 for none).
    int SetSortColumn(int position, bool ascending);
    bool IsAscending(int position) const;
    int SortColumn() const { return sortColumn_; }
    bool SortAscending() const { return sortAscending_; }

    void SetColumnMovedHandler(ColumnMovedHandler h) { moved_ = std::move(h); }
    void SetImages(const std::vector<QPixmap>& images);
    const std::vector<QPixmap>& Images() const { return images_; }
    void SetColumnDragEnabled(bool on) { dragEnabled_ = on; }

    // Bits by column id.
    std::uint32_t SortBits() const { return sortBits_; }
    std::uint32_t NoArrowBits() const { return noArrowBits_; }
    std::uint32_t FixedWidthBits() const { return fixedBits_; }
    void AddSortBits(std::uint32_t b) { sortBits_ |= b; }
    void AddNoArrowBits(std::uint32_t b) { noArrowBits_ |= b; }
    void AddFixedWidthBits(std::uint32_t b) { fixedBits_ |= b; }
    void AddSortableBits(std::uint32_t b) { sortableBits_ |= b; }
    std::uint32_t SortableBits() const { return sortableBits_; }

    // True when x lies on the divider of a fixed-width column.
    bool OnLockedDivider(int x) const;
    bool Dragging() const { return dragging_; }
    int DropPosition() const { return dropPos_; }
    QRect DropMarkerRect() const { return marker_; }

protected:
    void paintSection(QPainter* p, const QRect& rect, int logicalIndex) const override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    bool viewportEvent(QEvent* e) override;

private:
    int DropIndexAt(int x, int* edge) const;
    bool NearResizableDivider(int x) const;
    void EndDrag(bool apply);

    CEzListCtrl* list_;
    std::uint32_t sortBits_ = 0, noArrowBits_ = 0, fixedBits_ = 0, sortableBits_ = 0;
    int sortColumn_ = -1;
    bool sortAscending_ = false;
    std::vector<QPixmap> images_;
    bool dragEnabled_ = true;
    bool armed_ = false, dragging_ = false;
    int source_ = -1, dropPos_ = -1;
    QRect marker_;
    QWidget* frame_ = nullptr;  // the drag frame over the list's parent
    int pressed_ = -1;
    QPoint pressPoint_;
    ColumnMovedHandler moved_;
};

}  // namespace fl
