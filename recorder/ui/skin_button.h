#pragma once
// CSkinButton: a windowless bitmap element of its owner window. It draws one
// of four named bitmaps of the skin library stretched into its rectangle with
// pure black transparent, answers hit tests by the bitmap's own shape (black
// pixels do not hit), shows hover and pressed looks and posts its command to
// the owner. Used on the owner's GUI thread only.

#include <QCursor>
#include <QRect>
#include <QString>

#include "shared/ui/rect_ltrb.h"

#include <cstdint>
#include <string>

class QPainter;
class QWidget;
class SkinLibrary;

// What an element needs of its owner window.
class SkinButtonOwner {
public:
    virtual ~SkinButtonOwner() = default;
    // The window the element lives in (repaints, cursor).
    virtual QWidget* SkinWidget() = 0;
    // WM_COMMAND with the id to the owner, handled later on its thread.
    virtual void PostCommand(uint32_t id) = 0;
};

// Mouse flags as the owner forwards them.
inline constexpr unsigned MK_LBUTTON = 0x0001;

class CSkinButton {
public:
    CSkinButton() = default;
    virtual ~CSkinButton() = default;
    CSkinButton(const CSkinButton&) = delete;
    CSkinButton& operator=(const CSkinButton&) = delete;

    // Looks (state).
    static constexpr int kNormal = 1;
    static constexpr int kPressed = 2;
    static constexpr int kHover = 3;

    int Create(SkinButtonOwner* owner, const SkinLibrary* module, const int first[4], const int rect[4],
               uint32_t id, const std::string& name);
    int SetBitmaps(const std::string& normal, const std::string& checked, const std::string& hover,
                   const std::string& disabled);

    // Chooses the bitmap of the current look and draws it.
    void Draw(QPainter& p);
    // Draws the current bitmap into the element rectangle; 0 when it is missing.
    int DrawBitmap(QPainter& p);
    // Inside the rectangle and not on a black pixel of the current bitmap
    // (sampled unscaled; points beyond the bitmap hit).
    bool HitTest(int x, int y) const;

    void OnLButtonDown(unsigned flags, int x, int y);
    // Posts the command first, then as OnLButtonDown (buttons that act on press).
    void OnLButtonDownNotify(unsigned flags, int x, int y);
    void OnLButtonUp(unsigned flags, int x, int y);
    void OnMouseMove(unsigned flags, int x, int y);
    // True (cursor set on the owner) when the point is over the enabled element.
    bool OnSetCursor(int x, int y, const QCursor& cursor);
    void Enable(bool enable);
    void Invalidate();

    // count cells of the element's size from its top-left corner: the disabled
    // bitmap for state -1 (or a disabled element), normal for 0, checked for
    // 1, nothing for other values; perRow 0 gives one row.
    void DrawGrid(QPainter& p, const int* states, int count, int gapX, int gapY, int perRow);

    const QRect& rect() const { return rect_; }
    uint32_t id() const { return id_; }
    const std::string& currentBitmap() const { return current_; }

    // Set directly by the owner (then Invalidate): look, enabled, checked.
    int state = kNormal;
    int enabled = 1;
    int checked = 0;

private:
    const std::string& restingName() const { return checked ? checkedName_ : normal_; }

    SkinButtonOwner* owner_ = nullptr;
    const SkinLibrary* module_ = nullptr;
    QRect first_;
    QRect rect_;
    uint32_t id_ = 0;
    std::string name_;
    std::string normal_, checkedName_, hover_, disabled_, current_;
    // The look was set by the mouse (pressed or hover) and outlives repaints
    // until the mouse takes it back.
    bool mouseLook_ = false;
};
