#pragma once
// CEzListTip: a borderless popup over a list cell whose text does not fit,
// showing the whole text as plain text. It hides as soon as the mouse leaves
// the cell's hover area or a key or button is pressed, and passes that
// event on to the window under the pointer.

#include <QRect>
#include <QString>
#include <QWidget>

namespace fl {

class CEzListCtrl;

class CEzListTip : public QWidget {
    Q_OBJECT
public:
    explicit CEzListTip(CEzListCtrl* list);

    // rect in the list viewport's coordinates; offset is the text's indent.
    // Returns true when the tip was shown (the text does not fit).
    bool Show(const QRect& rect, const QString& text, int offset);
    void HideTip();
    const QString& Text() const { return text_; }

protected:
    void paintEvent(QPaintEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void PassOn(QMouseEvent* e);

    CEzListCtrl* list_;
    QRect hover_;
    QString text_;
};

}  // namespace fl
