/*
 * Runs the in-place editing of one list cell, with either a text field or a combo with a drop-down
 * list. Keys, focus changes and picks from the drop list lead to CCellEdit::Finish or to EndEdit
 * and Cancel of the combo. Each of these sets finished_ before anything else, so that events set
 * off by the closing cannot end the edit twice. A changed value goes to the list first; then the
 * list closes the editor, gets the focus back if the editor had it, and walks to another cell if a
 * code asks for it. The drop list and its combo point at each other, and DropDropList cuts both
 * links before the list goes away.
 */
#include "client/ui/ez_list_editors.h"

#include "client/ui/ez_list.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QStyleOption>

#include <algorithm>

namespace fl {

// ---- text editor ------------------------------------------------------

CCellEdit::CCellEdit(CEzListCtrl* list, int row, int position, const QString& text, bool clickThrough,
                     QWidget* parent)
    : QLineEdit(parent), list_(list), row_(row), position_(position), initial_(text), clickThrough_(clickThrough) {
    setFrame(false);
    setFont(list->font());
    setText(text);
    // With everything selected, the first typed character replaces the old text.
    selectAll();
    setObjectName("CCellEdit");
}

bool CCellEdit::event(QEvent* e) {
    // Tab walks to the next cell instead of the next widget.
    if (e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        if (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) {
            // QWidget::event() would use Tab and Backtab to move the focus before keyPressEvent()
            // saw them, so they are passed on by hand here.
            keyPressEvent(k);
            return true;
        }
    }
    return QLineEdit::event(e);
}

void CCellEdit::keyPressEvent(QKeyEvent* e) {
    // With a selection, Left and Right only collapse it. They leave the cell only when the cursor
    // already stands at that end of the text with nothing selected, and Ctrl is not held.
    const bool none = !hasSelectedText();
    switch (e->key()) {
    case Qt::Key_Left:
        if (none && cursorPosition() == 0 && !(e->modifiers() & Qt::ControlModifier)) return Finish(true, kNavLeft);
        break;
    case Qt::Key_Right:
        if (none && cursorPosition() == int(text().size()) && !(e->modifiers() & Qt::ControlModifier))
            return Finish(true, kNavRight);
        break;
    case Qt::Key_Up: return Finish(true, kNavRowUp);
    case Qt::Key_Down: return Finish(true, kNavRowDown);
    case Qt::Key_Escape:
        cancelled_ = true;
        return Finish(false);
    case Qt::Key_Return:
    case Qt::Key_Enter: return Finish(true);
    case Qt::Key_Tab:
        // Shift+Tab can arrive as Key_Tab with the modifier or as Key_Backtab, so both forms walk
        // backwards.
        return Finish(true, (e->modifiers() & Qt::ShiftModifier) ? kNavPrevEditable : kNavNextEditable);
    case Qt::Key_Backtab: return Finish(true, kNavPrevEditable);
    default: break;
    }
    QLineEdit::keyPressEvent(e);
    // Reached only by keys that stay in the editor; the cases that call Finish return first, since
    // the widget may be on its way out by then.
    WidenToFit();
}

void CCellEdit::WidenToFit() {
    const int w = fontMetrics().horizontalAdvance(text());
    if (w + 5 <= width()) return;
    QWidget* area = parentWidget();
    // The editor grows in one step to the right edge of its parent, or further if the text needs
    // it, and it never shrinks. At x 40 and width 100 in a parent 300 wide, a text of 120 pixels
    // gives max(300, 165) = 300 and so a width of 260; a text of 280 gives 325 and a width of 285.
    const int right = std::max(area ? area->width() : x() + width(), x() + w + 5);
    setGeometry(x(), y(), right - x(), height());
}

void CCellEdit::focusOutEvent(QFocusEvent* e) {
    QLineEdit::focusOutEvent(e);
    // Closing the widget from Finish can itself take the focus away; the flag stops that second
    // pass.
    if (finished_) return;
    if (cancelled_) return Finish(false);
    // Finish closes this editor, so row and position are copied before it and the signal goes out
    // through a guarded pointer, in case the list is gone too.
    const int row = row_, pos = position_;
    QPointer<CEzListCtrl> list = list_;
    Finish(true);
    if (list) emit list->editDone(row, pos);
}

void CCellEdit::mouseDoubleClickEvent(QMouseEvent* e) {
    QLineEdit::mouseDoubleClickEvent(e);
    emit list_->rowActivated(row_);
}

void CCellEdit::Finish(bool commit, int navigateCode) {
    if (finished_) return;
    // Set before any call into the list, so that a nested Finish or a focus loss returns at once.
    finished_ = true;
    const QString value = text();
    if (commit && !cancelled_ && value != initial_) list_->EndLabelEdit(row_, position_, &value);
    if (navigateCode == -2) return;  // the view closes the editor itself
    // From CloseEditorWidget on, no member of this object is used. The focus must be asked for
    // before the close, because afterwards the editor can no longer tell whether it had it.
    CEzListCtrl* list = list_;
    const int row = row_, pos = position_;
    const bool hadFocus = hasFocus();
    list->CloseEditorWidget(this);
    if (hadFocus) list->setFocus(Qt::OtherFocusReason);
    if (navigateCode >= 0) list->Navigate(navigateCode, row, pos);
}

// ---- drop-down list ---------------------------------------------------

CCellDropList::CCellDropList(CCellComboEditor* editor, QWidget* parent) : QListWidget(parent), editor_(editor) {
    setObjectName("CCellDropList");
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setFrameShape(QFrame::Box);
    // Sorting makes the row numbers differ from the indexes in Choices(), so an item has to be
    // matched by its text and not by its row.
    setSortingEnabled(true);
}

void CCellDropList::Take() {
    QListWidgetItem* item = currentItem();
    CCellComboEditor* ed = editor_;
    if (!ed) return;
    if (item) {
        const QString t = item->text();
        // With the choices "Pear", "Apple" the sorted list shows Apple in row 0, but indexOf gives
        // 1, the index the editor counts by. Equal texts give the first of their indexes.
        ed->SetText(int(ed->Choices().indexOf(t)), t);
    }
    ed->CloseDropList();
}

void CCellDropList::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) return Take();
    if (e->key() == Qt::Key_Escape) {
        // Escape closes just the list; the edit itself goes on.
        if (editor_) editor_->CloseDropList();
        return;
    }
    QListWidget::keyPressEvent(e);
}

