#pragma once
// The viewer's playback window as it stands until the skinned main dialog
// takes its place: a 1024 x 768 window titled "Multiple Channel Playback"
// that opens the last 24 hours, plays them forward in a 4 x 4 layout, and
// is paced by the playback timer and the CPU meter. The threads only ask
// the GUI thread to draw.

#include "playback/core/pacing.h"

#include <QImage>
#include <QWidget>

#include <memory>

class CPlaybackApp;
class QEventLoop;

class CPlaybackWindow : public QWidget {
public:
    static constexpr int kWidth = 1024;
    static constexpr int kHeight = 768;
    static constexpr int kTileWidth = 256;
    static constexpr int kTileHeight = 150;

    explicit CPlaybackWindow(CPlaybackApp* app = nullptr);
    ~CPlaybackWindow() override;

    // Opens the last 24 hours and starts the pacing threads; the player's
    // result of opening the range.
    int Start(bool threads = true);
    // Shows the window and returns when it is closed.
    void RunModal();
    // Draws every camera's tile into the frame (the GUI thread).
    void DrawTiles();
    const QImage& Frame() const { return frame_; }
    void StopThreads();

protected:
    void paintEvent(QPaintEvent*) override;
    void closeEvent(QCloseEvent*) override;

private:
    CPlaybackApp* app_;
    QImage frame_;
    CpuRateGovernor governor_;
    std::unique_ptr<PlaybackTimer> timer_;
    std::unique_ptr<CpuUsageThread> cpu_;
    QEventLoop* loop_ = nullptr;
};
