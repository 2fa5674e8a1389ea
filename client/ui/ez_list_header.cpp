/*
 * Paints the list's column header and handles its mouse input, including dragging a column to a
 * new place. A left press on a section arms a drag, enough movement starts it, and each further
 * move updates the drop position, the red marker and the frame under the mouse. Release ends the
 * drag through EndDrag, which hands the move to the moved_ handler and then adjusts the sort
 * column. Per-column settings are kept as bits looked up by column id, while drag, sort and paint
 * work with positions, so ColumnId links the two.
 */
#include "client/ui/ez_list_header.h"

#include "client/ui/ez_list.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

namespace fl {

namespace {

// Id 3 gives 8. Ids wrap at 32, so 1 and 33 share the bit 2; a negative id gives no bit and thus
// matches nothing.
std::uint32_t Bit(int id) { return id < 0 ? 0u : 1u << (unsigned(id) % 32u); }

// The 2-pixel frame that follows the mouse over the list's parent while a
// column is dragged.
class DragFrame : public QWidget {
public:
    explicit DragFrame(QWidget* parent) : QWidget(parent) {
        // The frame sits right under the mouse, so it must let mouse events through, and without a
        // background the columns stay visible inside it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QPen pen(palette().color(QPalette::WindowText));
        pen.setWidth(2);
        pen.setStyle(Qt::DotLine);
        p.setPen(pen);
        // A 2-pixel pen is centred on its line; the inset of 1 keeps the whole stroke within the
        // widget.
        p.drawRect(rect().adjusted(1, 1, -1, -1));
    }
};

}  // namespace

CEzListHeader::CEzListHeader(CEzListCtrl* list) : QHeaderView(Qt::Horizontal, list), list_(list) {
    setSectionsClickable(true);
    // Qt's own section moving stays off because this class does the dragging itself; logical
    // indexes therefore remain equal to positions.
    setSectionsMovable(false);
    setHighlightSections(false);
    setStretchLastSection(false);
    setSortIndicatorShown(false);
    setMinimumSectionSize(1);
    // mouseMoveEvent also needs moves without a button down, to choose the cursor over a locked
    // divider.
    setMouseTracking(true);
}

int CEzListHeader::SetSortColumn(int position, bool ascending) {
    const int prev = sortColumn_;
    sortColumn_ = position;
    sortAscending_ = ascending;
    // The direction is kept per column id, so a column keeps its last one while another column is
    // sorted, and IsAscending can still report it.
    const std::uint32_t b = Bit(list_->ColumnId(position));
    if (ascending) sortBits_ |= b;
    else sortBits_ &= ~b;
    viewport()->update();
    return prev;
}

bool CEzListHeader::IsAscending(int position) const { return sortBits_ & Bit(list_->ColumnId(position)); }

void CEzListHeader::SetImages(const std::vector<QPixmap>& images) {
    images_ = images;
    viewport()->update();
}

void CEzListHeader::paintSection(QPainter* p, const QRect& rect, int logicalIndex) const {
    p->save();
    p->setClipRect(rect);
    const QPalette& pal = palette();
    p->fillRect(rect, pal.color(QPalette::Button));
    p->setFont(font());
    // The width of two spaces is the unit for both the text margin and the size of the sort arrow.
    const int m = 2 * p->fontMetrics().horizontalAdvance(u' ');
    const QString text = model() ? model()->headerData(logicalIndex, Qt::Horizontal).toString().left(255) : QString();
    const int format = list_->ColumnFormat(logicalIndex);
    int align = Qt::AlignVCenter | Qt::TextSingleLine;
    align |= format == kFmtCenter ? Qt::AlignHCenter : format == kFmtRight ? Qt::AlignRight : Qt::AlignLeft;

    QRect r = rect;
    // The pressed look shifts the content, not the background: left and right edges move by 1 and
    // the top by 2.
    if (pressed_ == logicalIndex) r.adjust(1, 2, 1, 0);
    bool drawn = false;
    // A title such as "3_" stands for image 3. If the number is out of range or the image is wider
    // than the section, the title is drawn as text instead.
    if (!images_.empty() && text.endsWith(u'_')) {
        bool ok = false;
        const int n = text.chopped(1).toInt(&ok);
        if (ok && n >= 0 && n < int(images_.size()) && images_[size_t(n)].width() <= r.width()) {
            const QPixmap& pm = images_[size_t(n)];
            p->drawPixmap(r.left() + (r.width() - pm.width()) / 2, r.top() + (r.height() - pm.height()) / 2, pm);
            drawn = true;
        }
    }
    const bool sorted = logicalIndex == sortColumn_;
    if (!drawn) {
        // Keeps 3 * m free at the right for the arrow, which begins at most 5 * m / 2 + 2 from the
        // edge. With m = 8 that is 22 of the 24 pixels kept.
        if (sorted) r.setRight(r.right() - 3 * m);
        const QRect tr = r.adjusted(m, 0, -m, 0);
        if (tr.width() > 0 && tr.height() > 0) {
            p->setPen(pal.color(QPalette::ButtonText));
            p->drawText(tr, align, p->fontMetrics().elidedText(text, Qt::ElideRight, tr.width()));
        }
    }
    if (sorted && !(noArrowBits_ & Bit(list_->ColumnId(logicalIndex)))) {
        // R and B lie one past the last pixel, unlike QRect::right() and bottom(). For R = 180, T
        // = 0, B = 24 and s = 8 the ascending arrow has its tip at (164, 7) and its base on y 16
        // from x 158 to 168; the descending one has its flat side on y 7 and its tip near y 17.
        const int R = rect.left() + rect.width();
        const int B = rect.top() + rect.height();
        const int T = rect.top();
        const int s = m;
        const QColor hi = pal.color(QPalette::Light), sh = pal.color(QPalette::Dark);
        if (sortAscending_) {
            p->setPen(hi);
            p->drawLine(R - 2 * s, T + s - 1, R - 3 * s / 2, B - s);
            p->drawLine(R - 3 * s / 2, B - s, R - 5 * s / 2 - 2, B - s);
            p->setPen(sh);
            p->drawLine(R - 5 * s / 2 - 1, B - s - 1, R - 2 * s, T + s - 2);
        } else {
            p->setPen(hi);
            p->drawLine(R - 3 * s / 2, T + s - 1, R - 2 * s - 1, B - s + 1);
            p->setPen(sh);
            p->drawLine(R - 2 * s - 1, B - s, R - 5 * s / 2 - 1, T + s - 1);
            p->drawLine(R - 5 * s / 2 - 1, T + s - 1, R - 3 * s / 2, T + s - 1);
        }
    }
    p->setPen(pal.color(QPalette::Dark));
    p->drawLine(rect.right(), rect.top(), rect.right(), rect.bottom());
    if (dragging_ && logicalIndex == source_) {
        // XOR with white inverts what has been painted, which marks the dragged column at its old
        // place. It has to come last to cover text, arrow and divider.
        p->setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        p->fillRect(rect, Qt::white);
    }
    p->restore();
}

void CEzListHeader::paintEvent(QPaintEvent* e) {
    // The sections are painted first, so that the marker triangle ends up on top of them.
    QHeaderView::paintEvent(e);
    if (!dragging_ || marker_.isNull()) return;
    QPainter p(viewport());
    const int h = viewport()->height();
    const int edge = marker_.center().x();
    const QPoint tri[3] = {QPoint(edge, h - 8), QPoint(edge - 3, h - 1), QPoint(edge + 3, h - 1)};
    p.setPen(QColor(255, 0, 0));
    p.setBrush(QColor(255, 0, 0));
    p.drawPolygon(tri, 3);
}

bool CEzListHeader::OnLockedDivider(int x) const {
    const int half = std::max(2, style()->pixelMetric(QStyle::PM_HeaderGripMargin, nullptr, this));
    for (int i = 0; i < count(); ++i) {
        if (!(fixedBits_ & Bit(list_->ColumnId(i)))) continue;
        const int divider = sectionViewportPosition(i) + sectionSize(i);
        // The bounds are exclusive: with half = 4 and a divider at 100, x from 97 to 103 counts as
        // on it.
        if (x > divider - half && x < divider + half) return true;
    }
    return false;
}

bool CEzListHeader::NearResizableDivider(int x) const {
    const int grip = style()->pixelMetric(QStyle::PM_HeaderGripMargin, nullptr, this);
    for (int i = 0; i < count(); ++i) {
        if (sectionResizeMode(i) != QHeaderView::Interactive) continue;
        const int divider = sectionViewportPosition(i) + sectionSize(i);
        if (x >= divider - grip && x <= divider + grip) return true;
    }
    return false;
}

// Returns the position to insert before, and in edge the x of that place. With unscrolled columns
// 50, 80 and 60 wide, x 70 gives 1 with edge 50, and x 200 gives 3 with edge 190, which means
// behind the last column.
int CEzListHeader::DropIndexAt(int x, int* edge) const {
    const int n = count();
    if (n == 0) {
        *edge = 0;
        return 0;
    }
    if (x <= 0) {
        *edge = sectionViewportPosition(0);
        return 0;
    }
    for (int i = 0; i < n; ++i) {
        const int left = sectionViewportPosition(i);
        if (x >= left && x < left + sectionSize(i)) {
            *edge = left;
            return i;
        }
    }
    *edge = sectionViewportPosition(n - 1) + sectionSize(n - 1);
    return n;
}

void CEzListHeader::mousePressEvent(QMouseEvent* e) {
    const QPoint pt = e->position().toPoint();
    pressPoint_ = pt;
    if (e->button() == Qt::LeftButton) {
        const int idx = logicalIndexAt(pt);
        // Grabbing a divider moves the focus to the list, so a cell editor that had it ends before
        // the column changes its width. Such a press arms no drag.
        if (NearResizableDivider(pt.x())) list_->setFocus(Qt::MouseFocusReason);
        else if (idx >= 0) {
            pressed_ = idx;
            if (dragEnabled_) {
                armed_ = true;
                source_ = idx;
            }
            viewport()->update();
        }
    }
    QHeaderView::mousePressEvent(e);
}

void CEzListHeader::mouseMoveEvent(QMouseEvent* e) {
    const QPoint pt = e->position().toPoint();
    if (!(e->buttons() & Qt::LeftButton)) {
        // No button is down although a drag is running, so its release never arrived here; the
        // drag is dropped without moving anything.
        if (dragging_) EndDrag(false);
        armed_ = false;
        if (OnLockedDivider(pt.x())) {
            viewport()->setCursor(Qt::ArrowCursor);
            // The base class is left out on purpose, as it would show its resize cursor over a
            // divider that cannot be moved.
            return;
        }
        viewport()->unsetCursor();
        QHeaderView::mouseMoveEvent(e);
        return;
    }
    if (armed_ && !dragging_) {
        // Small movements still count as a click. With a start distance of 10, a move by (6, 3) is
        // 9 and does nothing yet, while (6, 4) starts the drag.
        if ((pt - pressPoint_).manhattanLength() < QApplication::startDragDistance()) return;
        armed_ = false;
        dragging_ = true;
        dropPos_ = source_;
        // A null marker forces the first pass below to compute one, even when the drop position
        // still equals the source.
        marker_ = {};
        grabMouse();
        if (QWidget* parent = list_->parentWidget()) {
            // As a child of the list's parent the frame can follow the mouse outside the header,
            // where a child of the header would be clipped.
            frame_ = new DragFrame(parent);
            frame_->resize(sectionSize(source_), height());
        }
        viewport()->update();
    }
    if (!dragging_) {
        QHeaderView::mouseMoveEvent(e);
        return;
    }
    int edge = 0;
    const int drop = DropIndexAt(pt.x(), &edge);
    if (drop != dropPos_ || marker_.isNull()) {
        dropPos_ = drop;
        const int h = viewport()->height();
        // The marker is 8 by 8 pixels at the bottom of the header; for an edge at 100 it covers x
        // 96 to 103.
        marker_ = QRect(QPoint(edge - 4, h - 8), QPoint(edge + 3, h - 1));
        viewport()->update();
    }
    if (frame_ && frame_->parentWidget()) {
        // The frame moves in its parent's coordinates, so the mouse position goes there by way of
        // the global one.
        const QPoint c = frame_->parentWidget()->mapFromGlobal(e->globalPosition().toPoint());
        frame_->move(c.x() - frame_->width() / 2, c.y() - frame_->height() / 2);
        frame_->show();
        frame_->raise();
    }
}

void CEzListHeader::EndDrag(bool apply) {
    if (mouseGrabber() == this) releaseMouse();
    delete frame_;
    frame_ = nullptr;
    dragging_ = false;
    marker_ = {};
    // Dropping a column before itself or before its right neighbour changes nothing: for source 2
    // these are the drop positions 2 and 3.
    if (apply && source_ != dropPos_ && source_ != dropPos_ - 1 && moved_) {
        // The handler may change both positions or leave the columns alone, so the ids before and
        // after the call tell whether the order really changed. Only then is the sort column
        // touched.
        std::vector<int> before;
        for (int i = 0; i < count(); ++i) before.push_back(list_->ColumnId(i));
        int from = source_, to = dropPos_;
        moved_(from, to);
        std::vector<int> after;
        for (int i = 0; i < count(); ++i) after.push_back(list_->ColumnId(i));
        if (before != after) {
            if (sortColumn_ == from) sortColumn_ = to;
            else if (sortColumn_ == to) sortColumn_ = from;
        }
    }
    viewport()->update();
}

void CEzListHeader::mouseReleaseEvent(QMouseEvent* e) {
    pressed_ = -1;
    if (dragging_) {
        EndDrag(true);
        return;  // a drag is no click
    }
    armed_ = false;
    viewport()->update();
    QHeaderView::mouseReleaseEvent(e);
}

void CEzListHeader::mouseDoubleClickEvent(QMouseEvent* e) {
    // The base class would report a double click on the divider, which a receiver could use to
    // resize the column; a locked column sends nothing.
    if (OnLockedDivider(e->position().toPoint().x())) return;
    QHeaderView::mouseDoubleClickEvent(e);
}

bool CEzListHeader::viewportEvent(QEvent* e) { return QHeaderView::viewportEvent(e); }

}  // namespace fl
