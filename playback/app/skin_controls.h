#pragma once
// The pieces the viewer's skinned windows are built from: a windowless
// button drawn from four skin bitmaps with black as the transparent colour
// and its normal bitmap as the hit mask, the position slider with a skin
// thumb, a label standing straight on the skin, and the shared font helper.
// Everything here paints on the GUI thread.

#include <QColor>
#include <QFont>
#include <QImage>
#include <QLabel>
#include <QRect>
#include <QSlider>
#include <QString>

#include <functional>
#include <string>

class SkinLibrary;
class QPainter;
class QWidget;

class CSkinButton {
public:
    enum State { kNormal = 1, kPressed = 2, kHover = 3 };
    // How a release posts its command to the owner (queued, like a posted
    // command message).
    using Poster = std::function<void(int)>;

    CSkinButton() = default;
    virtual ~CSkinButton() = default;

    int Setup(QWidget* owner, const SkinLibrary* skin, const QRect& rect, int commandId, Poster post);
    int SetBitmaps(const std::string& normal, const std::string& down, const std::string& hover,
                   const std::string& disabled);
    // 1 when (x, y) is in the rectangle and the mask pixel there is not black.
    int HitTest(int x, int y) const;
    void Draw(QPainter& painter) const;
    void Invalidate() const;
    void Enable(bool on);
    bool Press(int x, int y);
    bool Release(int x, int y);
    void Hover(bool leftHeld, int x, int y);
    void SetCheck(bool on);

    bool IsEnabled() const { return enabled_; }
    bool IsChecked() const { return checked_; }
    int GetState() const { return state_; }
    int CommandId() const { return id_; }
    const QRect& Rect() const { return rect_; }
    // The name of the bitmap currently shown.
    const std::string& Shown() const { return shown_; }

private:
    void show(const std::string& name);
    const std::string& checkedImage() const { return checked_ ? down_ : normal_; }

    QWidget* owner_ = nullptr;
    const SkinLibrary* skin_ = nullptr;
    QRect rect_;
    int id_ = 0;
    Poster post_;
    QImage mask_;
    std::string normal_, down_, hover_, disabled_, shown_;
    int state_ = kNormal;
    bool enabled_ = true;
    bool checked_ = false;
};

// The rectangle of `key` in the layout file's section "view1024" (four
// integers left, top, right, bottom), kept inside `bounds`; false (and an
// empty rectangle) when the key is missing or no rectangle.
bool ReadLayoutRect(const std::string& layoutPath, const std::string& key, const QRect& bounds, QRect* out);
inline constexpr const char* kLayoutSection = "view1024";

// The window's font at -12 pixels, bold and larger by style (2 bold; 3 bold
// 21; 4 bold 16; 5 bold 13; 6, 7, 8 bold italic 21, 16, 13).
QFont CreateStyledFont(int style, const QWidget* window);

// The position slider: the skin behind it shows through, the thumb is a
// skin bitmap (normal, or its focused form while the slider has the focus).
class CPositionSlider : public QSlider {
public:
    explicit CPositionSlider(QWidget* parent, Qt::Orientation o = Qt::Horizontal);
    void SetThumbBitmaps(const std::string& normal, const std::string& focused, int left, int top, int width,
                         int height, const SkinLibrary* skin);
    void SetBackdrop(const QImage& backdrop) { backdrop_ = backdrop; }
    // The thumb's rectangle drawn last, in the slider's coordinates.
    QRect ThumbRect() const;
    const std::string& ThumbShown() const { return hasFocus() ? focused_ : normal_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    int valueAt(int x, int y) const;
    std::string normal_, focused_;
    int thumbWidth_ = 12, thumbHeight_ = 24;
    const SkinLibrary* skin_ = nullptr;
    QImage backdrop_;
};

// A slider drawn the usual way, standing on the skin: the picture of the
// parent behind it (its backdrop) shows where the slider draws nothing.
class CBackdropSlider : public QSlider {
public:
    CBackdropSlider(Qt::Orientation o, QWidget* parent);
    void SetBackdrop(const QImage& backdrop) { backdrop_ = backdrop; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QImage backdrop_;
};

// A label whose text stands on the skin (no background), in a styled font.
class CColorStatic : public QLabel {
public:
    explicit CColorStatic(QWidget* parent);
    void SetFontStyle(int style);
    void SetTextColour(const QColor& c);
    int FontStyle() const { return style_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int style_ = 0;
};
