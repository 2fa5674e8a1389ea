/*
 * Runs the playback window: every visible element is painted into the off-screen image frame_,
 * which paintEvent copies to the screen. Button presses, clicks on the date texts and follow-up
 * steps end in OnCommand, which changes the layout, transport or search state, talks to the player
 * and composes the frame again. While a range plays, a timer thread ticks the player and queues
 * RenderTick to the GUI thread, which repaints just the tiles, the time and the slider.
 * OnInitDialog must succeed before OnStartTimer opens the last day and starts the threads, and
 * RunModal then holds the caller until closeEvent. The flags layoutChanging_, paintBusy_ and
 * closing_ keep ticks and returning searches away from state that is being changed or shut down.
 */
#include "playback/app/playback_main_dlg.h"

#include "playback/app/playback_app.h"
#include "playback/core/language_table.h"
#include "playback/core/player.h"
#include "playback/core/search_navigator.h"
#include "playback/core/snapshot.h"
#include "playback/core/viewer_settings.h"
#include "platform/appdir/app_dir.h"
#include "platform/clock/clock.h"
#include "platform/ini/ini.h"
#include "shared/skin/skin_library.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QHelpEvent>
#include <QPrinter>
#include <QToolTip>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QSlider>

#include <cmath>
#include <cstdio>
#include <ctime>

namespace {

constexpr const char* kSection = kLayoutSection;
// Colours of the texts (red, green, blue).
const QColor kSpeedColour(0x83, 0x71, 0x67);
const QColor kRangeColour(0x90, 0x7D, 0x73);
const QColor kTimeColour(0x00, 0x4B, 0x2C);
// Painted behind the current time on each tick, because the new text goes over the old one without
// a fresh background.
const QColor kTimeFill(0x76, 0x76, 0x76);
// The event types' colours, type 0 (all) to 8.
const QColor kEventColours[9] = {{0xFF, 0xB0, 0x75}, {0xFF, 0x77, 0x75}, {0xFF, 0xE9, 0x5E},
                                 {0x97, 0x6B, 0xFD}, {0x41, 0x82, 0xF8}, {0x8C, 0xE3, 0xA1},
                                 {0xFD, 0x6B, 0xD2}, {0xDD, 0x75, 0xFE}, {0x5D, 0xD0, 0xFF}};

// The zoom factor of the one-camera layout's levels 0..4, in quarters.
constexpr int kZoomQuarters[5] = {2, 3, 4, 6, 8};

// A picture named by the OEM file: a plain file name of the program folder.
QImage LoadProgramFolderPicture(const std::string& folder, const std::string& name) {
    // A name with a separator, or one that is itself a folder reference, could lead out of the
    // program folder. It gives a null image, which callers treat as no picture.
    if (name.empty() || name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
        name == "." || name == "..")
        return {};
    const auto path = platform::resolveNoCase(std::filesystem::path(folder) / name);
    if (!std::filesystem::is_regular_file(path)) return {};
    return QImage(QString::fromStdString(path.string()));
}

// The size is in pixels, not points, so the texts keep fitting the fixed layout rectangles
// whatever the screen's resolution.
QFont SystemFont(int px, int weight = 400) {
    QFont f("DejaVu Sans");
    f.setPixelSize(px);
    f.setWeight(QFont::Weight(weight));
    return f;
}

}  // namespace

CPlaybackMainDlg::CPlaybackMainDlg(CPlaybackApp* app) : CPlaybackMainDlg(app, Options{}) {}

// Takes the options and fixes the window's size, but makes no child widgets; OnInitDialog does
// that and can fail. The body reads options_ and not options, which has been moved from.
CPlaybackMainDlg::CPlaybackMainDlg(CPlaybackApp* app, Options options)
    : app_(app), options_(std::move(options)), frame_(kWidth, kHeight, QImage::Format_RGB32) {
    setWindowTitle(rewindo::kWindowTitle);
    setWindowFlag(Qt::FramelessWindowHint);
    setFixedSize(kWidth, kHeight);
    setMouseTracking(true);
    // An explicit skin wins over the application's. It can stay null when there is neither, so the
    // drawing methods test skin_ and fall back to black or draw nothing.
    skin_ = options_.skin ? options_.skin : (app_ ? &app_->Skin() : nullptr);
    layoutPath_ = !options_.layoutPath.empty() ? options_.layoutPath : (app_ ? app_->LayoutPath() : std::string());
    if (options_.programFolder.empty())
        options_.programFolder = app_ ? app_->ProgramFolder() : platform::appDirPath().string();
    if (!options_.dateFlow.pick) options_.dateFlow = DefaultDateTimeFlowHooks(this);
    // Tiles and tile buttons number 16, so a larger count is cut: 20 becomes 16. Zero or less
    // means the count comes from the viewer settings.
    count_ = options_.cameraCount > 0 ? std::min(options_.cameraCount, 16) : viewer::ReadCameraCount();
    frame_.fill(Qt::black);
    if (app_) app_->SetMainWindow(this);
}

CPlaybackMainDlg::~CPlaybackMainDlg() {
    // The timer thread's hooks call into the player and this object, so the threads are stopped
    // before the player is released.
    StopThreads();
    // The decoders go with the window (the codec library may close next).
    if (initialised_) PlayerRelease();
    if (app_) app_->SetMainWindow(nullptr);
}

// A hook in the options replaces the box, which lets a caller run the window without a modal
// dialog. Icon 1 shows an error, any other value a warning.
void CPlaybackMainDlg::message(const std::string& caption, const std::string& text, int icon) {
    if (options_.message) {
        options_.message(caption, text, icon);
        return;
    }
    const QString c = QString::fromStdString(caption), t = QString::fromStdString(text);
    if (icon == 1)
        QMessageBox::critical(this, c, t);
    else
        QMessageBox::warning(this, c, t);
}

// Reads one rectangle of the layout and keeps it in rects_ under its key, so later drawing and hit
// tests need no file access. A failed read is reported unless the caller asks otherwise, and the
// rectangle is stored all the same.
QRect CPlaybackMainDlg::readRect(const std::string& key, bool report) {
    QRect rect;
    if (!ReadLayoutRect(layoutPath_, key, QRect(0, 0, kWidth, kHeight), &rect) && report)
        message(kViewerTitle, GetLocalisedText(IDX_READ_FAILE) + std::string(kSection) + " " + key, 2);
    rects_[key] = rect;
    return rect;
}

// An unknown key gives a null rectangle. It contains no point and counts as empty, so hit tests
// miss it and the drawing methods that test for empty return early.
QRect CPlaybackMainDlg::LayoutRect(const std::string& key) const {
    const auto it = rects_.find(key);
    return it == rects_.end() ? QRect() : it->second;
}

