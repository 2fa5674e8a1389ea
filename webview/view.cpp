// CLinkviewCtrl's picture side on the GUI thread: the surface the window
// shows, the toolbar, the layouts, paging, the camera map and the painting
// of decoded pictures into their tiles.

#include "webview/view.h"

#include <QMouseEvent>
#include <QPainter>

#include "platform/msgbox/message_box.h"
#include "webview/bitmaps.h"
#include "webview/channel_map_dlg.h"
#include "webview/linkview_ctrl.h"
#include "webview/tile_paint.h"

namespace linkview {

// ---- the window ----

LinkviewCanvas::LinkviewCanvas(CLinkviewCtrl* ctrl, QWidget* parent) : QWidget(parent), ctrl_(ctrl) {
    // Without tracking, Qt sends moves only while a button is held, and neither hover looks nor
    // the hand cursor would work.
    setMouseTracking(true);
    // Qt then does not clear the widget before a paint, which relies on the surface covering it.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

LinkviewCanvas::~LinkviewCanvas() {
    // Deleted by its parent while the control lives: the worker goes first.
    if (ctrl_) ctrl_->OnDestroy();
}

void LinkviewCanvas::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (ctrl_) p.drawImage(0, 0, ctrl_->Surface());
}

void LinkviewCanvas::resizeEvent(QResizeEvent*) {
    // Only a new size repaints: pictures drawn into the tiles stay otherwise.
    if (ctrl_ && ctrl_->Surface().size() != size()) ctrl_->OnDraw();
}

void LinkviewCanvas::mousePressEvent(QMouseEvent* e) {
    if (ctrl_ && e->button() == Qt::LeftButton) ctrl_->OnLButtonDown(e->position().toPoint());
}

void LinkviewCanvas::mouseReleaseEvent(QMouseEvent* e) {
    if (ctrl_ && e->button() == Qt::LeftButton) ctrl_->OnLButtonUp(e->position().toPoint());
}

void LinkviewCanvas::mouseMoveEvent(QMouseEvent* e) {
    if (!ctrl_) return;
    // Hover goes first because it may change a button's current bitmap, and the cursor's hit test
    // reads the pixels of that bitmap.
    ctrl_->OnMouseMove(e->buttons(), e->position().toPoint());
    if (ctrl_->OnSetCursor(e->position().toPoint())) setCursor(Qt::PointingHandCursor);
    else setCursor(Qt::ArrowCursor);
}

// ---- the control ----

namespace {

struct ButtonSpec {
    int command, left, normal, pressed, hover, disabled;
    bool enabled;
};
// In each row the pressed and disabled looks share one bitmap. Only 118 starts out enabled.
constexpr ButtonSpec kButtons[9] = {
    {101, 20, 205, 207, 206, 207, false},  {104, 70, 211, 213, 212, 213, false},
    {106, 120, 214, 216, 215, 216, false}, {108, 170, 217, 219, 218, 219, false},
    {109, 220, 220, 222, 221, 222, false}, {110, 270, 226, 204, 203, 204, false},
    {116, 320, 208, 210, 209, 210, false}, {117, 370, 223, 225, 224, 225, false},
    {118, 430, 228, 202, 236, 202, true},
};

}  // namespace

void CLinkviewCtrl::CreateToolbarButtons() {
    for (size_t i = 0; i < 9; ++i) {
        const ButtonSpec& b = kButtons[i];
        buttons_[i].Create(QRect(b.left, 8, 40, 30), b.command, b.normal, b.pressed, b.hover, b.disabled, b.enabled,
                           [this](const QRect& r, int id) {
                               // Opens its own painter on the surface. An image takes one active
                               // painter at a time, so a caller must have ended its own before a
                               // button is drawn.
                               QPainter p(&surface_);
                               DrawTileBitmap(p, r, id);
                               p.end();
                               if (canvas_) canvas_->update(r);
                           },
                           [this](int command) {
                               // Queued, so the command runs from the event loop once the mouse
                               // handler has finished its walk over the buttons; the camera setup
                               // command opens a modal dialog. With the canvas as context, Qt
                               // drops the call if the canvas is gone by then.
                               if (canvas_)
                                   QMetaObject::invokeMethod(
                                       canvas_, [this, command] { OnCommand(command); }, Qt::QueuedConnection);
                           });
    }
    // The selected layout stays latched across shows.
    for (auto& b : buttons_)
        if (tileCount_ && b.Command() == 100 + tileCount_) b.SetLatched(true);
}

void CLinkviewCtrl::DrawTileBitmap(QPainter& p, const QRect& r, int id) {
    const QImage img = LinkviewBitmap(id);
    if (img.isNull()) {
        ShowMessageBox("Linkview", kMsgBitmapMissing, canvas_, MB_OK);
        return;
    }
    // Black is transparent.
    QImage masked = img.convertToFormat(QImage::Format_ARGB32);
    // Works on a copy with alpha: a pixel without any colour becomes fully transparent, whatever
    // its alpha was, and what lies under it on the surface stays visible.
    for (int y = 0; y < masked.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(masked.scanLine(y));
        for (int x = 0; x < masked.width(); ++x)
            if ((row[x] & 0xFFFFFF) == 0) row[x] = 0;
    }
    p.drawImage(r, masked);
}

void CLinkviewCtrl::Invalidate() {
    OnDraw();
}

// Builds the whole surface anew: background, buttons, then status text or tiles. This wipes the
// pictures painted so far, and each tile shows its placeholder until PaintPicture comes round to
// it again.
void CLinkviewCtrl::OnDraw() {
    if (surface_.isNull()) return;
    // An empty canvas keeps the old surface. An image of empty size would be null, and the test
    // above would then stop each later draw.
    if (canvas_ && canvas_->size() != surface_.size() && !canvas_->size().isEmpty())
        surface_ = QImage(canvas_->size(), QImage::Format_RGB32);
    QPainter p(&surface_);
    p.fillRect(surface_.rect(), TranslateColor(props_.bkgColor));
    // Ended before the buttons paint, as each opens a painter on the same surface, and begun again
    // after them. The font set below is needed since begin resets the painter.
    p.end();
    for (auto& b : buttons_) b.Paint();
    p.begin(&surface_);
    if (canvas_) p.setFont(canvas_->font());
    const QRect status(QPoint(40, 50), QPoint(400, 100));
    // Read once, so that the text and the tiles below go by the same state even if it changes
    // meanwhile.
    const int state = connState_.load();
    if (browserVersionFlag_.load()) DrawRedText(p, status, kTextBadBrowser);
    else if (state == kStateConnecting) DrawRedText(p, status, kTextConnecting);
    else if (state == kStateDisconnected) DrawRedText(p, status, kTextDisconnected);
    if (state == kStateConnected) {
        CameraTables t;
        {
            // Copied, so that the lock is not held through the drawing.
            std::lock_guard g(lock_);
            t = tables_;
        }
        for (int i = 0; t.count > 0 && i < tileCount_ && i < int(tileRects_.size()); ++i) {
            const QRect& r = tileRects_[size_t(i)];
            const int c = TileCamera(i, firstShown_, t.count, cameraMap_);
            // A camera both present and permitted gets the text, one present but not permitted
            // gets bitmap 244, and a tile without a present camera gets 243. In the first tile of
            // the four-tile layout, at (10, 45) and 320 by 240, the text runs from (30, 165) to
            // (305, 215).
            if (c >= 0 && t.present[size_t(c)] && t.permitted[size_t(c)])
                DrawRedText(p, QRect(QPoint(r.x() + 20, r.y() + r.height() / 2),
                                     QPoint(r.x() + r.width() - 25, r.y() + r.height() / 2 + 50)),
                            kTextDownloading);
            else DrawTileBitmap(p, r, c >= 0 && t.present[size_t(c)] ? 244 : 243);
        }
    }
    p.end();
    if (canvas_) canvas_->update();
}

void CLinkviewCtrl::PaintPicture(int camera, const QImage& picture, bool bottomUp, bool noPicture,
                                 const std::string& name, const std::string& timeText) {
    if (surface_.isNull()) return;
    int count = 0;
    {
        std::lock_guard g(lock_);
        count = tables_.count;
    }
    const QFont font = canvas_ ? canvas_->font() : QFont();
    for (int i = 0; i < tileCount_ && i < int(tileRects_.size()); ++i) {
        // Goes on after a match, since the map can put one camera in several tiles. With a count
        // of 0 TileCamera gives -1, so for a real camera number the division by the count below is
        // not reached.
        if (TileCamera(i, firstShown_, count, cameraMap_) != camera) continue;
        // The caption numbers the position in the map and not the camera: tile 1 at offset 4 of 6
        // cameras is position 5, shown as "[6]".
        const int position = (i + firstShown_) % count;
        const QRect& r = tileRects_[size_t(i)];
        tilePainters_[size_t(i)].Paint(surface_, r, picture, bottomUp, noPicture, position + 1, name,
                                       timeText, canvas_ ? &font : nullptr);
        if (canvas_) canvas_->update(r);
    }
    // Counts calls, not tiles: it goes up by one however many tiles show the camera, even when
    // none does.
    ++picturesPainted_;
}

void CLinkviewCtrl::OnLButtonDown(QPoint p) {
    for (auto& b : buttons_) b.OnPress(p);
}

void CLinkviewCtrl::OnLButtonUp(QPoint p) {
    for (auto& b : buttons_) b.OnRelease(p);
}

void CLinkviewCtrl::OnMouseMove(Qt::MouseButtons buttons, QPoint p) {
    // The comparison is with the left button alone; with the right one held as well, hover still
    // works.
    for (auto& b : buttons_) b.OnHover(buttons == Qt::LeftButton, p);
}

bool CLinkviewCtrl::OnSetCursor(QPoint p) {
    for (auto& b : buttons_)
        if (b.OnCursor(p)) return true;
    return false;
}

void CLinkviewCtrl::OnCommand(int id) {
    if (IsLayoutCommand(id)) OnLayoutCommand(id);
    else if (id == kCmdNextGroup) OnNextGroup();
    else if (id == kCmdCameraSetup) OnCameraSetup();
}

void CLinkviewCtrl::OnLayoutCommand(int id) {
    if (!IsLayoutCommand(id) || id == 100 + tileCount_) return;
    SetBusy();
    // The old button is found through tileCount_, so it must be unlatched before the new count is
    // stored.
    for (auto& b : buttons_)
        if (b.Command() == 100 + tileCount_) b.SetLatched(false);
    tileCount_ = id - 100;
    tileRects_ = LayoutTiles(tileCount_);
    for (auto& b : buttons_)
        if (b.Command() == id) b.SetLatched(true);
    // The old offset belonged to pages of another size, so paging starts over.
    firstShown_ = 0;
    RebuildViewList();
    Invalidate();
}

void CLinkviewCtrl::OnNextGroup() {
    int count = 0;
    {
        std::lock_guard g(lock_);
        count = tables_.count;
    }
    // All cameras already fit on one page. The return stands before SetBusy because it is
    // RebuildViewList, further down, that clears busy_.
    if (tileCount_ >= count) return;
    SetBusy();
    firstShown_ = NextFirstShown(firstShown_, tileCount_, count);
    RebuildViewList();
    Invalidate();
}

void CLinkviewCtrl::OnCameraSetup() {
    CChannelMapDlg dlg(canvas_);
    dlg.SetMap(cameraMap_);
    // Nothing has been marked busy so far, so a cancelled dialog leaves the map, the view list and
    // busy_ as they were.
    if (dlg.exec() != QDialog::Accepted) return;
    ApplyCameraMap(dlg.Map());
}

void CLinkviewCtrl::ApplyCameraMap(const std::array<int, kMaxCameras>& map) {
    SetBusy();
    cameraMap_ = map;
    RebuildViewList();
}

// The closing step of each change of layout, page or map. The new offset, count or map must be
// stored before the call, since the list is built from them here.
void CLinkviewCtrl::RebuildViewList() {
    {
        std::lock_guard g(lock_);
        viewList_ = BuildViewList(tileCount_, firstShown_, tables_.count, cameraMap_, tables_.present,
                                  tables_.permitted);
        // Cleared under the same lock as the list is replaced: a thread that holds the lock and
        // finds busy_ at 0 also finds the new list, and one that tests it under the lock before
        // waiting cannot miss the wake-up.
        busy_.store(0);
    }
    busyCv_.notify_all();
}

// Returns a copy made under the lock, which the caller can walk through while the list is being
// rebuilt.
std::vector<uint16_t> CLinkviewCtrl::ViewList() const {
    std::lock_guard g(lock_);
    return viewList_;
}

CameraTables CLinkviewCtrl::Tables() const {
    std::lock_guard g(lock_);
    return tables_;
}

}  // namespace linkview
