#pragma once
// The client's CSkinButton: a windowless bitmap button of its owner window.
// Its four pictures (normal, down, hover, disabled) come from the skin
// library by name, pure black transparent; it hit-tests by the picture's own
// shape (black pixels do not hit), turns the owner's forwarded mouse
// messages into looks and posts its command to the owner. Unlike the
// recorder's button it keeps no mouse look across a repaint: Draw always
// paints the resting look. GUI thread only.

#include <QRect>

#include <cstdint>
#include <string>

class QPainter;
class QWidget;
class SkinLibrary;

namespace fl {

// What a button needs of its owner window.
class SkinButtonHost {
public:
    virtual ~SkinButtonHost() = default;
    virtual QWidget* SkinWidget() = 0;
    // WM_COMMAND (id, code 0) posted to the owner: handled later on its thread.
    virtual void PostCommand(uint32_t id) = 0;
};

// The flags of a mouse move with only the left button down.
inline constexpr unsigned kMouseLeftOnly = 0x0001;

class CSkinButton {
public:
    static constexpr int kNormal = 1;
    static constexpr int kPressed = 2;
    static constexpr int kHover = 3;

    CSkinButton() = default;
    virtual ~CSkinButton() = default;
    CSkinButton(const CSkinButton&) = delete;
    CSkinButton& operator=(const CSkinButton&) = delete;

    // Stores the fields; the element rectangle is (left, top, right, bottom).
    int Create(SkinButtonHost* owner, const SkinLibrary* module, const QRect& first, const QRect& rect, uint32_t id,
               const std::string& name);
    // Stores the four names and makes the normal picture current; 1.
    int SetBitmaps(const std::string& normal, const std::string& down, const std::string& hover,
                   const std::string& disabled);

    // The resting look: disabled -> the disabled picture (when named, else
    // the current one stays); enabled -> down when checked, else normal.
    void Draw(QPainter& p);
    // The current picture stretched onto the element, black transparent;
    // false when it cannot be loaded.
    bool PaintBitmap(QPainter& p) const;
    // A look the mouse or Enable gave since the last paint of the element:
    // the owner paints it with PaintBitmap once instead of Draw.
    bool TakeLookPending();

    bool HitTest(int x, int y) const;
    void OnLButtonDown(unsigned flags, int x, int y);
    // As OnLButtonDown, and the command posted at once (press-and-hold buttons).
    void OnLButtonDownCommand(unsigned flags, int x, int y);
    void OnLButtonUp(unsigned flags, int x, int y);
    void OnMouseMove(unsigned flags, int x, int y);
    void Enable(bool enable);
    void Invalidate();

    const QRect& rect() const { return rect_; }
    uint32_t id() const { return id_; }
    const std::string& currentBitmap() const { return current_; }
    const std::string& normalName() const { return normal_; }
    const std::string& downName() const { return down_; }
    const std::string& hoverName() const { return hover_; }
    const std::string& disabledName() const { return disabled_; }
    // The fifth name a preset button carries (its setup picture).
    std::string setupName;

    int state = kNormal;
    int enabled = 1;
    int checked = 0;

private:
    const std::string& restingName() const { return checked ? down_ : normal_; }
    void ShowLook(const std::string& name);

    SkinButtonHost* owner_ = nullptr;
    const SkinLibrary* module_ = nullptr;
    QRect first_, rect_;
    uint32_t id_ = 0;
    std::string name_;
    std::string normal_, down_, hover_, disabled_, current_;
    bool lookPending_ = false;
};

}  // namespace fl