// Builds the window in an order that matters: player first, then rectangles and buttons, slider,
// bar worker and child windows, and the first layout last. It returns false only if the player
// cannot start. Failed child windows still give true, and OnStartTimer then refuses to play.
bool CPlaybackMainDlg::OnInitDialog() {
    if (PlayerInit(count_ + 1) != 0) return false;
    {
        std::lock_guard<std::recursive_mutex> g(PlayerLock());
        ThePlayer().Timeline().SetResolution(kTimelineResolution);
    }
    // The mere presence of this file in the program folder switches the window to the OEM
    // pictures.
    oem_ = std::filesystem::exists(platform::resolveNoCase(std::filesystem::path(options_.programFolder) / "kxm.ini"));
    // Queues the command instead of running it inside the button's mouse handling, since a command
    // may open a dialog, run a long search or close the window. The QPointer covers a window that
    // is gone by then.
    auto post = [this](int id) {
        QPointer<CPlaybackMainDlg> self(this);
        QMetaObject::invokeMethod(this, [self, id] { if (self) self->OnCommand(id); }, Qt::QueuedConnection);
    };
    char name[16];
    for (int n = 1; n <= 26; ++n) {
        // Button numbers start at 1 and the array at 0. Number 5 sits at index 4, sends command
        // 3005, takes its rectangle from key "5" and its pictures from "b05", "b05-d", "b05-on"
        // and "b05-un".
        CSkinButton& b = buttons_[size_t(n - 1)];
        b.Setup(this, skin_, readRect(std::to_string(n)), 3000 + n, post);
        std::snprintf(name, sizeof name, "b%02d", n);
        std::string base = name;
        if (n == 3 && count_ == 2) base = "b2orbs";
        b.SetBitmaps(base, base + "-d", base + "-on", base + "-un");
    }
    for (int k = 1; k <= 16; ++k) {
        // The camera buttons follow the same pattern with their own ids and keys: camera 3 sends
        // 3033, lies at "v3" and uses "3-up", "3-dw", "3-on" and "3-un".
        CSkinButton& b = tileButtons_[size_t(k - 1)];
        b.Setup(this, skin_, readRect("v" + std::to_string(k)), 3030 + k, post);
        const std::string base = std::to_string(k);
        b.SetBitmaps(base + "-up", base + "-dw", base + "-on", base + "-un");
        // The press handler tests IsEnabled, so a button beyond the camera count cannot select a
        // camera that is not there.
        if (k > count_) b.Enable(false);
    }
    // The text, bar and logo rectangles are read once here; the drawing methods look them up by
    // these same keys.
    for (const char* key : {"rcSpeed", "rcStaDate", "rcStaTime", "rcEndDate", "rcEndTime", "rcBar", "rcBackGround",
                            "rcLogo", "rcLogoPan", "rcCurrentTime", "rcEvent", "rcDataAvailableDuration"})
        readRect(key);
    // Buttons 6 and 7 come alive when an event or intelligent search is opened, and 23 together
    // with the transport buttons.
    Button(6).Enable(false);
    Button(7).Enable(false);
    Button(23).Enable(false);
    // The same limits as in setMultiLayoutsEnabled; both places must agree. With 8 cameras buttons
    // 3 and 4 stay usable and 5 does not.
    if (count_ < 12) Button(5).Enable(false);
    if (count_ < 8) Button(4).Enable(false);
    if (count_ < 2) Button(3).Enable(false);
    setTransportEnabled(false);

    slider_ = new CPositionSlider(this);
    slider_->setGeometry(readRect("sd5"));
    slider_->setRange(0, kTimelineResolution);
    slider_->setValue(0);
    // QRect::right() and bottom() lie one short of left plus width and top plus height, which is
    // why one is added to each below.
    const QRect thumb = readRect("b2");
    // The thumb's values: the third and fourth are its width and height.
    slider_->SetThumbBitmaps("bb28", "bb28-d", thumb.left(), thumb.top(), thumb.right() + 1, thumb.bottom() + 1, skin_);
    // valueChanged also fires when code sets the value. Every later setValue that must not seek
    // the player is therefore wrapped in a QSignalBlocker; the setValue(0) above comes before this
    // connection.
    connect(slider_, &QSlider::valueChanged, this, [this](int v) { onSliderMoved(v); });
    // A one-pixel slider whose use is to take the keyboard focus after a camera is chosen.
    focusSink_ = new QSlider(Qt::Horizontal, this);
    focusSink_->setGeometry(readRect("sdUseSetFoCus"));
    // Comes after setGeometry so that the layout decides the place while the size stays one pixel.
    focusSink_->setFixedSize(1, 1);

    if (oem_) {
        const auto ini = platform::resolveNoCase(std::filesystem::path(options_.programFolder) / "kxm.ini");
        oemPan_ = LoadProgramFolderPicture(options_.programFolder, platform::ini::getString(ini, "PLAYBACK", "LOGO_Pan", ""));
        oemLogo_ = LoadProgramFolderPicture(options_.programFolder, platform::ini::getString(ini, "PLAYBACK", "LOGO", ""));
    }
    CVideoTableDlg::Hooks tableHooks;
    // Called by the Video Table. The transport becomes usable but counts as stepped, and the
    // slider returns to zero with its signal blocked, so the player is not told to seek.
    tableHooks.played = [this] {
        setTransportEnabled(true);
        transport_ = kStepped;
        sliderPos_ = 0;
        const QSignalBlocker block(slider_);
        slider_->setValue(0);
        Compose();
        update();
    };
    QPointer<CPlaybackMainDlg> self(this);
    // The result is queued to qApp rather than to the window, so the call is delivered even when
    // the window is gone; the test of self then drops it.
    bar_.Start([self](const EventBarWorker::Request&, const EventBarWorker::Counts& counts,
                      const EventBarWorker::Counts& recording) {
        // Only the GUI thread paints: the counts travel there.
        QMetaObject::invokeMethod(
            qApp,
            [self, counts, recording] {
                if (!self) return;
                self->barCounts_ = counts;
                self->barRecording_ = recording;
                ++self->barResults_;
                // Only the bar is redrawn into the frame. Calling Compose here would post a new
                // request through requestBar, whose result would compose again, without end.
                QPainter p(&self->frame_);
                self->drawBar(p);
                self->update(self->LayoutRect("rcBar"));
            },
            Qt::QueuedConnection);
    });
    videoTable_ = std::make_unique<CVideoTableDlg>(count_, 0, std::move(tableHooks), this);
    videoTable_->setWindowFlag(Qt::Tool);
    // A child window that cannot be made leaves the window without playback.
    childrenCreated_ = createChildren();
    // initialised_ is still false, so this call sets the tiles without composing; the Compose
    // below draws them and clears layoutChanging_.
    LayoutTiles(1, 0);
    if (QScreen* s = QGuiApplication::primaryScreen()) move(s->geometry().center() - rect().center());
    // From here on LayoutTiles composes by itself and the destructor releases the player.
    initialised_ = true;
    Compose();
    return true;
}

