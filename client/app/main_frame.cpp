/*
 * Builds the frame's three child windows and turns outside messages and the Esc key into calls on
 * them. Create makes the children through the factories, publishes two of them in module-level
 * pointers, and then opens the listener. The listener's target forwards into OnMessage, which
 * decodes the message and picks a handler. Handlers reach the children through interface casts
 * that can give null, so they test the pointer first. OnChar puts back the geometry and stacking
 * order that Create set up.
 */
#include "client/app/main_frame.h"

#include "client/core/video_datagram_socket.h"

#include "client/app/client_app.h"
#include "client/app/document_shell.h"
#include "client/app/frame_standins.h"
#include "client/core/client_history_log.h"
#include "client/core/client_settings.h"
#include "client/core/language_table.h"
#include "client/core/layout_rect.h"
#include "client/core/messages.h"
#include "client/core/video_datagram_socket.h"
#include "client/core/watchdog_messages.h"
#include "platform/ipc/window_listener.h"
#include "platform/messages/forwarding_target.h"
#include "shared/storage/storage.h"

#include <QFileDialog>
#include <QKeyEvent>
#include <QShortcut>

#include <unistd.h>

#include <variant>

namespace fl {

namespace {

QWidget* g_controlPanel = nullptr;
QWidget* g_playbackPanel = nullptr;

// Layout rectangles hold left, top, right and bottom with the last two exclusive, while a QRect
// built from two points includes both corners; hence the minus one. {0, 0, 1024, 768} gives a
// width of 1024, and four zeros give an empty rectangle.
QRect toQRect(const int r[4]) { return QRect(QPoint(r[0], r[1]), QPoint(r[2] - 1, r[3] - 1)); }

// Joins several lambdas into one visitor for std::visit. An alternative of the variant that no
// lambda accepts then fails to compile instead of being dropped silently.
template <class... F>
struct Overload : F... {
    using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace

QWidget* ControlPanelWindow() { return g_controlPanel; }
QWidget* PlaybackPanelWindow() { return g_playbackPanel; }

CMainFrame::CMainFrame(CClientApp* app, MainFrameFactories factories)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint),
      app_(app),
      factories_(std::move(factories)),
      target_(std::make_unique<platform::ForwardingTarget>(
          [this](uint32_t msg, uintptr_t w, intptr_t l) { return OnMessage(msg, w, l); })) {
    setObjectName("Farlook Main Frame");
    setWindowTitle("Farlook");
    // A frameless window of the screen's 1024 x 768: no border to hide
    // off-screen.
    setFixedSize(1024, 768);
    move(0, 0);
    setFocusPolicy(Qt::StrongFocus);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(44, 48, 56));
    setPalette(pal);
    setAutoFillBackground(true);
    const SkinLibrary* skin = app_ ? &app_->Skin() : nullptr;
    if (!factories_.liveView)
        factories_.liveView = [skin](QWidget* parent, const QRect&) {
            auto* view = new StandInLiveView(parent, skin);
            std::vector<LayoutRectValue> rects;
            // Tile i is looked up under one letter, 'a' plus i, so the ninth tile reads key "i".
            for (int i = 0; i < view->TileCount(); ++i) {
                int r[4] = {0, 0, 0, 0};
                if (ReadLayoutRect(LayoutCellSection(view->TileCount()), std::string(1, char('a' + i)), r))
                    rects.push_back({r[0], r[1], r[2], r[3]});
            }
            view->SetSlotRects(rects);
            return view;
        };
    if (!factories_.controlPanel)
        factories_.controlPanel = [skin](QWidget* parent, const QRect&) {
            return new StandInControlPanel(parent, skin);
        };
    if (!factories_.playbackPanel) factories_.playbackPanel = [](QWidget* parent) { return new QWidget(parent); };
}

// The listener goes first, so no message reaches a frame that is being torn down. The shared
// pointers are cleared only if they still name this frame's children; those of another frame stay.
CMainFrame::~CMainFrame() {
    listener_.reset();
    if (g_controlPanel == panel_) g_controlPanel = nullptr;
    if (g_playbackPanel == playback_) g_playbackPanel = nullptr;
}

// The process id serves as the handle, so it is known without a frame and a helper gets it as a
// plain number.
long CMainFrame::Handle() { return long(::getpid()); }

// Null before Create, and also when a factory made a widget that does not implement the interface.
ILiveView* CMainFrame::LiveView() const { return dynamic_cast<ILiveView*>(live_); }
IControlPanel* CMainFrame::ControlPanel() const { return dynamic_cast<IControlPanel*>(panel_); }

// The children are checked together after all three factories have run, and the shared pointers
// are set only once all exist. On failure the watchdog has already been started.
bool CMainFrame::Create() {
    raise();
    if (app_) {
        const std::string program = app_->GetAppDirectory() + watchdog::kProgram;
        app_->StartHelper(watchdog::kProgram, {watchdog::StartArgument(Handle())});
        WriteHistoryLog("WatchDog : %s ", program.c_str());
    }
    int area[4] = {0, 0, 0, 0};
    ReadLayoutRect("Control1", "opviewarea", area);
    live_ = factories_.liveView(this, toQRect(area));
    if (live_) {
        live_->setProperty("childId", kLiveViewId);
        live_->setGeometry(toQRect(area));
    }
    panel_ = factories_.controlPanel(this, QRect(0, 0, 1024, 768));
    if (panel_) {
        panel_->setProperty("childId", kControlPanelId);
        panel_->setGeometry(0, 0, 1024, 768);
    }
    playback_ = factories_.playbackPanel(this);
    if (!live_ || !panel_ || !playback_) return false;
    g_controlPanel = panel_;
    g_playbackPanel = playback_;
    panel_->show();
    live_->show();
    // The panel covers the whole window, so the live view has to lie beneath it.
    live_->lower();
    playback_->hide();
    InstallAccelerators();

    listener_ = std::make_unique<platform::WindowListener>(target_.get());
    std::string error;
    // A listener that cannot open is logged but does not fail the creation: the window still works
    // for its user.
    if (!listener_->listen(watchdog::kFrameClass, &error))
        WriteHistoryLog("Main window not reachable by other programs: %s", error.c_str());
    return true;
}

void CMainFrame::InstallAccelerators() {
    auto add = [this](const QKeySequence& keys, auto&& slot) {
        auto* s = new QShortcut(keys, this);
        s->setContext(Qt::WindowShortcut);
        connect(s, &QShortcut::activated, this, slot);
    };
    // Opened documents are kept in shells_, which owns them until the frame is destroyed.
    add(QKeySequence(Qt::CTRL | Qt::Key_N), [this] { shells_.push_back(OpenDocumentShell(std::string())); });
    add(QKeySequence(Qt::CTRL | Qt::Key_O), [this] {
        const QString file = QFileDialog::getOpenFileName(this);
        // A cancelled file dialog returns an empty name, and then nothing is opened.
        if (!file.isEmpty()) shells_.push_back(OpenDocumentShell(file.toStdString()));
    });
    add(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_V), [this] {
        if (app_) app_->OnAppAbout(this);
    });
    // Save, copy, cut, paste, undo and the pane keys have nothing to act on
    // outside a document.
}