void CCellDropList::mouseReleaseEvent(QMouseEvent* e) {
    QListWidget::mouseReleaseEvent(e);
    Take();
}

void CCellDropList::focusOutEvent(QFocusEvent* e) {
    QListWidget::focusOutEvent(e);
    // DropDropList clears both pointers before it hides the list, so the focus loss caused by
    // hiding does nothing here.
    if (editor_ && editor_->DropList() == this) editor_->CloseDropList();
}

// ---- combo editor -----------------------------------------------------

CCellComboEditor::CCellComboEditor(CEzListCtrl* list, int row, int position, const QString& text,
                                   QStringList choices, bool editable, bool clickThrough, QWidget* parent)
    : QWidget(parent),
      list_(list),
      row_(row),
      position_(position),
      initial_(text),
      choices_(std::move(choices)),
      editable_(editable),
      clickThrough_(clickThrough) {
    setObjectName("CCellComboEditor");
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(false);
    setFont(list->font());
    textColor_ = palette().color(QPalette::WindowText);
    // Looks for the first non-empty choice that equals the cell's text exactly. Without one,
    // current_ stays -1, and the first step down then lands on choice 0.
    for (int i = 0; i < int(choices_.size()); ++i)
        if (!choices_[i].isEmpty() && choices_[i] == text) {
            current_ = i;
            break;
        }
    if (editable_) {
        field_ = new QLineEdit(this);
        field_->setFrame(false);
        field_->setText(text);
        field_->selectAll();
        field_->installEventFilter(this);
        setFocusProxy(field_);
        // textEdited is sent for the user's edits only, so the setText() inside AutoComplete does
        // not call it again.
        connect(field_, &QLineEdit::textEdited, this, [this] { AutoComplete(); });
    } else {
        shown_ = text;
    }
    // The editor filters its own events as well, so HandleKey gets Tab before QWidget::event() can
    // use it to move the focus.
    installEventFilter(this);
}

CCellComboEditor::~CCellComboEditor() {
    // The drop list is a child of the window and not of this widget, so it would outlive the
    // editor if it were not let go here.
    DropDropList();
    if (list_) list_->ForgetCombo(this);
}

void CCellComboEditor::DropDropList() {
    if (!drop_) return;
    CCellDropList* d = drop_;
    // Both links are cut before hide(), which can move the focus and so call back into the drop
    // list. The deletion is deferred because the call may come from one of the drop list's own
    // event handlers.
    drop_ = nullptr;
    d->editor_ = nullptr;
    d->hide();
    d->deleteLater();
}

QString CCellComboEditor::Text() const { return field_ ? field_->text() : shown_; }

void CCellComboEditor::SetText(int index, const QString& text) {
    if (field_) field_->setText(text);
    else shown_ = text;
    // A negative index changes the text alone; Step then still counts from the earlier choice.
    if (index >= 0) current_ = index;
    update();
}

void CCellComboEditor::SetTextColor(const QColor& c) {
    textColor_ = c;
    if (field_) {
        QPalette pal = field_->palette();
        pal.setColor(QPalette::Text, c);
        field_->setPalette(pal);
    }
    update();
}