// Makes the search windows, tables and panels and joins them by hooks. Only a failed image
// adjustment panel returns false. The windows after it are then not made, which is why other
// methods test these pointers before use.
bool CPlaybackMainDlg::createChildren() {
    auto msg = [this](const std::string& c, const std::string& t, int icon) { message(c, t, icon); };
    imageAdjust_ = std::make_unique<CImageAdjustPanel>(skin_, layoutPath_, this);
    imageAdjust_->changed = [this] {
        Compose();
        update();
    };
    if (!imageAdjust_->Init()) return false;
    CEventTable::Options eo;
    eo.folder = options_.eventLogFolder;
    eo.message = msg;
    // Read through a hook, so that the table sees the event type chosen when it asks and not the
    // one set at creation.
    eo.code = [this] { return eventType_; };
    // The panel is created further down, after the table that gets this hook, so the pointer is
    // looked up and tested at call time.
    eo.hidePanel = [this] {
        if (eventPanel_) eventPanel_->hide();
    };
    eventTable_ = std::make_unique<CEventTable>(std::move(eo), this);
    eventTable_->setWindowFlag(Qt::Tool);
    eventPanel_ = new CEventPanel(skin_, layoutPath_, msg, this);
    eventPanel_->hide();
    // The panels' missing keys leave their elements empty; the image
    // adjustment panel's end its opening (and the window plays nothing).
    eventPanel_->Init();
    eventPanel_->changed = [this](int code) {
        eventType_ = code;
        Compose();
        update();
    };
    CMotionSearchDlg::Options mo;
    mo.message = msg;
    mo.fetch = options_.searchFetch;
    // Must exist before the intelligent table and panel, because both receive this pointer in
    // their constructors.
    motionSearch_ = new CMotionSearchDlg(std::move(mo), this);
    motionSearch_->hide();
    CIntelligentTable::Options io;
    io.hideSearch = [this] {
        motionSearch_->hide();
        if (intelligentPanel_) intelligentPanel_->hide();
    };
    intelligentTable_ = std::make_unique<CIntelligentTable>(motionSearch_, std::move(io), this);
    intelligentTable_->setWindowFlag(Qt::Tool);
    intelligentPanel_ = new CIntelligentPanel(skin_, layoutPath_, motionSearch_, this);
    intelligentPanel_->hide();
    intelligentPanel_->Init();
    // The navigator's searches are these windows.
    QPointer<CPlaybackMainDlg> self(this);
    // The navigator belongs to the shared player, so its callbacks are replaced under the player's
    // lock.
    std::lock_guard<std::recursive_mutex> g(PlayerLock());
    ThePlayer().Navigator().SetSearches(
        [self](int mode, const CTimeRange& range) {
            // The player can outlive this window; a search asked for afterwards yields an empty
            // result set.
            if (!self) return SearchResultSet{};
            if (mode == CSearchNavigator::kMotion) return self->intelligentTable_->Execute(range);
            // ChannelRange counts from 1 and includes its last channel, while Execute gets a start
            // from 0 and an end past the last. Channels 5 to 8 become 4 and 8.
            const auto [first, last] = self->ChannelRange();
            return self->eventTable_->Execute(range, first - 1, last);
        },
        [self](int mode) {
            if (!self) return SearchResultSet{};
            return mode == CSearchNavigator::kMotion ? self->intelligentTable_->Continue()
                                                     : self->eventTable_->Continue();
        });
    return true;
}

// Switches buttons 14 to 20 together, from "to start" to "slower" or their like, so that no
// transport command is offered without a range to play.
void CPlaybackMainDlg::setTransportEnabled(bool on) {
    for (int n = 14; n <= 20; ++n) Button(n).Enable(on);
    // Image adjustment has pictures to act on once a range plays.
    Button(23).Enable(on);
}

// Opens the last 24 hours and starts the threads. It returns -1 if the child windows failed,
// otherwise the result of opening the range; results 0 and 20 both leave the transport enabled.
int CPlaybackMainDlg::OnStartTimer() {
    if (!childrenCreated_) return -1;
    const int64_t now = int64_t(platform::clock().nowTimeT());
    const int r = PlayerOpenRange(now - 86400, now);
    const bool ok = r == 0 || r == 20;
    setTransportEnabled(ok);
    if (ok) transport_ = kStepped;
    // Player, sliderPos_ and slider are set to zero together. If they differed, the next tick or
    // slider signal would take the difference for a movement.
    PlayerSetPosition(0);
    sliderPos_ = 0;
    {
        const QSignalBlocker block(slider_);
        slider_->setValue(0);
    }
    Compose();
    update();
    // Without threads nothing ticks the player or queues RenderTick; the opened range stays at its
    // start.
    if (!options_.threads) return r;
    QPointer<CPlaybackMainDlg> self(this);
    PlaybackTimer::Hooks hooks;
    hooks.suspended = [] { return PlayerRenderingSuspended(); };
    hooks.crossingGap = [] { return PlayerGapState() == 2; };
    // Skipped while a layout changes, since LayoutTiles is then deselecting and selecting the
    // player's cameras.
    hooks.tick = [this] {
        if (!layoutChanging_.load()) PlayerTick();
    };
    // Drawing belongs to the GUI thread, so the timer thread only queues it. While a date dialog
    // is open nothing is queued, and RenderTick checks the flag again for ticks already on their
    // way.
    hooks.draw = [self, this] {
        if (paintBusy_.load()) return;
        QMetaObject::invokeMethod(
            this, [self] { if (self) self->RenderTick(); }, Qt::QueuedConnection);
    };
    // The timer and the CPU usage thread share governor_, so it has to outlive both.
    timer_ = std::make_unique<PlaybackTimer>(governor_, std::move(hooks));
    timer_->Start();
    cpu_ = std::make_unique<CpuUsageThread>(governor_);
    cpu_->Start([self](const char* caption, const char* text) {
        const QString c = QString::fromUtf8(caption), t = QString::fromUtf8(text);
        // The box belongs to the GUI thread.
        QMetaObject::invokeMethod(qApp, [self, c, t] { QMessageBox::information(self, c, t); }, Qt::QueuedConnection);
    });
    return r;
}

// Reached from closeEvent, from RunModal and from the destructor. After the first pass the two
// pointers are null, so later passes skip them.
void CPlaybackMainDlg::StopThreads() {
    bar_.Stop();
    // Both threads are joined with a bound by their owners.
    if (timer_) timer_->Stop();
    if (cpu_) cpu_->Stop();
    timer_.reset();
    cpu_.reset();
}

// Shows the window and runs its own event loop until closeEvent quits it. The loop lives on this
// stack, so loop_ is cleared at once and a later close cannot reach a dead loop.
void CPlaybackMainDlg::RunModal() {
    show();
    QEventLoop loop;
    loop_ = &loop;
    loop.exec();
    loop_ = nullptr;
    StopThreads();
}

void CPlaybackMainDlg::closeEvent(QCloseEvent* e) {
    // Set before anything else: a search may still be on the call stack, pumping messages, and it
    // tests this flag on return so as to leave the window alone.
    closing_ = true;
    // A search waiting for its table, or sampling, ends here.
    if (eventTable_) eventTable_->Abort();
    if (motionSearch_) motionSearch_->Abort();
    if (intelligentTable_) intelligentTable_->hide();
    if (imageAdjust_) imageAdjust_->hide();
    if (videoTable_) videoTable_->hide();
    // The threads end before the pause below, so no further tick from them follows it.
    StopThreads();
    {
        std::lock_guard<std::recursive_mutex> g(PlayerLock());
        ThePlayer().Pause();
    }
    if (loop_) loop_->quit();
    e->accept();
}

// ---- layouts ---------------------------------------------------------------------

