#pragma once
// The control's window: shows the control's painted surface and hands mouse
// input to the control. Deleting it stops the control's worker first, so no
// picture is ever posted to a window that is gone.

#include <QWidget>

namespace linkview {

class CLinkviewCtrl;

class LinkviewCanvas final : public QWidget {
    Q_OBJECT
public:
    LinkviewCanvas(CLinkviewCtrl* ctrl, QWidget* parent);
    ~LinkviewCanvas() override;
    // The control lets go of its window (the control is being destroyed).
    void Detach() { ctrl_ = nullptr; }

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;

private:
    CLinkviewCtrl* ctrl_;
};

}  // namespace linkview
