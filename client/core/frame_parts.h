#pragma once
// What the main frame asks of the windows it holds. The live view and the
// playback panel come with the playback work, the control panel with the
// client interface; each implements its interface on its own widget and
// the program hands the frame factories that make them.

#include <vector>

namespace fl {

struct LayoutRectValue {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const LayoutRectValue&) const = default;
};

class ILiveView {
public:
    virtual ~ILiveView() = default;
    virtual bool FullScreen() const = 0;
    virtual void ClearFullScreen() = 0;
    // 1, 4, 9 or 16 tiles.
    virtual int TileCount() const = 0;
    // The rectangles of the slots of the normal view, as the layout file gives them.
    virtual void SetSlotRects(const std::vector<LayoutRectValue>& rects) = 0;
};

class IControlPanel {
public:
    virtual ~IControlPanel() = default;
    // Whether local recording runs (the record switch).
    virtual bool Recording() const = 0;
    // The record command; asks for the user's ID and password while the
    // flag is set.
    virtual void OnRecord() = 0;
    virtual bool AskBeforeRecord() const = 0;
    virtual void SetAskBeforeRecord(bool ask) = 0;
    // The clock thread, paused while one camera is shown full screen.
    virtual void ResumeClockThread() = 0;
};

}  // namespace fl