void CPlaybackMainDlg::LayoutTiles(int n, int first) {
    // Holds off player ticks and RenderTick while tiles and cameras are rewritten. Compose clears
    // it once the frame shows the new layout.
    layoutChanging_ = true;
    // Starts from nothing shown and nothing selected, so the branches below need only add the
    // cameras of the new layout.
    for (int i = 0; i < 16; ++i) {
        tiles_[size_t(i)].shown = false;
        PlayerSelectCamera(i, false);
    }
    if (n == 1) {
        const int cam = std::clamp(first, 0, 15);
        int w = PlayerPictureWidth(cam), h = PlayerPictureHeight(cam);
        // A camera without a known picture size is laid out as 320 by 240.
        if (w <= 0 || h <= 0) w = 320, h = 240;
        // A 640 wide picture is shown 480 high whatever its stored height, so 640 by 240 is
        // stretched to 640 by 480.
        if (w == 640) h = 480;
        // Wide pictures may only shrink and narrow ones only grow. At level 0 a width of 640 gives
        // 640 * 2 / 4 = 320, and at level 4 a width of 320 gives 320 * 8 / 4 = 640.
        zoom_ = w >= 640 ? std::clamp(zoom_, 0, 2) : std::clamp(zoom_, 2, 4);
        w = w * kZoomQuarters[zoom_] / 4;
        h = h * kZoomQuarters[zoom_] / 4;
        // Centres the picture in an area of 820 by 574 whose corner is at 28, 24. A 320 by 240
        // picture lands at x = 250 + 28 = 278 and y = 167 + 24 = 191.
        tiles_[size_t(cam)] = {(820 - w) / 2 + 28, (574 - h) / 2 + 24, w, h, true};
        PlayerSelectCamera(cam, true);
    } else {
        // Four tiles make 2 columns of 320 by 240, nine make 3 of 240 by 180, and any other number
        // makes 4 of 160 by 120.
        const int cols = n == 4 ? 2 : n == 9 ? 3 : 4;
        const int tw = n == 4 ? 320 : n == 9 ? 240 : 160, th = tw * 3 / 4;
        const int x0 = n == 4 ? 108 : n == 9 ? 63 : 103, y0 = n == 4 ? 64 : n == 9 ? 34 : 59;
        const int rowOffset = n == 4 ? 40 : n == 9 ? 10 : 35;
        for (int k = 0; k < n; ++k) {
            const int cam = first + k;
            // A page can run past the sixteenth camera; those places stay empty instead of
            // indexing beyond tiles_.
            if (cam < 0 || cam >= 16) continue;
            // Two cameras fill one row; the rest of the grid stays empty.
            if (count_ == 2 && cam >= count_) continue;
            // Filled row by row with gaps of 8 pixels. In the nine layout k = 5 is column 2 of row
            // 1, so x = 63 + 248 * 2 = 559 and y = 34 + 188 = 222.
            const int c = k % cols, r = k / cols;
            int y = y0 + (th + 8) * r;
            // Two cameras: their one row centred vertically.
            if (count_ == 2) y = (574 - th) / 2 + rowOffset + 24;
            tiles_[size_t(cam)] = {x0 + (tw + 8) * c, y, tw, th, true};
            PlayerSelectCamera(cam, true);
        }
    }
    // The tiles of one layout share a size, so the first one shown is enough to tell the player.
    for (int i = 0; i < 16; ++i)
        if (tiles_[size_t(i)].shown) {
            PlayerSetTileSize(tiles_[size_t(i)].width, tiles_[size_t(i)].height);
            break;
        }
    // A camera button is marked in the one-camera layout alone; in a grid no single camera stands
    // out.
    for (int k = 1; k <= 16; ++k) TileButton(k).SetCheck(tiles_[size_t(k - 1)].shown && n == 1);
    if (initialised_) {
        Compose();
        update();
    }
}

// Gives the channels on view, counted from 1 with the last one included. The event search and the
// event bar both take their channels from here.
std::pair<int, int> CPlaybackMainDlg::ChannelRange() const {
    switch (layout_) {
        case kOne: return {current_ + 1, current_ + 1};
        case kFour: {
            // Integer division finds the group of four: camera index 6 gives 6 / 4 * 4 + 1 = 5, so
            // channels 5 to 8, cut at the camera count.
            const int first = current_ / 4 * 4 + 1;
            return {first, std::min(first + 3, count_)};
        }
        case kNine: {
            // The pages start at channel 1 or 8. The first tile decides, because ID_NINE sets
            // current_ for its next press, so current_ does not tell which page is on view.
            const int first = tiles_[0].shown ? 1 : 8;
            return {first, std::min(first + 8, count_)};
        }
        default: return {1, 16};
    }
}

// ---- commands ----------------------------------------------------------------------

void CPlaybackMainDlg::transport(int state, int code) {
    // transport_ is what the window remembers and marks on its buttons; the code goes to the
    // player. Setting both in one place keeps them in step.
    transport_ = state;
    PlayerCommand(code);
}

// Leaves transport_ alone when nothing plays, so a stepped position is not turned into a paused
// one.
void CPlaybackMainDlg::pauseIfPlaying() {
    if (!PlayerIsPlaying()) return;
    PlayerCommand(6);
    transport_ = kPaused;
}

// Asks for a new start or end of the range. Playback is paused first and stays paused when the
// user cancels; otherwise the position, slider and search mode start afresh, as they belonged to
// the old range.
void CPlaybackMainDlg::rangeFlow(bool start) {
    pauseIfPlaying();
    // The date flow can run its own dialogs, during which queued ticks would still be delivered;
    // this flag makes RenderTick ignore them.
    paintBusy_ = true;
    const int r = start ? StartTimeFlow(options_.dateFlow) : EndTimeFlow(options_.dateFlow);
    paintBusy_ = false;
    if (r == kRangeCancelled) return;
    PlayerSetPosition(0);
    sliderPos_ = 0;
    {
        const QSignalBlocker block(slider_);
        slider_->setValue(0);
    }
    PlayerSetSearchMode(0);
    ResetLastSearchedCamera();
    if (mode_ == kIntelligent && motionSearch_) motionSearch_->LoadChannelPicture(current_);
    // Any result other than these two leaves no range to play, so the transport is switched off.
    setTransportEnabled(r == 0 || r == kRangeSet);
}

// Search modes that work on one camera pass false. Passing true enables no more than the camera
// count allows.
void CPlaybackMainDlg::setMultiLayoutsEnabled(bool on) {
    Button(3).Enable(on && count_ >= 2);
    Button(4).Enable(on && count_ >= 8);
    Button(5).Enable(on && count_ >= 12);
}

// Shows one camera, given by its index from 0, and lets the open search follow it. The Video Table
// counts cameras from 1, the motion search from 0.
void CPlaybackMainDlg::selectCamera(int camera) {
    current_ = camera;
    layout_ = kOne;
    LayoutTiles(1, current_);
    if (videoTable_ && mode_ == kVideoSearch) videoTable_->SetCamera(current_ + 1);
    if (motionSearch_ && mode_ == kIntelligent) motionSearch_->LoadChannelPicture(current_);
    if (focusSink_) focusSink_->setFocus();
}

