/*
 * Measures a cell's text and, when it is clipped, lays a popup wide enough for it over the cell.
 * The popup then grabs the mouse, so it also sees moves outside its own window. Each handler that
 * ends the tip hides it first and passes the event on second, because PassOn looks up the widget
 * under the pointer.
 */
#include "client/ui/ez_list_tip.h"

#include "client/ui/ez_list.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace fl {

CEzListTip::CEzListTip(CEzListCtrl* list)
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), list_(list) {
    setObjectName("CEzListTip");
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(true);
    hide();
}

bool CEzListTip::Show(const QRect& rect, const QString& text, int offset) {
    if (rect.isEmpty() || text.isEmpty() || isVisible() || !QApplication::focusWidget()) return false;
    const int w = rect.width(), h = rect.height();
    // In tip coordinates the cell starts at -offset: w 100, h 20 and offset 4 give x -5..95 and y
    // -1..20.
    hover_ = QRect(QPoint(-offset - 1, -1), QPoint(w - offset - 1, h));
    setFont(list_->font());
    const int tw = QFontMetrics(list_->font()).horizontalAdvance(text);
    // With w 100 and offset 4, a text 89 wide needs 96 of 96 pixels and fits; 90 shows the tip.
    if (rect.left() + offset + tw + 3 <= rect.left() + w - offset) return false;  // it fits
    text_ = text;
    setGeometry(QRect(list_->viewport()->mapToGlobal(QPoint(rect.left() + offset, rect.top())), QSize(tw + 3, h)));
    show();
    raise();
    // Comes after show(), as only a visible widget can grab the mouse.
    grabMouse();
    return true;
}

void CEzListTip::HideTip() {
    if (mouseGrabber() == this) releaseMouse();
    hide();
}

void CEzListTip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::ToolTipBase));
    p.setPen(palette().color(QPalette::ToolTipText));
    // Plain text: no markup is interpreted.
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text_);
    p.setPen(palette().color(QPalette::Dark));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

void CEzListTip::PassOn(QMouseEvent* e) {
    const QPoint g = e->globalPosition().toPoint();
    QWidget* w = QApplication::widgetAt(g);
    if (!w || w == this) w = list_->viewport();
    QMouseEvent fwd(e->type(), QPointF(w->mapFromGlobal(g)), QPointF(g), e->button(), e->buttons(), e->modifiers());
    QApplication::sendEvent(w, &fwd);
}

void CEzListTip::mouseMoveEvent(QMouseEvent* e) {
    if (hover_.contains(e->position().toPoint())) return;
    HideTip();
    PassOn(e);
}

void CEzListTip::mousePressEvent(QMouseEvent* e) {
    HideTip();
    PassOn(e);
}

void CEzListTip::keyPressEvent(QKeyEvent* e) {
    HideTip();
    // The event queue owns and deletes the posted copy.
    QApplication::postEvent(list_, new QKeyEvent(e->type(), e->key(), e->modifiers(), e->text()));
}

}  // namespace fl