QRect CCellComboEditor::ButtonRect() const {
    const int w = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    // The button is a strip as wide as a scroll bar at the right edge. With a width of 120 and an
    // extent of 16 it starts at x 104, which leaves the first 104 pixels to the text.
    return QRect(width() - w, 0, w, height());
}

void CCellComboEditor::resizeEvent(QResizeEvent*) {
    if (field_) field_->setGeometry(0, 0, width() - ButtonRect().width(), height());
}

void CCellComboEditor::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QPalette& pal = palette();
    p.fillRect(rect(), pal.color(QPalette::Base));
    if (!field_) {
        p.setPen(textColor_);
        p.drawText(QRect(0, 0, width() - ButtonRect().width(), height()), Qt::AlignLeft | Qt::AlignTop, shown_);
    }
    const QRect b = ButtonRect();
    p.fillRect(b, pal.color(QPalette::Button));
    QStyleOption arrow;
    arrow.initFrom(this);
    arrow.rect = b.adjusted(3, 3, -3, -3);
    style()->drawPrimitive(QStyle::PE_IndicatorArrowDown, &arrow, &p, this);
    // Raised while closed, sunken while the list is open.
    const QColor light = pal.color(QPalette::Light), dark = pal.color(QPalette::Dark);
    const QColor tl = drop_ ? dark : light, br = drop_ ? light : dark;
    p.setPen(tl);
    p.drawLine(b.topLeft(), b.topRight());
    p.drawLine(b.topLeft(), b.bottomLeft());
    p.setPen(br);
    p.drawLine(b.bottomLeft(), b.bottomRight());
    p.drawLine(b.topRight(), b.bottomRight());
}

void CCellComboEditor::OpenDropList() {
    if (drop_ || choices_.isEmpty()) return;
    QWidget* top = list_->window();
    drop_ = new CCellDropList(this, top);
    drop_->setFont(list_->font());
    drop_->addItems(choices_);
    const int itemH = std::max(1, drop_->sizeHintForRow(0));
    // The height fits all choices up to a limit of 100 pixels. With 16-pixel rows and a frame of
    // 1, three choices give 50, while ten would need 162 and get 100 and a scroll range.
    const int h = std::min(100, itemH * int(choices_.size()) + 2 * drop_->frameWidth());
    const QPoint at = mapTo(top, QPoint(0, height()));
    drop_->setGeometry(at.x(), at.y(), width(), h);
    // Preselects the row by text, ignoring case, because the rows are sorted and current_ is not a
    // row number.
    for (int i = 0; i < drop_->count(); ++i)
        if (drop_->item(i)->text().compare(Text(), Qt::CaseInsensitive) == 0) {
            drop_->setCurrentRow(i);
            break;
        }
    drop_->show();
    drop_->raise();
    // This takes the focus from the editor, but drop_ is already set, so HasFocusInside counts the
    // list as part of the editor and the edit does not end.
    drop_->setFocus(Qt::PopupFocusReason);
    update();
}

void CCellComboEditor::CloseDropList() {
    if (!drop_) return;
    // While the edit is running the focus returns to the editor; once it is finished, the ending
    // method decides where the focus goes.
    const bool refocus = !finished_;
    DropDropList();
    if (refocus) setFocus(Qt::OtherFocusReason);
    update();
}

void CCellComboEditor::mousePressEvent(QMouseEvent* e) {
    if (ButtonRect().contains(e->position().toPoint()) && !choices_.isEmpty()) {
        if (drop_) CloseDropList();
        else OpenDropList();
    } else if (drop_) {
        CloseDropList();
    }
    update();
}

void CCellComboEditor::mouseDoubleClickEvent(QMouseEvent*) {
    if (list_) emit list_->rowActivated(row_);
}

void CCellComboEditor::Step(int delta) {
    const int n = current_ + delta;
    // Steps follow the order of choices_, not the sorted drop list, and stop at both ends. From -1
    // a step down gives 0 and a step up gives -2, which is refused.
    if (choices_.isEmpty() || n < 0 || n >= int(choices_.size())) return;
    SetText(n, choices_[n]);
}