// The one place where commands act, whether they come from buttons, clicks on the texts, or the
// methods below. Most cases change state and fall out of the switch, where the transport marks are
// renewed and the frame is composed.
void CPlaybackMainDlg::OnCommand(int id) {
    switch (id) {
        case ID_AUDIO: {
            CSkinButton& b = Button(1);
            // A checked button means the sound is off, hence the negation when the player is told.
            b.SetCheck(!b.IsChecked());
            PlayerSetAudio(!b.IsChecked());
            break;
        }
        case ID_ONE:
            // The first press returns to the current camera and further presses step on, wrapping
            // at the end: with 4 cameras index 3 goes to 0. The max keeps the remainder from
            // dividing by zero.
            if (layout_ == kOne) current_ = (current_ + 1) % std::max(1, count_);
            layout_ = kOne;
            LayoutTiles(1, current_);
            break;
        case ID_FOUR: {
            // The first press shows the group holding the current camera and further ones move on
            // by four. With 8 cameras, index 6 gives group 4, and the next press gives (4 + 4) % 8
            // = 0.
            int first = current_ / 4 * 4;
            if (layout_ == kFour) first = (first + 4) % std::max(1, count_);
            current_ = first;
            layout_ = kFour;
            LayoutTiles(4, first);
            break;
        }
        case ID_NINE: {
            int first = 0;
            // Two overlapping pages, cameras 0 to 8 and 7 to 15, with current_ marking which comes
            // next. With 16 cameras the first press sets it to 8, so the next shows the page from
            // 7 and sets it back to 0. Up to 9 cameras need just the first page.
            if (current_ < 8 || count_ <= 9) {
                current_ = count_ > 9 ? 8 : 0;
            } else {
                first = 7;
                current_ = 0;
            }
            layout_ = kNine;
            LayoutTiles(9, first);
            break;
        }
        case ID_SIXTEEN:
            layout_ = kSixteen;
            LayoutTiles(16, 0);
            break;
        // close() runs closeEvent before it returns, so closing_ is already set at the test after
        // the switch.
        case ID_EXIT: close(); break;
        case ID_TO_START:
            transport(kStepped, 4);
            // The slider follows at once with its signal blocked; otherwise onSliderMoved would
            // pause and seek a second time.
            sliderPos_ = 0;
            { const QSignalBlocker block(slider_); slider_->setValue(0); }
            break;
        case ID_PREV_FRAME: transport(kStepped, 2); break;
        case ID_BACKWARD: transport(kBackward, 1); break;
        case ID_PAUSE: transport(kPaused, 6); break;
        case ID_PLAY: transport(kForward, 0); break;
        case ID_NEXT_FRAME: transport(kStepped, 3); break;
        case ID_TO_END:
            transport(kStepped, 5);
            sliderPos_ = kTimelineResolution;
            { const QSignalBlocker block(slider_); slider_->setValue(kTimelineResolution); }
            break;
        case ID_FASTER:
        case ID_SLOWER: {
            id == ID_FASTER ? PlayerFaster() : PlayerSlower();
            // Read back from the player, which decides the real speed. A speed of 2 is shown as a
            // padded "2" and 0.25 as "1/4"; rounding keeps a reciprocal just below a whole number
            // from losing one.
            const float f = PlayerSpeed();
            char text[16];
            if (f >= 1.0f)
                std::snprintf(text, sizeof text, id == ID_FASTER ? "  %d  " : " %d ", int(f));
            else
                std::snprintf(text, sizeof text, "1/%d", int(std::lround(1.0f / f)));
            speedText_ = text;
            break;
        }
        case ID_VIDEO_SEARCH:
            layout_ = kOne;
            LayoutTiles(1, current_);
            hideSearchWindows();
            // mode_ is reset when a search ends, while lastMode_ stays, so the result command
            // still knows which table to bring back.
            mode_ = lastMode_ = kVideoSearch;
            // The Video Table is tied to a single camera, so the grids are not offered beside it.
            setMultiLayoutsEnabled(false);
            if (videoTable_) {
                videoTable_->SetCamera(current_ + 1);
                videoTable_->show();
            }
            break;
        case ID_EVENT_SEARCH:
            pauseIfPlaying();
            hideSearchWindows();
            if (eventPanel_) {
                eventPanel_->show();
                eventPanel_->raise();
                // The bar and the type text follow the panel's choice.
                eventType_ = eventPanel_->Code();
            }
            mode_ = lastMode_ = kEventSearch;
            // An event search covers the channels on view, so grids are allowed here and widen the
            // search.
            setMultiLayoutsEnabled(true);
            Button(6).Enable(true);
            Button(7).Enable(true);
            break;
        case ID_INTELLIGENT:
            pauseIfPlaying();
            layout_ = kOne;
            LayoutTiles(1, current_);
            hideSearchWindows();
            mode_ = lastMode_ = kIntelligent;
            if (motionSearch_) {
                motionSearch_->LoadChannelPicture(current_);
                motionSearch_->show();
                motionSearch_->raise();
            }
            if (intelligentPanel_) {
                intelligentPanel_->show();
                intelligentPanel_->raise();
            }
            // The search picture takes the place of the one tile, which a grid would not have.
            setMultiLayoutsEnabled(false);
            Button(6).Enable(true);
            Button(7).Enable(true);
            break;
        case ID_SEARCH: searchRun(); break;
        case ID_STOP_SEARCH:
            if (mode_ == kEventSearch && eventTable_) eventTable_->StopSearch();
            if (mode_ == kIntelligent && motionSearch_) motionSearch_->Stop();
            break;
        case ID_RESULT: searchResult(); break;
        case ID_IMAGE_ADJUST:
            if (imageAdjust_) imageAdjust_->setVisible(!imageAdjust_->isVisible());
            break;
        case ID_PRINT: print(); break;
        case ID_SAVE: save(); break;
        case ID_START_TIME: rangeFlow(true); break;
        case ID_END_TIME: rangeFlow(false); break;
        case ID_ZOOM_IN:
        case ID_ZOOM_OUT:
            // Grid tiles have fixed sizes. The return skips the redraw below, as nothing has
            // changed.
            if (layout_ != kOne) {
                message(GetLocalisedText(IDX_WARNING), GetLocalisedText(IDX_WARNING_ONE), 2);
                return;
            }
            // Bounds the level to the table of factors; LayoutTiles then narrows it further by the
            // picture's width.
            zoom_ = std::clamp(zoom_ + (id == ID_ZOOM_IN ? 1 : -1), 0, 4);
            LayoutTiles(1, current_);
            break;
        default:
            if (id >= ID_TILE_FIRST && id <= ID_TILE_LAST) {
                const int cam = id - ID_TILE_FIRST;
                // Choosing the camera already shown alone would lay out the same picture again, so
                // it is ignored.
                if (cam < count_ && !(layout_ == kOne && cam == current_)) selectCamera(cam);
            }
            break;
    }
    // The command may have closed the window; its buttons and frame are then left alone.
    if (closing_) return;
    // Shows the direction of play on buttons 16 to 18. After a step, or a jump to either end,
    // transport_ is kStepped and none of them is marked.
    for (int n = 14; n <= 20; ++n)
        if (Button(n).IsEnabled()) Button(n).SetCheck((n == 16 && transport_ == kBackward) ||
                                                      (n == 17 && transport_ == kPaused) ||
                                                      (n == 18 && transport_ == kForward));
    Compose();
    update();
}

// ---- searches, printing and snapshots ------------------------------------------------

void CPlaybackMainDlg::hideSearchWindows() {
    // A search waiting for its hidden table would wait for good: it ends.
    if (eventTable_ && eventTable_->Waiting()) eventTable_->Abort();
    if (motionSearch_ && (motionSearch_->Waiting() || motionSearch_->Running())) motionSearch_->Abort();
    // Some of these windows may never have been made, hence the test for null.
    for (QWidget* w : std::initializer_list<QWidget*>{videoTable_.get(), eventPanel_, eventTable_.get(), motionSearch_,
                                                      intelligentPanel_, intelligentTable_.get()})
        if (w) w->hide();
}