// Returns 1 for the two message codes it knows, even when the content is refused, and 0 for
// others. The full width of wParam goes to Decode, so stray high bits are seen there and not cut
// off.
long CMainFrame::OnMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    if (msg == watchdog::kRaiseMessage) {
        Raise();
        return 1;
    }
    if (msg != watchdog::kMessage) return 0;
    std::visit(Overload{[this](const watchdog::DiskFull&) { OnDiskFull(); },
                        [this](const watchdog::SavePathChanged&) { OnSavePathChanged(); },
                        [](const watchdog::Other&) {},
                        [](const watchdog::Refused& r) {
                            WriteHistoryLog("Refused a watchdog message: %s", r.why.c_str());
                        }},
               watchdog::Decode(uint64_t(wParam), int64_t(lParam)));
    return 1;
}

void CMainFrame::Raise() {
    ++raiseRequests_;
    // Showing a minimized window does not restore it, so that state is undone first.
    if (isMinimized()) showNormal();
    show();
    raise();
    activateWindow();
}

// The disk is nearly full: recording stops without the log-in question,
// and the operator learns which save path filled.
void CMainFrame::OnDiskFull() {
    // OnRecord is called only while recording runs, where it acts as the stop. The operator's own
    // setting for the question is saved and put back, so a later manual stop asks again. Stopping
    // comes before the message box, so it does not wait for an answer.
    if (IControlPanel* panel = ControlPanel(); panel && panel->Recording()) {
        const bool ask = panel->AskBeforeRecord();
        panel->SetAskBeforeRecord(false);
        panel->OnRecord();
        panel->SetAskBeforeRecord(ask);
    }
    const uint32_t current = ReadRegistryDword("Recycle", "CurrentSaveNum", 0);
    // The index picks the value name: 0 reads "SavePath0".
    const std::string name = "SavePath" + std::to_string(current);
    const std::string path = ReadRegistryString("Recycle", name.c_str(), "", 259);
    AppMessageBox(InsertArgument(GetString(150, 5043), path), this, MB_OK | MB_ICONSTOP);
}