// Returns true when the key is used up. False lets it go on to the field or the base class, as
// with Left and Right, which move the cursor while the field has the focus.
bool CCellComboEditor::HandleKey(QKeyEvent* e) {
    const bool inField = field_ && field_->hasFocus();
    switch (e->key()) {
    case Qt::Key_Up: Step(-1); return true;
    case Qt::Key_Down: Step(1); return true;
    case Qt::Key_Return:
    case Qt::Key_Enter: EndEdit(nullptr); return true;
    case Qt::Key_Escape: Cancel(); return true;
    case Qt::Key_Tab:
        EndEdit(nullptr, (e->modifiers() & Qt::ShiftModifier) ? kNavPrevEditable : kNavNextEditable);
        return true;
    case Qt::Key_Backtab: EndEdit(nullptr, kNavPrevEditable); return true;
    case Qt::Key_Left:
        if (inField) return false;
        EndEdit(nullptr, kNavLeft);
        return true;
    case Qt::Key_Right:
        if (inField) return false;
        EndEdit(nullptr, kNavRight);
        return true;
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
        // The key still goes to the field; the flag makes the AutoComplete call that follows skip
        // once, or the part just deleted would be filled in again.
        suppressComplete_ = true;
        return false;
    default: break;
    }
    if (!editable_ && !e->text().isEmpty() && !choices_.isEmpty()) {
        const QChar c = e->text().at(0);
        if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')) {
            const int n = int(choices_.size());
            const int start = std::max(current_, 0);
            for (int i = 0; i < n; ++i) {
                // The search begins at the current choice and wraps around: with four choices and
                // start 2 it tries 2, 3, 0, 1. Case counts, and the key is used up even without a
                // match.
                const int k = (start + i) % n;
                if (!choices_[k].isEmpty() && choices_[k].at(0) == c) {
                    SetText(k, choices_[k]);
                    break;
                }
            }
            return true;
        }
    }
    return false;
}

void CCellComboEditor::keyPressEvent(QKeyEvent* e) {
    if (!HandleKey(e)) QWidget::keyPressEvent(e);
}

bool CCellComboEditor::eventFilter(QObject* o, QEvent* e) {
    if (o != this && o != field_) return false;
    switch (e->type()) {
    case QEvent::KeyPress: return HandleKey(static_cast<QKeyEvent*>(e));
    case QEvent::FocusOut:
        // Only the field's focus loss is handled here; the editor's own reaches focusOutEvent.
        if (o == field_ && !finished_) {
            QPointer<CCellComboEditor> self = this;
            QMetaObject::invokeMethod(this, [self] { if (self) self->CheckFocusLeft(); }, Qt::DirectConnection);
        }
        return false;
    case QEvent::MouseButtonDblClick:
        if (o == field_ && list_) emit list_->rowActivated(row_);
        return false;
    default: return false;
    }
}

void CCellComboEditor::focusOutEvent(QFocusEvent* e) {
    QWidget::focusOutEvent(e);
    CheckFocusLeft();
}

void CCellComboEditor::CheckFocusLeft() {
    if (finished_) return;
    QWidget* f = QApplication::focusWidget();
    // Focus in the field or the open drop list still belongs to the edit. With no focus widget at
    // all the edit ends too.
    if (HasFocusInside()) return;
    if (cancelled_) return Cancel();
    EndEdit(nullptr);
}

void CCellComboEditor::AutoComplete() {
    if (suppressComplete_) {
        suppressComplete_ = false;
        return;
    }
    if (!autoComplete_ || !field_) return;
    const QString typed = field_->text();
    if (typed.isEmpty()) return;
    for (const QString& c : choices_) {
        if (!c.startsWith(typed, Qt::CaseInsensitive)) continue;
        if (c != typed) {
            field_->setText(c);
            // The added tail is selected so that the next typed character replaces it. Typing "be"
            // with a choice "Beech" shows "Beech" with the 3 characters from position 2 selected.
            field_->setSelection(int(typed.size()), int(c.size() - typed.size()));
        }
        return;
    }
}

void CCellComboEditor::Cancel() {
    if (finished_) return;
    cancelled_ = finished_ = true;
    // Asked before DropDropList, since focus in the drop list counts only while drop_ is set.
    const bool hadFocus = HasFocusInside();
    DropDropList();
    CEzListCtrl* list = list_;
    list->CloseEditorWidget(this);
    if (hadFocus) list->setFocus(Qt::OtherFocusReason);
}

void CCellComboEditor::EndEdit(const QString* text, int navigateCode) {
    if (finished_) return;
    finished_ = true;
    const bool hadFocus = HasFocusInside();
    DropDropList();
    // A null text means the shown one. It is copied before the list is called, so the value does
    // not depend on the editor's state during the call.
    const QString value = text ? *text : Text();
    if (!cancelled_ && value != initial_) {
        initial_ = value;
        list_->EndLabelEdit(row_, position_, &value);
    }
    if (navigateCode == -2) return;  // the view closes the editor itself
    CEzListCtrl* list = list_;
    const int row = row_, pos = position_;
    list->CloseEditorWidget(this);
    if (hadFocus) list->setFocus(Qt::OtherFocusReason);
    if (navigateCode >= 0) list->Navigate(navigateCode, row, pos);
}

bool CCellComboEditor::HasFocusInside() const {
    const QWidget* f = QApplication::focusWidget();
    // The drop list is tested on its own because it is not a descendant of the editor.
    return f && (f == this || isAncestorOf(f) || (drop_ && (f == drop_ || drop_->isAncestorOf(f))));
}

}  // namespace fl