// Runs the search chosen by mode_ over the player's range and returns once it has ended. Messages
// are handled meanwhile, so the window may change or close before the call comes back.
void CPlaybackMainDlg::searchRun() {
    if (mode_ != kEventSearch && mode_ != kIntelligent) return;
    const bool events = mode_ == kEventSearch;
    pauseIfPlaying();
    // No second search while this one runs (it pumps the messages).
    Button(6).Enable(false);
    CTimeRange range;
    {
        // The range is copied under the lock, which is released before the long search so that the
        // player is not held up.
        std::lock_guard<std::recursive_mutex> g(PlayerLock());
        range = ThePlayer().Range();
    }
    const int status = RunSearchAndSeek(events ? CSearchNavigator::kEvents : CSearchNavigator::kMotion, range);
    // Closing the window ends the search too; nothing after that may touch the buttons or seek.
    if (closing_) return;
    Button(6).Enable(false);
    Button(7).Enable(false);
    // The search is over, so its buttons go off and a new one has to be opened first. lastMode_
    // stays for the result command.
    mode_ = kNone;
    PlayerResetNavigator();
    afterSearch(status, events ? 2 : 1);
}

// Switches the table of the last search on and off. A visible table is hidden; a hidden Video
// Table is just shown again, while the other two let the navigator continue the search and seek to
// what is chosen.
void CPlaybackMainDlg::searchResult() {
    QWidget* table = lastMode_ == kVideoSearch   ? static_cast<QWidget*>(videoTable_.get())
                     : lastMode_ == kEventSearch ? static_cast<QWidget*>(eventTable_.get())
                     : lastMode_ == kIntelligent ? static_cast<QWidget*>(intelligentTable_.get())
                                                 : nullptr;
    for (QWidget* w : std::initializer_list<QWidget*>{videoTable_.get(), eventTable_.get(), intelligentTable_.get()})
        if (w && w != table) w->hide();
    if (!table) return;
    if (table->isVisible()) {
        // A search that waits for a choice in this table could never get one once it is hidden, so
        // it is ended first.
        if (table == eventTable_.get() && eventTable_->Waiting()) eventTable_->Abort();
        // The wait for the intelligent table is kept by the motion search window, so it is asked
        // and ended there.
        if (table == intelligentTable_.get() && motionSearch_->Waiting()) motionSearch_->Abort();
        table->hide();
        return;
    }
    pauseIfPlaying();
    if (lastMode_ == kVideoSearch) {
        // The Video Table again; playback stays as it is.
        table->show();
        return;
    }
    const bool events = lastMode_ == kEventSearch;
    const int status = ContinueAndSeek(events ? CSearchNavigator::kEvents : CSearchNavigator::kMotion);
    if (closing_) return;
    Button(6).Enable(false);
    Button(7).Enable(false);
    mode_ = kNone;
    PlayerResetNavigator();
    afterSearch(status, events ? 2 : 1);
}

// Only status 0 enters the search mode, 1 for motion and 2 for events, and goes to the start of
// what was found. Any other status is kept in searchStatus_ and leaves the transport as it was.
void CPlaybackMainDlg::afterSearch(int status, int searchMode) {
    searchStatus_ = status;
    if (status == 0) {
        setTransportEnabled(true);
        PlayerSetSearchMode(searchMode);
        OnCommand(ID_TO_START);
    }
    Compose();
    update();
}

// A printer hook that returns null means the user cancelled, and nothing is printed. With no hook,
// a null printer is handed to PrintChannels.
void CPlaybackMainDlg::print() {
    pauseIfPlaying();
    QPrinter* printer = nullptr;
    if (options_.printer) {
        printer = options_.printer();
        if (!printer) return;  // cancelled
    }
    Compose();
    update();
    printReport_ = PrintReport{};
    // Copies: the first stepper, which nothing moves from 1.
    printResult_ = PrintChannels(1, printer, this, &printReport_) ? 0 : 18;
    {
        std::lock_guard<std::recursive_mutex> g(PlayerLock());
        ThePlayer().Command(kCmdRefreshAfterSnapshot);
    }
}

// Takes the path from the hook or a file dialog and lets the extension choose the format. Playback
// is paused first so that the picture does not move on while the user picks a name.
void CPlaybackMainDlg::save() {
    pauseIfPlaying();
    Compose();
    update();
    std::string path;
    if (options_.snapshotPath) {
        path = options_.snapshotPath();
    } else {
        // The clock's time as the offered name.
        const std::time_t t = std::time_t(PlayerClockSeconds());
        std::tm tm{};
        localtime_r(&t, &tm);
        char name[40];
        // Hyphens stand in for colons in the time, since some file systems refuse colons in names.
        std::strftime(name, sizeof name, "%Y-%m-%d_%H-%M-%S.bmp", &tm);
        QFileDialog dialog(this, QString(), QString::fromUtf8(name), "BMP Files (*.bmp);;Jpeg Files (*.jpg)");
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix("bmp");
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            path = dialog.selectedFiles().front().toStdString();
    }
    // An empty path means cancelled: no file, no message, and snapshotResult_ keeps its last
    // value.
    if (path.empty()) return;
    std::string ext = std::filesystem::path(path).extension().string();
    // The cast matters: a negative char passed to tolower is undefined. "SHOT.JPG" thus counts as
    // ".jpg".
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    // An extension other than these two, ".jpeg" included, writes nothing and gives 19, which
    // leads to the error message below.
    snapshotResult_ = ext == ".jpg" ? WriteJpegSnapshot(path) : ext == ".bmp" ? WriteBmpSnapshot(path) : 19;
    {
        std::lock_guard<std::recursive_mutex> g(PlayerLock());
        ThePlayer().Command(kCmdRefreshAfterSnapshot);
    }
    // A snapshot that could not be written is said so, never passed as saved.
    if (snapshotResult_ != 0) message(GetLocalisedText(IDX_ERROR), GetLocalisedText(IDX_PATH) + ": " + path, 1);
}

// The tip texts lie in one run in the language table: button n at n - 1, the start texts at 26,
// the end texts at 27 and the bar at 28. Buttons are tested first and win where rectangles
// overlap.
std::string CPlaybackMainDlg::ToolTipAt(const QPoint& pt) const {
    for (int n = 1; n <= 26; ++n)
        if (LayoutRect(std::to_string(n)).contains(pt)) return GetLocalisedText(IDX_TIP_FIRST + n - 1);
    if (LayoutRect("rcStaDate").contains(pt) || LayoutRect("rcStaTime").contains(pt))
        return GetLocalisedText(IDX_TIP_FIRST + 26);
    if (LayoutRect("rcEndDate").contains(pt) || LayoutRect("rcEndTime").contains(pt))
        return GetLocalisedText(IDX_TIP_FIRST + 27);
    if (LayoutRect("rcBar").contains(pt)) return GetLocalisedText(IDX_TIP_FIRST + 28);
    return {};
}

// The buttons are painted and not widgets, so Qt cannot find their tips; the window looks them up
// by position. Moving to a spot without a tip hides the old one.
bool CPlaybackMainDlg::event(QEvent* e) {
    if (e->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(e);
        const std::string tip = ToolTipAt(help->pos());
        if (tip.empty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), QString::fromStdString(tip), this);
        return true;
    }
    return QWidget::event(e);
}

// ---- drawing -----------------------------------------------------------------------

