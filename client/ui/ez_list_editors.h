#pragma once
// The in-place editors of CEzListCtrl, made by its delegate over one cell.
// CCellEdit is a one-line text field; CCellComboEditor a field or a fixed
// display with a drop button and a drop-down list of the owner's choices.
// Both hand a changed value to the list when they end (an unchanged or
// cancelled edit sends nothing) and walk to other cells with the keys
// (CEzListCtrl::Navigate codes).

#include <QLineEdit>
#include <QListWidget>
#include <QStringList>
#include <QWidget>

namespace fl {

class CEzListCtrl;
class CCellComboEditor;

class CCellEdit : public QLineEdit {
    Q_OBJECT
public:
    CCellEdit(CEzListCtrl* list, int row, int position, const QString& text, bool clickThrough,
              QWidget* parent);

    int Row() const { return row_; }
    int Position() const { return position_; }
    bool Cancelled() const { return cancelled_; }
    const QString& InitialText() const { return initial_; }
    // Ends the edit: the value goes to the list when it changed; then the
    // editor closes and, with a code >= 0, the list walks on.
    void Finish(bool commit, int navigateCode = -1);
    void Cancel() { cancelled_ = true; }
    void DetachFromList() { finished_ = true; }

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    bool event(QEvent* e) override;

private:
    void WidenToFit();

    CEzListCtrl* list_;
    int row_, position_;
    QString initial_;
    bool clickThrough_;
    bool cancelled_ = false;
    bool finished_ = false;
};

// The combo editor's drop-down list: a child of the list's parent, right
// below the editor.
class CCellDropList : public QListWidget {
    Q_OBJECT
public:
    CCellDropList(CCellComboEditor* editor, QWidget* parent);

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    friend class CCellComboEditor;
    void Take();
    CCellComboEditor* editor_;  // null once the editor let it go
};

class CCellComboEditor : public QWidget {
    Q_OBJECT
public:
    CCellComboEditor(CEzListCtrl* list, int row, int position, const QString& text, QStringList choices,
                     bool editable, bool clickThrough, QWidget* parent);
    ~CCellComboEditor() override;

    int Row() const { return row_; }
    int Position() const { return position_; }
    bool Editable() const { return editable_; }
    bool Cancelled() const { return cancelled_; }
    const QStringList& Choices() const { return choices_; }
    int CurrentChoice() const { return current_; }
    QString Text() const;
    // Shows a text and, with index >= 0, makes it the current choice.
    void SetText(int index, const QString& text);
    bool DropListOpen() const { return drop_ != nullptr; }
    CCellDropList* DropList() const { return drop_; }
    void OpenDropList();
    void CloseDropList();
    QRect ButtonRect() const;
    void SetTextColor(const QColor& c);
    void SetAutoComplete(bool on) { autoComplete_ = on; }
    QLineEdit* Field() const { return field_; }
    // Ends the edit with the given text (the shown one when null).
    void EndEdit(const QString* text, int navigateCode = -1);
    void Cancel();
    void DetachFromList() {
        finished_ = true;
        list_ = nullptr;
    }

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    bool eventFilter(QObject* o, QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    friend class CCellDropList;
    bool HandleKey(QKeyEvent* e);
    void Step(int delta);
    void AutoComplete();
    void CheckFocusLeft();
    bool HasFocusInside() const;

    CEzListCtrl* list_;
    int row_, position_;
    QString initial_;
    QStringList choices_;
    bool editable_, clickThrough_;
    bool cancelled_ = false, finished_ = false;
    int current_ = -1;
    bool autoComplete_ = true;
    bool suppressComplete_ = false;
    QColor textColor_;
    QLineEdit* field_ = nullptr;  // editable
    QString shown_;               // not editable: the display's text
    CCellDropList* drop_ = nullptr;
    void DropDropList();
};

}  // namespace fl
