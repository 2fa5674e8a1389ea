#pragma once
// CMainFrame: Farlook's one top-level window, frameless, 1024 x 768 at the
// screen's corner. It holds the live view, the control panel and the
// playback panel (made by factories), starts the watchdog with its handle,
// takes the watchdog's messages over platform/ipc (class "Quillon Systems :
// Farlook Main Frame"; only this user's programs reach it) and leaves the
// full-screen view on Esc.

#include "client/core/frame_parts.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QRect;
namespace platform {
class ForwardingTarget;
class WindowListener;
}  // namespace platform

namespace fl {

class CClientApp;

inline constexpr int kLiveViewId = 0xE901;
inline constexpr int kControlPanelId = 0xE902;

struct MainFrameFactories {
    // The live view over the layout's "opviewarea"; null fails the creation.
    std::function<QWidget*(QWidget* parent, const QRect& area)> liveView;
    // The control panel at (0, 0, 1024, 768).
    std::function<QWidget*(QWidget* parent, const QRect& area)> controlPanel;
    // The playback panel (hidden until playback).
    std::function<QWidget*(QWidget* parent)> playbackPanel;
};

// The module-level pointers other windows reach the panels by.
QWidget* ControlPanelWindow();
QWidget* PlaybackPanelWindow();

class CMainFrame : public QWidget {
    Q_OBJECT
public:
    CMainFrame(CClientApp* app, MainFrameFactories factories);
    ~CMainFrame() override;

    // The children, the watchdog, the mailbox and the keyboard table;
    // false when a child cannot be made.
    bool Create();
    static long Handle();

    // The watchdog's message and the raise request of a second start.
    long OnMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam);
    // Esc leaves the full-screen view; other characters are the framework's.
    void OnChar(int ch);

    QWidget* LiveViewWidget() const { return live_; }
    QWidget* ControlPanelWidget() const { return panel_; }
    QWidget* PlaybackPanelWidget() const { return playback_; }
    int RaiseRequests() const { return raiseRequests_; }
    ILiveView* LiveView() const;
    IControlPanel* ControlPanel() const;

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    void OnDiskFull();
    void OnSavePathChanged();
    void Raise();
    void InstallAccelerators();

    CClientApp* app_;
    MainFrameFactories factories_;
    QWidget* live_ = nullptr;
    QWidget* panel_ = nullptr;
    QWidget* playback_ = nullptr;
    std::unique_ptr<platform::ForwardingTarget> target_;
    std::unique_ptr<platform::WindowListener> listener_;
    std::vector<std::unique_ptr<QWidget>> shells_;  // documents of Ctrl+N / Ctrl+O
    int raiseRequests_ = 0;
};

}  // namespace fl