void CPlaybackMainDlg::drawTile(QPainter& p, int i, bool placeholderWhenEmpty) {
    const Tile& t = tiles_[size_t(i)];
    // In motion search the search picture stands where the one tile is.
    if (mode_ == kIntelligent && layout_ == kOne && motionSearch_ && motionSearch_->isVisible()) return;
    const QRect r(t.x, t.y, t.width, t.height);
    // A non-zero result means there was no picture to draw. Compose asks for the placeholder, as
    // it has just painted the background; RenderTick does not, so the last picture stays up.
    if (i >= count_ || DrawChannel(i, &p, t.x, t.y, t.width, t.height) != 0) {
        if (placeholderWhenEmpty) p.drawImage(r, placeholder());
        return;
    }
    if (imageAdjust_) {
        const ImageAdjustment a = imageAdjust_->Values();
        if (!a.Neutral()) {
            // The adjustment changes the pixels of frame_ directly, which must not happen under an
            // active painter. Beginning again resets font and pen, so whatever draws next has to
            // set its own.
            p.end();
            ApplyImageAdjustment(frame_, r, a);
            p.begin(&frame_);
        }
    }
}

// Made on first use and kept. The OEM logo comes first, then the skin's picture, and plain black
// if neither exists.
const QImage& CPlaybackMainDlg::placeholder() {
    if (placeholder_.isNull()) {
        QImage src = !oemLogo_.isNull() ? oemLogo_ : (skin_ ? skin_->bitmap("spilt-4") : QImage());
        placeholder_ = src.isNull() ? QImage(320, 240, QImage::Format_RGB32) : src.copy(0, 0, 320, 240);
        if (src.isNull()) placeholder_.fill(Qt::black);
    }
    return placeholder_;
}

std::string CPlaybackMainDlg::CurrentTimeText() const {
    const std::time_t t = std::time_t(PlayerClockSeconds());
    std::tm tm{};
    localtime_r(&t, &tm);
    // A local year of 1970 means that the clock has no recorded time yet, so the field stays
    // blank.
    if (tm.tm_year + 1900 == 1970) return {};
    char text[64];
    std::strftime(text, sizeof text, "%Y/%m/%d %a. %H:%M:%S", &tm);
    return text;
}

// Fills its own background, which lets RenderTick and onSliderMoved redraw the time without
// composing the whole frame.
void CPlaybackMainDlg::drawCurrentTime(QPainter& p) {
    const QRect r = LayoutRect("rcCurrentTime");
    if (r.isEmpty()) return;
    p.fillRect(r, kTimeFill);
    p.setFont(SystemFont(16));
    p.setPen(kTimeColour);
    p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(CurrentTimeText()));
}

