#pragma once
// The views of a camera channel and what the channel posts to them.

#include <cstdint>
#include <memory>
#include <vector>

#include "recorder/core/lock_rank.h"

// Messages a channel posts to its views (wParam as given, lParam 0).
enum : uint32_t {
    WM_VIEW_PRUNE = 0x23A4,
    WM_VIEW_INVALIDATE = 0x23A5,
    WM_VIEW_MOTION = 0x23A6,  // wParam: motion 0/1
    WM_VIEW_RECORD = 0x23A7,
    WM_VIEW_NO_DEADLINE = 0x23A8,
    WM_VIEW_NOP = 0x23A9,
    WM_VIEW_SHOW_MASK = 0x23AA,  // wParam: show 0/1
    WM_VIEW_STATISTICS = 0x23AB,
    WM_VIEW_REDRAW = 0x23AC,
    WM_VIEW_CAPTION = 0x23AD,
    WM_VIEW_PAUSE = 0x23AE,
    WM_VIEW_MASK_CHANGED = 0x23AF,
};

// What the channel needs of a camera view. Views live on the GUI thread;
// the channel reaches them from other threads only through these calls,
// which queue work for the GUI thread and return at once. They are called
// with the view list's lock held, so they must not call back into the channel.
class IVideoView {
public:
    virtual ~IVideoView() = default;
    virtual void PostViewMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;
    // Repaint from the channel's newest frame (unless paused).
    virtual void Redraw() = 0;
    // Repaint with the background erased, when visible.
    virtual void Invalidate() = 0;
};

// The channel's views, owned by it. One lock, a leaf.
class ChannelViews {
public:
    void Attach(std::unique_ptr<IVideoView> view);
    // Removes the view from the list; the caller owns it again.
    std::unique_ptr<IVideoView> Detach(IVideoView* view);
    IVideoView* Main();
    void Post(uint32_t message, uintptr_t wParam, intptr_t lParam);
    void Redraw();
    void Invalidate();
    void Clear();

private:
    RankedMutex lock_{LockRank::kViews};
    std::vector<std::unique_ptr<IVideoView>> views_;
};