// The save path changed: every channel recorder writes under the new
// one's folder of the current user from now on.
void CMainFrame::OnSavePathChanged() {
    if (!app_) return;
    // The flag marks the time of the switch. Both branches below must reach the line that clears
    // it, so do not return early between the two.
    g_savePathSwitch = true;
    const std::string base = GetCurrentSavePath();
    const std::string folder = UserFolderPath(base, app_->users.currentUser.name);
    if (folder.empty()) {
        WriteHistoryLog("The channel recorders stay where they are: no usable save path for the user");
    } else {
        PointChannelRecorders(app_->channelRecorders, folder, false);
    }
    g_savePathSwitch = false;
}

// Full screen is left first, then geometry and stacking are restored, and the tile rectangles are
// set last from the current tile count.
void CMainFrame::OnChar(int ch) {
    if (ch != 0x1B) return;
    if (ILiveView* live = LiveView()) live->ClearFullScreen();
    if (IControlPanel* panel = ControlPanel()) panel->ResumeClockThread();
    int area[4] = {0, 0, 0, 0};
    ReadLayoutRect("Control1", "opviewarea", area);
    if (live_) {
        live_->setGeometry(toQRect(area));
        live_->lower();
        live_->show();
    }
    if (panel_) {
        panel_->setGeometry(0, 0, 1024, 768);
        panel_->raise();
        panel_->show();
    }
    if (ILiveView* live = LiveView()) {
        const int tiles = live->TileCount();
        const char* section = LayoutCellSection(tiles);
        // An empty section name means there is no layout for this tile count; the view then keeps
        // the rectangles it has.
        if (*section) {
            std::vector<LayoutRectValue> rects;
            for (int i = 0; i < tiles; ++i) {
                int r[4] = {0, 0, 0, 0};
                ReadLayoutRect(section, std::string(1, char('a' + i)), r);
                // One rectangle is added per tile whatever the lookup returns, so index i stays
                // tile i.
                rects.push_back({r[0], r[1], r[2], r[3]});
            }
            live->SetSlotRects(rects);
        }
    }
    if (live_) live_->repaint();
    if (panel_) panel_->repaint();
}

void CMainFrame::keyPressEvent(QKeyEvent* e) {
    // Esc ends here; other keys go on to Qt's own handling.
    if (e->key() == Qt::Key_Escape) {
        OnChar(0x1B);
        return;
    }
    QWidget::keyPressEvent(e);
}

}  // namespace fl
