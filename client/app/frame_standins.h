#pragma once
// The frame's children until the playback work and the client interface
// bring theirs: a live view that paints its slots with the skin's NOSIGNAL
// picture and keeps the layout's slot rectangles, a control panel that shows
// the panel background and keeps the record switch, and an empty playback
// panel.

#include "client/core/frame_parts.h"

#include <QWidget>

class SkinLibrary;

namespace fl {

class StandInLiveView : public QWidget, public ILiveView {
public:
    StandInLiveView(QWidget* parent, const SkinLibrary* skin);
    bool FullScreen() const override { return fullScreen_; }
    void ClearFullScreen() override { fullScreen_ = false; }
    int TileCount() const override { return tiles_; }
    void SetSlotRects(const std::vector<LayoutRectValue>& rects) override;
    void SetTileCount(int tiles) { tiles_ = tiles; }
    void SetFullScreen(bool on) { fullScreen_ = on; }
    const std::vector<LayoutRectValue>& SlotRects() const { return rects_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    const SkinLibrary* skin_;
    int tiles_ = 16;
    bool fullScreen_ = false;
    std::vector<LayoutRectValue> rects_;
};

class StandInControlPanel : public QWidget, public IControlPanel {
public:
    StandInControlPanel(QWidget* parent, const SkinLibrary* skin);
    bool Recording() const override { return recording_; }
    void OnRecord() override;
    bool AskBeforeRecord() const override { return ask_; }
    void SetAskBeforeRecord(bool ask) override { ask_ = ask; }
    void ResumeClockThread() override { ++resumed_; }
    void SetRecording(bool on) { recording_ = on; }
    int RecordCommands() const { return records_; }
    int AskedDuringRecord() const { return askedDuringRecord_; }
    int Resumed() const { return resumed_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    const SkinLibrary* skin_;
    bool recording_ = false;
    bool ask_ = true;
    int records_ = 0;
    int askedDuringRecord_ = 0;
    int resumed_ = 0;
};

}  // namespace fl
