/*
 * Runs the playback window: it works out where each channel's tile goes, has the playback engine
 * draw into an off-screen picture, frame_, and copies that picture to the widget. Create must come
 * first; until it has succeeded, Repaint does nothing. From then on the engine's timer events
 * arrive through timerEvent and OnTimer, which draw new channel pictures into frame_ and mark only
 * the changed areas for paintEvent. Button ids enter at OnCommand and end in numbered
 * PlayerCommand calls, in a new layout, or in the delete, save, print and adjust actions.
 */
#include "client/ui/playback_panel.h"

#include "client/core/client_settings.h"
#include "client/core/language_table.h"
#include "client/core/layout_rect.h"
#include "client/core/messages.h"
#include "client/core/player.h"
#include "client/ui/image_adjust_panel.h"
#include "client/ui/printer_jobs.h"
#include "platform/appdir/app_dir.h"
#include "platform/display/display_check.h"
#include "platform/ini/ini.h"
#include "shared/display/draw_surface.h"
#include "shared/skin/skin_library.h"

#include <QFileDialog>
#include <QKeyEvent>
#include <QPainter>
#include <QTimerEvent>

#include <filesystem>

namespace fl {

namespace fs = std::filesystem;

namespace {

// These go through GdiToQColor before use. The two greys read the same in either byte order, the
// text colour does not.
constexpr uint32_t kTextColour = 0x2C4B00;
constexpr uint32_t kBackColour = 0x272727;
constexpr uint32_t kClockFill = 0x767676;

// The format must take exactly three ints. Padding widens short numbers only: 9, 5, 0 becomes
// 09:05:00, while a four-digit year is printed whole.
QString twoDigits(const char* fmt, int a, int b, int c) { return QString::asprintf(fmt, a, b, c); }

}  // namespace

CPlaybackPanelDlg::CPlaybackPanelDlg(QWidget* parent, const SkinLibrary* skin, PlaybackPanelLinks links)
    : QWidget(parent), skin_(skin), links_(std::move(links)) {
    setWindowTitle(kTitle);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // Tells Qt not to erase the background before paintEvent, since frame_ is copied over it
    // anyway.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The engine is given this host in PlayerInit, and the destructor compares against it to see
    // whether the engine still belongs to this window.
    timers_ = MakeObjectTimerHost(this);
}

CPlaybackPanelDlg::~CPlaybackPanelDlg() {
    // The child panels are still alive here; QWidget's own destructor deletes children after this
    // body has run.
    Cleanup();
    // The engine's timers were set on this window; its decoders go before
    // the codec library closes.
    if (ThePlayer().Target() == timers_.get()) PlayerRelease();
}

bool CPlaybackPanelDlg::checkDisplay() {
    // The window is 1024 x 768 on screens at least that large, and takes
    // the 800-wide geometry on screens from 800 to 1023 wide.
    const auto size = platform::screenSize();
    // An unknown screen size becomes 0 x 0, which fails both tests and ends in the message box.
    const int w = size ? size->width : 0, h = size ? size->height : 0;
    if (w >= 1024 && h >= 768) {
        screenWidth_ = 1024;
        screenHeight_ = 768;
        return true;
    }
    // Low but wide screens land here too: 1280 x 720 fails the height test above and gets the 800
    // x 600 geometry.
    if (w >= 800 && h >= 600) {
        screenWidth_ = 800;
        screenHeight_ = 600;
        return true;
    }
    ShowMessageBox(GetString(15, 32), GetString(16, 33), this, MB_OK | MB_ICONSTOP);
    return false;
}

// The setting packs two factors into one number, and their product is the channel count. 0x0203
// gives 2 * 3 = 6; anything below 256 has a zero factor and is raised to 1; larger products stop
// at 16, the size of tiles_.
int CPlaybackPanelDlg::GetChannelCount() const {
    const uint32_t v = ReadRegistryDword("system", "xyz", 0);
    if (v == 0) return 16;
    const int n = int(v / 256) * int(v % 256);
    return std::clamp(n, 1, 16);
}

bool CPlaybackPanelDlg::Create() {
    currentChannel_ = 0;
    if (!checkDisplay()) return false;
    channelCount_ = GetChannelCount();
    const int count = channelCount_;
    // Rounds up to a square grid, as SetLayout accepts no other: 2 channels take a grid of 4, 8
    // take 9, and a count such as 6 takes 16.
    const int tiles = count == 1 ? 1 : (count == 2 || count == 4) ? 4 : count == 8 ? 9 : 16;
    SetLayout(tiles, 0);
    // SetLayout hides and deselects every channel before it starts, so after this second call only
    // channel 0 is shown and selected.
    SetLayout(1, 0);
    layoutId_ = kOneChannelLayout;
    if (!loadSkin()) return false;
    // Needs dialog_, so loadSkin has to run before it. Any result but 0 ends the creation.
    if (PlayerInit(timers_.get(), channelCount_ + 1, dialog_.x(), dialog_.y(), dialog_.width(), dialog_.height()) !=
        0)
        return false;
    // rectKey gives a null rectangle for a missing key; the window then covers the whole chosen
    // screen size.
    setGeometry(dialog_.isValid() ? dialog_ : QRect(0, 0, screenWidth_, screenHeight_));
    raise();
    adjust_ = new CImageAdjustPanel(this, skin_, this);
    adjust_->hide();
    // A link that is not set is skipped, but one that is set and returns null fails the creation.
    if (links_.makeVideoTable && !(videoTable_ = links_.makeVideoTable(this))) return false;
    if (links_.makeDownloadBrowser && !(downloads_ = links_.makeDownloadBrowser(this))) return false;
    std::time_t begin = 0, end = 0;
    PlayerGetRangeBegin(begin);
    PlayerGetRangeEnd(end);
    OnOpenResult(PlayerOpen(begin, end, 0));
    // Set after everything Repaint draws with is ready; the Repaint calls made by SetLayout
    // earlier in this function returned at once.
    created_ = true;
    Repaint();
    return true;
}

void CPlaybackPanelDlg::Cleanup() {
    playbackLogo_ = QImage();
    productLogo_ = QImage();
    if (videoTable_) videoTable_->hide();
    if (adjust_) adjust_->hide();
}

// A missing key and an empty value are treated alike: the user sees a box naming section and key,
// and out keeps what the caller put in.
bool CPlaybackPanelDlg::ReadIniRect(const char* section, const char* key, int out[4]) {
    const std::string v = platform::ini::getString(LayoutFilePath(), section, key, "", 64);
    if (v.empty()) {
        AppMessageBox(GetString(22, 40) + section + " " + key, this, MB_OK | MB_ICONEXCLAMATION);
        return false;
    }
    platform::ini::parseIntList(v, out, 4);
    return true;
}

// The four numbers are either x, y, width, height (asSize) or left, top, right, bottom with the
// last two exclusive. QRect built from two points includes the second one, hence the -1: 10, 20,
// 110, 70 gives 100 x 50 pixels.
QRect CPlaybackPanelDlg::rectKey(const char* key, bool asSize) {
    int r[4] = {0, 0, 0, 0};
    if (!ReadIniRect("playback", key, r)) return {};
    return asSize ? QRect(r[0], r[1], r[2], r[3]) : QRect(QPoint(r[0], r[1]), QPoint(r[2] - 1, r[3] - 1));
}

QImage CPlaybackPanelDlg::loadLogo(const char* section, const char* key) const {
    // The name comes from the settings file; only files inside the program
    // folder are taken.
    const fs::path ini = platform::appDirPath() / "Farlook.ini";
    const std::string name = platform::ini::getString(ini, section, key, "", 255);
    if (name.empty()) return {};
    std::error_code ec;
    const fs::path root = fs::canonical(platform::appDirPath(), ec);
    if (ec) return {};
    // Joining with an absolute name drops root, and a name may hold ".." or pass through links, so
    // the test below is made on the resolved path: "logos/a.png" stays under root, "../a.png"
    // gives a relative path that begins with ".." and is refused.
    const fs::path file = fs::weakly_canonical(root / name, ec);
    if (ec || !fs::is_regular_file(file, ec)) return {};
    const auto rel = file.lexically_relative(root);
    if (rel.empty() || rel.is_absolute() || *rel.begin() == "..") return {};
    return QImage(QString::fromStdString(file.string()));
}

// A missing rectangle does not stop the load; it shows its message and stays null, and the bottom
// strip and the logo are then not drawn. A logo already loaded is kept.
bool CPlaybackPanelDlg::loadSkin() {
    dialog_ = rectKey("rcRewindoDlg", true);
    background_ = rectKey("rcBackGround", false);
    for (int k = 0; k < 3; ++k) labelRects_[size_t(k)] = rectKey(("rcLabel" + std::to_string(k + 1)).c_str(), false);
    const char* range[] = {"rcBeginDate", "rcBeginTime", "rcEndDate", "rcEndTime"};
    for (int k = 0; k < 4; ++k) rangeRects_[size_t(k)] = rectKey(range[k], false);
    clock_ = rectKey("rcClock", false);
    bottom_ = rectKey("rcBottom", false);
    logo_ = rectKey("rcLogo", false);
    if (playbackLogo_.isNull()) playbackLogo_ = loadLogo("PLAYBACK", "LOGO_Pan");
    if (productLogo_.isNull()) productLogo_ = loadLogo("OEM", "LOGO");
    return true;
}

void CPlaybackPanelDlg::SetLayout(int count, int first) {
    // Starting from nothing keeps the engine's selected channels equal to the visible tiles.
    for (int c = 0; c < 16; ++c) {
        tiles_[size_t(c)].visible = false;
        PlayerSelectChannel(c, false);
    }
    const bool wide = screenWidth_ != 800;
    // Channels outside 0 to 15 are dropped, so a grid that starts at a high first channel simply
    // has fewer tiles.
    auto show = [&](int c, int x, int y, int w, int h) {
        if (c < 0 || c >= 16) return;
        tiles_[size_t(c)] = Tile{x, y, w, h, true};
        PlayerSelectChannel(c, true);
    };
    if (count == 1) {
        // Zoom 0, 1 and 2 stand for 1/2, 3/4 and full size: 320 x 240, 480 x 360 and 640 x 480 on
        // the wide geometry. The 800-wide one starts from a height of 446 instead.
        const int num = zoom_ == 0 ? 1 : zoom_ == 1 ? 3 : 1, den = zoom_ == 0 ? 2 : zoom_ == 1 ? 4 : 1;
        const int w = 640 * num / den, h = (wide ? 480 : 446) * num / den;
        // Centres the tile in the picture area. At full size on the wide geometry x is (677 - 640)
        // / 2 + 223 = 241 and y is (620 - 480) / 2 + 24 = 94.
        const int x = wide ? (677 - w) / 2 + 223 : (644 - w) / 2 + 22;
        const int y = wide ? (620 - h) / 2 + 24 : (452 - h) / 2 + 14;
        show(first, x, y, w, h);
    } else {
        int n = 2;
        while (n * n < count) ++n;
        // A count that is no square returns here with all tiles already hidden and without a
        // repaint.
        if (n * n != count) return;
        // Tiles are spaced 4 pixels apart. For 16 tiles on the wide geometry n is 4, which gives
        // (681 - 16) / 4 = 166 by (620 - 12) / 4 = 152.
        const int w = wide ? (681 - 4 * n) / n : (648 - 4 * n) / n;
        const int h = wide ? (620 - (4 * n - 4)) / n : (452 - (4 * n - 4)) / n;
        const int ox = wide ? 223 : 22, oy = wide ? 24 : 14;
        for (int k = 0; k < count; ++k) {
            int y = oy + (h + 4) * (k / n);
            // Two channels stand side by side at mid height instead of in the top row: with h =
            // 308 on the wide geometry y is 180, not 24.
            if (channelCount_ == 2) y = wide ? (620 - h) / 2 + 24 : (452 - h) / 2 + 24;
            show(first + k, ox + (w + 4) * (k % n), y, w, h);
        }
    }
    Repaint();
}

void CPlaybackPanelDlg::OnOpenResult(int result) {
    if (result == 0 || result == 19) pressedButton_ = kNoDirectionButton;
}

bool CPlaybackPanelDlg::OnCommand(int id) {
    switch (id) {
    case kBtnDelete: OnDelete(); return true;
    case kBtnSave: OnSave(); return true;
    case kBtnPrint: OnPrint(); return true;
    case kBtnImageAdjust: OnImageAdjust(); return true;
    case kBtnZoomIn: OnZoomIn(); return true;
    case kBtnZoomOut: OnZoomOut(); return true;
    case kBtnMoveToStart: OnMoveToStart(); return true;
    case kBtnPreviousFrame: OnPreviousFrame(); return true;
    case kBtnBackward: OnPlayBackward(); return true;
    case kBtnPause: OnPause(); return true;
    case kBtnPlay: OnPlay(); return true;
    case kBtnNextFrame: OnNextFrame(); return true;
    case kBtnMoveToEnd: OnMoveToEnd(); return true;
    default: return false;
    }
}

// The path's own status is read without following links, so a symbolic link is refused. The player
// is closed only after the user agrees and before the file is removed, because it may have that
// file open. The list is refilled only if the removal worked.
void CPlaybackPanelDlg::OnDelete() {
    if (!videoTable_ || !links_.selectedFilePath) return;
    const std::string path = links_.selectedFilePath();
    std::error_code ec;
    if (path.empty() || !fs::is_regular_file(fs::symlink_status(path, ec))) return;
    const std::string text = GetString(35, 53) + " " + path + " ?";
    if (ShowMessageBox(GetString(18, 35), text, this, MB_YESNO | MB_ICONEXCLAMATION) != IDYES) return;
    PlayerClose();
    if (fs::remove(path, ec)) {
        if (links_.refreshList) links_.refreshList();
        Repaint();
    }
}

void CPlaybackPanelDlg::OnSave() {
    // Command 6 is the one OnPause sends. Playback is not resumed afterwards, even when no folder
    // is chosen.
    if (PlayerIsPlaying()) PlayerCommand(6);
    std::string folder;
    if (links_.chooseFolder) {
        folder = links_.chooseFolder(this);
    } else {
        folder = QFileDialog::getExistingDirectory(this, QString(), QString(), QFileDialog::ShowDirsOnly).toStdString();
    }
    if (folder.empty()) return;
    Repaint();
    if (folder.back() != '/') folder += '/';
    PlayerSave(saveSetting_, folder);
}

void CPlaybackPanelDlg::OnPrint() {
    if (PlayerIsPlaying()) PlayerCommand(6);
    // The dialog changes this local copy, so printCopies_ stays the starting value for the next
    // print.
    int copies = printCopies_;
    std::unique_ptr<IPrintJobs> jobs = links_.choosePrinter ? links_.choosePrinter(this, &copies)
                                                            : RunPrintDialog(this, &copies);
    if (!jobs) return;
    Repaint();
    // The engine only borrows the jobs; they are destroyed when this function returns.
    PlayerPrint(copies, jobs.get());
}

void CPlaybackPanelDlg::OnImageAdjust() {
    if (!adjust_) return;
    if (adjust_->isVisible()) {
        adjust_->hide();
    } else {
        adjust_->show();
        adjust_->raise();
    }
}

void CPlaybackPanelDlg::OnZoomIn() {
    // Zooming always leads back to the single-tile layout of the current channel, even at either
    // end of the range.
    zoom_ = std::clamp(zoom_ + 1, 0, 2);
    SetLayout(1, currentChannel_);
}

void CPlaybackPanelDlg::OnZoomOut() {
    zoom_ = std::clamp(zoom_ - 1, 0, 2);
    SetLayout(1, currentChannel_);
}

void CPlaybackPanelDlg::OnMoveToStart() {
    // Takes effect before the engine reports its position; the next tick overwrites it unless the
    // slider is being dragged.
    sliderPos_ = 0;
    PlayerCommand(4);
}
void CPlaybackPanelDlg::OnPreviousFrame() { PlayerCommand(2); }
void CPlaybackPanelDlg::OnPlayBackward() { PlayerCommand(1); }
void CPlaybackPanelDlg::OnPause() { PlayerCommand(6); }
void CPlaybackPanelDlg::OnPlay() { PlayerCommand(0); }
void CPlaybackPanelDlg::OnNextFrame() { PlayerCommand(3); }
void CPlaybackPanelDlg::OnMoveToEnd() {
    sliderPos_ = 100;
    PlayerCommand(5);
}

// False means the timer is not the engine's, and timerEvent then hands it to QWidget.
bool CPlaybackPanelDlg::OnTimer(int id) {
    if (!PlayerOnTimer(id)) return false;
    if (frame_.isNull()) paintAll();
    {
        // Qt allows one active painter on an image. The block ends this one before the slider
        // callback, which might cause a repaint that opens another on frame_.
        QPainter p(&frame_);
        // Without logos, a channel that has no picture on this tick keeps what the last full paint
        // left in its tile.
        drawChannels(p, false);
    }
    if (!sliderDragged_) {
        // Capped while still unsigned, so a huge value becomes 100 rather than a negative int.
        sliderPos_ = int(std::min<uint32_t>(PlayerGetPercent(), 100));
        if (links_.setSlider) links_.setSlider(sliderPos_);
    }
    update(background_);
    update(clock_);
    return true;
}

void CPlaybackPanelDlg::timerEvent(QTimerEvent* e) {
    if (!OnTimer(e->timerId())) QWidget::timerEvent(e);
}

void CPlaybackPanelDlg::keyPressEvent(QKeyEvent* e) {
    // Esc never closes the playback window.
    if (e->key() == Qt::Key_Escape) {
        e->accept();
        return;
    }
    QWidget::keyPressEvent(e);
}

void CPlaybackPanelDlg::mouseMoveEvent(QMouseEvent* e) {
    // Mouse tracking is on, so moving the pointer over the window is enough to bring the keyboard
    // here.
    setFocus();
    QWidget::mouseMoveEvent(e);
}

void CPlaybackPanelDlg::mousePressEvent(QMouseEvent* e) {
    // Returning without the base call leaves the event accepted; QWidget's handler would ignore it
    // and so pass it up to the parent.
    if (e->button() == Qt::RightButton) return;
    QWidget::mousePressEvent(e);
}

void CPlaybackPanelDlg::Repaint() {
    if (!created_) return;
    paintAll();
    update();
}

std::string CPlaybackPanelDlg::ClockText() const {
    std::time_t t = 0;
    PlayerGetTime(t);
    std::tm tm{};
    localtime_r(&t, &tm);
    // A local year of 1970 counts as no picture time and leaves the clock empty.
    if (tm.tm_year + 1900 == 1970) return {};
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y/%m/%d %a. %H:%M:%S", &tm);
    return buf;
}

void CPlaybackPanelDlg::drawTexts(QPainter& p) {
    p.setBackgroundMode(Qt::TransparentMode);
    p.setPen(GdiToQColor(kTextColour));
    QFont f(screenWidth_ == 800 ? "Arial" : "system");
    f.setPixelSize(screenWidth_ == 800 ? 15 : 12);
    f.setWeight(QFont::Normal);
    p.setFont(f);
    for (size_t k = 0; k < 3; ++k) p.drawText(labelRects_[k], Qt::AlignCenter, labels_[k]);
    std::time_t times[2] = {0, 0};
    PlayerGetRangeBegin(times[0]);
    PlayerGetRangeEnd(times[1]);
    for (int k = 0; k < 2; ++k) {
        std::tm tm{};
        localtime_r(&times[k], &tm);
        // rangeRects_ holds begin date, begin time, end date, end time, so k = 1 uses entries 2
        // and 3.
        p.drawText(rangeRects_[size_t(2 * k)], Qt::AlignCenter,
                   twoDigits("%02d/%02d/%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday));
        p.drawText(rangeRects_[size_t(2 * k + 1)], Qt::AlignCenter,
                   twoDigits("%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec));
    }
}

void CPlaybackPanelDlg::drawClock(QPainter& p) {
    // The fill wipes the old digits, since this is also drawn over a finished frame.
    p.fillRect(clock_, GdiToQColor(kClockFill));
    p.setBackgroundMode(Qt::TransparentMode);
    p.setPen(GdiToQColor(kTextColour));
    QFont f("system");
    f.setPixelSize(screenWidth_ == 800 ? 15 : 16);
    f.setWeight(QFont::Normal);
    p.setFont(f);
    p.drawText(clock_, Qt::AlignCenter, QString::fromStdString(ClockText()));
}

void CPlaybackPanelDlg::drawLogoTile(QPainter& p, int c) {
    const Tile& t = tiles_[size_t(c)];
    const QRect target(t.x, t.y, t.width, t.height);
    const bool branded = fs::exists(platform::appDirPath() / "Farlook.ini");
    QImage logo;
    if (branded)
        logo = !productLogo_.isNull() ? productLogo_ : (skin_ ? skin_->bitmap("FLLOGO") : QImage());
    else
        logo = skin_ ? skin_->bitmap("BRENNICLOGO") : QImage();
    if (logo.isNull()) {
        p.fillRect(target, Qt::black);
        return;
    }
    // At most the top left 320 x 240 pixels are used, stretched to the tile; a smaller logo is
    // used whole.
    p.drawImage(target, logo, QRect(0, 0, std::min(320, logo.width()), std::min(240, logo.height())));
}

void CPlaybackPanelDlg::drawChannels(QPainter& p, bool logos) {
    for (int c = 0; c < 16; ++c) {
        const Tile& t = tiles_[size_t(c)];
        if (!t.visible) continue;
        // A result other than 0 means the engine drew no picture for the channel.
        if (PlayerDrawChannel(c, p, t.x, t.y, t.width, t.height) != 0 && logos) drawLogoTile(p, c);
    }
}

// Replaces frame_, so no other painter may be open on it. The order sets what covers what: the
// background fill comes after texts and logo, and the tiles go on top of it.
void CPlaybackPanelDlg::paintAll() {
    frame_ = QImage(screenWidth_, screenHeight_, QImage::Format_RGB32);
    frame_.fill(Qt::black);
    QPainter p(&frame_);
    if (skin_) {
        const QImage bottom = skin_->bitmap("PANEL_BOTTOM_2");
        if (!bottom.isNull() && bottom_.isValid()) p.drawImage(bottom_.topLeft(), bottom);
    }
    drawTexts(p);
    drawClock(p);
    if (fs::exists(platform::appDirPath() / "Farlook.ini")) {
        const QImage logo = !playbackLogo_.isNull() ? playbackLogo_ : (skin_ ? skin_->bitmap("OEMLOGO") : QImage());
        if (!logo.isNull() && logo_.isValid()) p.drawImage(logo_, logo);
    }
    PlayerRefresh();
    p.fillRect(background_, GdiToQColor(kBackColour));
    drawChannels(p, true);
}

void CPlaybackPanelDlg::paintEvent(QPaintEvent*) {
    if (frame_.isNull()) paintAll();
    QPainter p(this);
    p.drawImage(0, 0, frame_);
    // The clock follows the engine between full repaints.
    QPainter f(&frame_);
    // Drawn into frame_ as well as shown, so the stored picture and the window agree.
    drawClock(f);
    p.drawImage(clock_.topLeft(), frame_, clock_);
}

}  // namespace fl