// Draws without clearing, so it relies on Compose having laid the background first.
void CPlaybackMainDlg::drawTexts(QPainter& p) {
    p.setFont(SystemFont(12));
    p.setPen(kSpeedColour);
    p.drawText(LayoutRect("rcSpeed"), Qt::AlignCenter, QString::fromStdString(speedText_));
    auto stamp = [](const PlayTime& t, bool date) {
        const std::time_t s = std::time_t(t.seconds);
        std::tm tm{};
        localtime_r(&s, &tm);
        char text[32];
        if (date)
            std::snprintf(text, sizeof text, "%02d/%02d/%02d", tm.tm_year % 100, tm.tm_mon + 1, tm.tm_mday);
        else
            std::snprintf(text, sizeof text, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
        return QString(text);
    };
    const PlayTime start = PlayerRangeStart(), end = PlayerRangeEnd();
    p.setPen(kRangeColour);
    p.drawText(LayoutRect("rcStaDate"), Qt::AlignCenter, stamp(start, true));
    p.drawText(LayoutRect("rcStaTime"), Qt::AlignCenter, stamp(start, false));
    p.drawText(LayoutRect("rcEndDate"), Qt::AlignCenter, stamp(end, true));
    p.drawText(LayoutRect("rcEndTime"), Qt::AlignCenter, stamp(end, false));
    // Keeps the index inside the nine colours. Type 0 has its own text, and types 1 to 8 follow on
    // from IDX_ALARM: type 3 reads IDX_ALARM + 2.
    const int type = std::clamp(eventType_, 0, 8);
    p.setPen(kEventColours[type]);
    p.drawText(LayoutRect("rcEvent"), Qt::AlignCenter,
               QString::fromStdString(GetLocalisedText(type == 0 ? IDX_ALL : IDX_ALARM + type - 1)));
}

// The OEM picture from the program folder comes first, cut by rcLogoPan and scaled to the logo's
// place. Otherwise a skin bitmap is drawn unscaled from its top left corner.
void CPlaybackMainDlg::drawLogo(QPainter& p) {
    const QRect r = LayoutRect("rcLogo");
    if (r.isEmpty()) return;
    if (oem_ && !oemPan_.isNull()) {
        p.drawImage(r, oemPan_, LayoutRect("rcLogoPan"));
        return;
    }
    const QImage logo = skin_ ? skin_->bitmap(oem_ ? "OEMLOGO" : "logo") : QImage();
    if (!logo.isNull()) p.drawImage(r.topLeft(), logo, QRect(0, 0, r.width(), r.height()));
}

// Draws the event bar, one pixel column per time slot. The bitmap of the event type shows through
// from below up to the height of the count, with grey above it and the recording colour over it
// where that slot was recorded.
void CPlaybackMainDlg::drawBar(QPainter& p) {
    static const char* const kBars[9] = {"ALL_STATUS", "ALARM_STATUS", "SENSOR_STATUS", "RELAY_STATUS",
                                         "VIDEOLOSS_STATUS", "MOTIONDETECTION_STATUS", "RECORDING_STATUS",
                                         "AUDIO_STATUS", "CALLOUT_STATUS"};
    const QRect r = LayoutRect("rcBar");
    if (r.isEmpty()) return;
    QImage bar = skin_ ? skin_->bitmap(kBars[std::clamp(eventType_, 0, 8)]) : QImage();
    bar = bar.isNull() ? QImage(CEventIndicator::kSlots, 16, QImage::Format_RGB32)
                       : bar.copy(0, 0, CEventIndicator::kSlots, 16).convertToFormat(QImage::Format_RGB32);
    if (bar.isNull()) return;
    {
        QPainter b(&bar);
        for (int i = 0; i < CEventIndicator::kSlots; ++i) {
            // A count of 5 gives 11, so rows 0 to 10 turn grey and 11 to 15 keep the bitmap. A
            // count of 0 greys the whole column and 16 or more none of it.
            const int top = 16 - std::clamp(barCounts_[size_t(i)], 0, 16);
            b.setPen(QColor(0x4D, 0x4D, 0x4D));
            if (top > 0) b.drawLine(i, 0, i, top - 1);
            if (barRecording_[size_t(i)] && top < 16) {
                b.setPen(QColor(0xFD, 0x6B, 0xD2));
                b.drawLine(i, top, i, 15);
            }
        }
    }
    // The bar is 16 rows high and stands on the lower edge of its rectangle, whatever that
    // rectangle's height.
    p.drawImage(r.left(), r.bottom() + 1 - 16, bar);
}

// Posts the range, event type and channels on view to the worker and returns at once; the counts
// come back through the callback set in OnInitDialog. An empty or reversed range is not asked for,
// and the old counts stay.
void CPlaybackMainDlg::requestBar() {
    const PlayTime start = PlayerRangeStart(), end = PlayerRangeEnd();
    if (end.seconds <= start.seconds) return;
    const auto [first, last] = ChannelRange();
    EventBarWorker::Request r;
    r.type = eventType_;
    r.start = start.seconds;
    r.end = end.seconds;
    // From channels counted from 1 to bits counted from 0 with an open end: channels 5 to 8 become
    // 4 and 8.
    r.firstBit = first - 1;
    r.endBit = last;
    r.folder = options_.eventLogFolder;
    bar_.Post(std::move(r));
}

// Paints the whole frame from the background up, with the tiles last so that they lie over it. The
// bar shows the counts known now, and fresh ones are requested on the way.
const QImage& CPlaybackMainDlg::Compose() {
    QPainter p(&frame_);
    const QImage back = skin_ ? skin_->bitmap("ui-playback") : QImage();
    if (!back.isNull())
        p.drawImage(0, 0, back);
    else
        frame_.fill(Qt::black);
    for (const auto& b : buttons_) b.Draw(p);
    for (const auto& b : tileButtons_) b.Draw(p);
    drawTexts(p);
    drawCurrentTime(p);
    drawLogo(p);
    drawBar(p);
    requestBar();
    for (int i = 0; i < 16; ++i)
        if (tiles_[size_t(i)].shown) drawTile(p, i, true);
    // Cleared last, once the new tiles are in the frame, so that ticks may draw again.
    layoutChanging_ = false;
    return frame_;
}

// The light redraw for each timer tick: tiles and time are painted over the frame without
// background or buttons. It gives way while a layout is changing or a date dialog is open.
void CPlaybackMainDlg::RenderTick() {
    if (layoutChanging_.load() || paintBusy_.load()) return;
    {
        // The block ends this painter before followRows, which can reach Compose through
        // OnCommand; an image takes one active painter at a time.
        QPainter p(&frame_);
        for (int i = 0; i < 16 && !layoutChanging_.load(); ++i)
            if (tiles_[size_t(i)].shown && i < count_) drawTile(p, i, false);
        drawCurrentTime(p);
    }
    // While the user holds the slider it is not moved from here, or it would be pulled out of the
    // hand.
    if (!dragging_ && slider_ && !slider_->isSliderDown()) {
        const int pos = int(PlayerPosition());
        followRows(pos);
        if (pos != sliderPos_) {
            sliderPos_ = pos;
            // The player is already at this position; an unblocked signal would pause and seek it
            // again.
            const QSignalBlocker block(slider_);
            slider_->setValue(pos);
        }
    }
    update();
}

// Video search: a row played to its end goes on with the next row; backward
// play that reaches a row's start goes on from the end of the row before.
void CPlaybackMainDlg::followRows(int pos) {
    // Acts only in video search and at either end of the range. A negative answer from the table
    // means there is no further row, and playback is left as it is.
    if (mode_ != kVideoSearch || !videoTable_) return;
    if (pos >= kTimelineResolution && transport_ == kForward) {
        if (videoTable_->SelectNextFile(true) >= 0) OnCommand(ID_PLAY);
    } else if (pos == 0 && transport_ == kBackward) {
        if (videoTable_->SelectNextFile(false) >= 0) {
            // Backward play has to start from the end of the earlier row, so the position is set
            // before the command.
            PlayerSetPosition(kTimelineResolution);
            OnCommand(ID_BACKWARD);
        }
    }
}

void CPlaybackMainDlg::onSliderMoved(int value) {
    // A value equal to the known position is no movement, so nothing is sought.
    if (value == sliderPos_) return;
    dragging_ = true;
    // Sent straight to the player and not through transport(), so transport_ still holds the
    // direction that is resumed below.
    PlayerCommand(6);
    PlayerSetPosition(uint32_t(value));
    sliderPos_ = value;
    {
        QPainter p(&frame_);
        for (int i = 0; i < 16; ++i)
            if (tiles_[size_t(i)].shown && i < count_) drawTile(p, i, false);
        drawCurrentTime(p);
    }
    // Play goes on the way it ran before the move. Paused and stepped states match neither line
    // and stay still.
    if (transport_ == kForward) PlayerCommand(0);
    if (transport_ == kBackward) PlayerCommand(1);
    dragging_ = false;
    update();
}

// Renews the buttons that touch the exposed area, then copies that area of the frame to the
// window. A button's changed look thus appears without a full Compose.
void CPlaybackMainDlg::paintEvent(QPaintEvent* e) {
    QPainter p(this);
    // Buttons changed since the last compose redraw their own rectangles.
    QPainter f(&frame_);
    const QImage back = skin_ ? skin_->bitmap("ui-playback") : QImage();
    for (const auto* set : {&buttons_[0], &tileButtons_[0]}) {
        // The two arrays differ in length, so the count has to match the one being walked.
        const size_t n = set == &buttons_[0] ? buttons_.size() : tileButtons_.size();
        for (size_t i = 0; i < n; ++i) {
            const CSkinButton& b = set[i];
            if (!e->rect().intersects(b.Rect())) continue;
            // The background goes under the button first, so that nothing of its former look
            // remains where the new picture is transparent.
            if (!back.isNull()) f.drawImage(b.Rect().topLeft(), back, b.Rect());
            b.Draw(f);
        }
    }
    // Ended before the frame is read as an image, so that no drawing on it is still open.
    f.end();
    p.drawImage(e->rect(), frame_, e->rect());
}

// ---- mouse ------------------------------------------------------------------------------

void CPlaybackMainDlg::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    const int x = int(e->position().x()), y = int(e->position().y());
    // The date and time texts act as buttons: a click on either half opens the flow for that end
    // of the range.
    for (const char* key : {"rcStaDate", "rcStaTime"})
        if (LayoutRect(key).contains(x, y)) return OnCommand(ID_START_TIME);
    for (const char* key : {"rcEndDate", "rcEndTime"})
        if (LayoutRect(key).contains(x, y)) return OnCommand(ID_END_TIME);
    // Each button gets the point and judges for itself; its command arrives later through the
    // queue set up in OnInitDialog.
    for (auto& b : buttons_) b.Press(x, y);
    // Camera buttons act at once on the press, without the queue, and end the search for a target.
    for (int k = 0; k < 16; ++k)
        if (tileButtons_[size_t(k)].IsEnabled() && tileButtons_[size_t(k)].HitTest(x, y)) {
            if (!(layout_ == kOne && k == current_)) selectCamera(k);
            return;
        }
    // A click on a grid tile opens that camera alone. In the one-camera layout there is nothing
    // further to open.
    if (layout_ != kOne && !paintBusy_.load())
        for (int i = 0; i < count_; ++i) {
            const Tile& t = tiles_[size_t(i)];
            if (t.shown && QRect(t.x, t.y, t.width, t.height).contains(x, y)) return selectCamera(i);
        }
}

void CPlaybackMainDlg::mouseReleaseEvent(QMouseEvent* e) {
    const int x = int(e->position().x()), y = int(e->position().y());
    // Sent to every button, since the mouse may have left the one that was pressed before letting
    // go.
    for (auto& b : buttons_) b.Release(x, y);
}

void CPlaybackMainDlg::mouseMoveEvent(QMouseEvent* e) {
    // Not during the date flow, whose dialogs would otherwise lose the keyboard focus to this
    // window.
    if (!paintBusy_.load()) setFocus();
    const int x = int(e->position().x()), y = int(e->position().y());
    const bool held = e->buttons() & Qt::LeftButton;
    // Each button is told of every move, so the one just left can drop its highlight as the next
    // takes it.
    for (auto& b : buttons_) b.Hover(held, x, y);
    for (auto& b : tileButtons_) b.Hover(held, x, y);
}
