/*
 * Plays the last 24 hours of up to sixteen cameras in a fixed 4 x 4 grid. Start readies the
 * player, opens the range and gives the pacing threads their callbacks, which tick the player
 * directly but queue drawing and message boxes to the GUI thread. There DrawTiles fills frame_,
 * and paintEvent just copies it to the window. Closing stops the threads, pauses the player and
 * ends the loop RunModal waits in.
 */
#include "playback/app/playback_window.h"

#include "playback/app/playback_app.h"
#include "playback/core/language_table.h"
#include "playback/core/player.h"
#include "playback/core/viewer_settings.h"
#include "platform/clock/clock.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>

CPlaybackWindow::CPlaybackWindow(CPlaybackApp* app) : app_(app), frame_(kWidth, kHeight, QImage::Format_RGB16) {
    setWindowTitle(rewindo::kWindowTitle);
    setFixedSize(kWidth, kHeight);
    frame_.fill(Qt::black);
    if (app_) app_->SetMainWindow(this);
}

CPlaybackWindow::~CPlaybackWindow() {
    StopThreads();
    if (app_) app_->SetMainWindow(nullptr);
}

int CPlaybackWindow::Start(bool threads) {
    // One slot more than there are cameras: a camera with zero-based index i is kept in slot i +
    // 1.
    PlayerInit(viewer::ReadCameraCount() + 1);
    PlayerSetTileSize(kTileWidth, kTileHeight);
    const int64_t now = int64_t(platform::clock().nowTimeT());
    const int r = PlayerOpenRange(now - 86400, now);
    if (r == 0) PlayerCommand(0);
    if (!threads) return r;
    // A queued draw can run after the window is gone, so it is posted to qApp and tests this
    // pointer first.
    QPointer<CPlaybackWindow> self(this);
    PlaybackTimer::Hooks hooks;
    hooks.suspended = [] { return PlayerRenderingSuspended(); };
    hooks.crossingGap = [] { return PlayerGapState() == 2; };
    hooks.tick = [] { PlayerTick(); };
    hooks.draw = [self] {
        QMetaObject::invokeMethod(
            qApp, [self] {
                if (self) {
                    self->DrawTiles();
                    self->update();
                }
            },
            Qt::QueuedConnection);
    };
    timer_ = std::make_unique<PlaybackTimer>(governor_, std::move(hooks));
    timer_->Start();
    cpu_ = std::make_unique<CpuUsageThread>(governor_);
    cpu_->Start([self](const char* caption, const char* text) {
        const QString c = QString::fromUtf8(caption), t = QString::fromUtf8(text);
        // The box belongs to the GUI thread.
        QMetaObject::invokeMethod(
            qApp, [self, c, t] { QMessageBox::information(self, c, t); }, Qt::QueuedConnection);
    });
    return r;
}

// The destructor, closeEvent and RunModal each call this; after the first call both pointers are
// null and it does nothing.
void CPlaybackWindow::StopThreads() {
    if (timer_) timer_->Stop();
    if (cpu_) cpu_->Stop();
    timer_.reset();
    cpu_.reset();
}

void CPlaybackWindow::DrawTiles() {
    QPainter p(&frame_);
    const int cameras = viewer::ReadCameraCount();
    // Index 5 lands at x 256, y 150. Four rows of 150 fill 600 of the 768 pixels; the rest keeps
    // the constructor's black.
    for (int i = 0; i < cameras && i < 16; ++i)
        DrawChannel(i, &p, (i % 4) * kTileWidth, (i / 4) * kTileHeight, kTileWidth, kTileHeight);
}

void CPlaybackWindow::RunModal() {
    show();
    QEventLoop loop;
    loop_ = &loop;
    loop.exec();
    loop_ = nullptr;
    StopThreads();
}

void CPlaybackWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawImage(0, 0, frame_);
}

void CPlaybackWindow::closeEvent(QCloseEvent* e) {
    StopThreads();
    {
        std::lock_guard<std::recursive_mutex> g(PlayerLock());
        ThePlayer().Pause();
    }
    if (loop_) loop_->quit();
    e->accept();
}
