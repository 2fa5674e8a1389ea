/*
 * Composes the live picture in one off-screen image, screen_, which paintEvent copies to the
 * window. Layout commands run through PlaceLayout, which assigns each slot a tile in the global
 * g_nSlotTile, loads the tile rectangles and repaints the idle pictures. Datagrams run through
 * ShowFrame, which finds the slot's tile, decodes the frame, stretches it into the tile and draws
 * the caption on top. Full screen changes the window's geometry and the tile rectangles but keeps
 * the slots' placement.
 */
#include "client/ui/live_view.h"

#include "client/core/branding.h"
#include "client/core/layout_rect.h"
#include "client/core/live_layout.h"
#include "shared/display/draw_surface.h"
#include "shared/skin/skin_library.h"

#include <QFont>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace fl {

namespace {
CLiveView* g_liveView = nullptr;

// The layout's right and bottom edges lie just outside the area, while a QRect made from two
// points includes both, hence the - 1: {0, 0, 100, 50} becomes 100 wide and 50 high.
QRect ToRect(const int r[4]) { return QRect(QPoint(r[0], r[1]), QPoint(r[2] - 1, r[3] - 1)); }
}  // namespace

CLiveView* LiveViewWindow() { return g_liveView; }

CLiveView::CLiveView(QWidget* parent, const SkinLibrary* skin, std::vector<CCameraSetup>* setups)
    : QWidget(parent), skin_(skin), setups_(setups) {
    setFocusPolicy(Qt::StrongFocus);
    g_liveView = this;
    captionFont_.setStyleHint(QFont::TypeWriter);
    captionFont_.setFamily("Monospace");
    captionFont_.setFixedPitch(true);
    captionFont_.setPixelSize(17);
    captionFont_.setWeight(QFont::Normal);
    g_nTileCount = 16;
    ReadTiles(16, false);
    // At least 1 by 1, because a zero-sized QImage is null and cannot be painted on.
    screen_ = QImage(size().expandedTo(QSize(1, 1)), QImage::Format_RGB16);
    screen_.fill(Qt::black);
}

CLiveView::~CLiveView() {
    // A view made later would have taken over the pointer, so it is cleared just while it still
    // names this one.
    if (g_liveView == this) g_liveView = nullptr;
}

int CLiveView::TileCount() const { return g_nTileCount; }

void CLiveView::SetSlotRects(const std::vector<LayoutRectValue>& rects) {
    for (size_t i = 0; i < rects.size() && i < tiles_.size(); ++i) {
        const int r[4] = {rects[i].left, rects[i].top, rects[i].right, rects[i].bottom};
        tiles_[i] = ToRect(r);
    }
}

// A rectangle that cannot be read leaves the tile's earlier one in place, and an empty section
// name changes no tile at all.
void CLiveView::ReadTiles(int count, bool fullScreen) {
    const std::string section = TileSection(count, fullScreen);
    if (section.empty()) return;
    for (int i = 0; i < count && i < kSlotCount; ++i) {
        int r[4];
        if (ReadLayoutRect(section, TileKey(i, fullScreen), r)) tiles_[size_t(i)] = ToRect(r);
    }
}

bool CLiveView::SlotDisplayed(int slot) const {
    // A negative slot turns into a huge size_t and fails the range test.
    return setups_ && size_t(slot) < setups_->size() && (*setups_)[size_t(slot)].display != 0;
}

bool CLiveView::OnCommand(int id) {
    switch (id) {
        case kCmdViewFullScreen: OnViewFullScreen(); return true;
        case kCmdViewOne: OnViewOne(); return true;
        case kCmdViewFour: OnViewFour(); return true;
        case kCmdViewNine: OnViewNine(); return true;
        case kCmdViewSixteen: OnViewSixteen(); return true;
        default: return false;
    }
}

// The tile count and the slot map must be set before PaintTiles, which reads both. A camera button
// is lit when its slot got a tile. In the smaller layouts g_nTilesShown counts the placed slots,
// and the control panel compares it with the layout to see whether a tile is free.
void CLiveView::PlaceLayout(int tiles) {
    g_nTileCount = tiles;
    ILiveViewPanel* panel = LiveViewPanel();
    static const std::vector<CCameraSetup> kNone;
    const auto placement = PlaceSlots(tiles, setups_ ? *setups_ : kNone, panel);
    for (int s = 0; s < kSlotCount; ++s) {
        g_nSlotTile[s] = placement[size_t(s)];
        if (panel) panel->SetCameraButton(s, placement[size_t(s)] != -1);
    }
    // Each placed slot's tile, then the tiles left over.
    ReadTiles(tiles, false);
    g_nTilesShown = tiles == 16 ? 16 : PlacedCount(placement);
    if (panel) panel->RedrawCameraButtons();
    PaintTiles();
}

// A branding picture that is not named or does not load falls back to the skin. Without a skin the
// result is a null image, which PaintTiles leaves undrawn.
QImage CLiveView::Logo() const {
    const std::string file = BrandingLogoFile("LOGO", "FL_logo.bmp");
    if (!file.empty()) {
        QImage img(QString::fromStdString(file));
        if (!img.isNull()) return img;
    }
    if (!skin_) return QImage();
    return skin_->bitmap(BrandingFilePresent() ? "FLLOGO" : "BRENNICLOGO");
}

// Starts from a black picture, so live frames drawn earlier disappear until their slots' next ones
// arrive.
void CLiveView::PaintTiles() {
    // The display's 16-bit format: frames are drawn without a conversion.
    QImage next(size().expandedTo(QSize(1, 1)), QImage::Format_RGB16);
    next.fill(Qt::black);
    const QImage logo = Logo();
    const QImage nosignal = skin_ ? skin_->bitmap("NOSIGNAL") : QImage();
    {
        QPainter p(&next);
        // Both pictures are taken at the logo's size.
        const QRect from(0, 0, logo.width(), logo.height());
        auto stretch = [&](const QRect& tile, const QImage& img) {
            if (!img.isNull() && !from.isEmpty()) p.drawImage(tile, img, from);
        };
        for (int t = 0; t < g_nTileCount && t < kSlotCount; ++t) stretch(tiles_[size_t(t)], logo);
        for (int s = 0; s < kSlotCount; ++s) {
            const int t = g_nSlotTile[s];
            if (t < 0 || t >= kSlotCount) continue;
            stretch(tiles_[size_t(t)], SlotDisplayed(s) ? nosignal : logo);
        }
    }
    // The painter's block has ended here; the image must not be moved away while a QPainter is
    // still active on it.
    screen_ = std::move(next);
    update();
}

void CLiveView::ShowFullFrame(int slot, std::span<const uint8_t> datagram, uint32_t) {
    ShowFrame(slot, datagram, true);
}

void CLiveView::ShowShortFrame(int slot, std::span<const uint8_t> datagram) { ShowFrame(slot, datagram, false); }

void CLiveView::ShowFrame(int slot, std::span<const uint8_t> datagram, bool full) {
    if (slot < 0 || slot >= kSlotCount) return;
    const int tile = g_nSlotTile[slot];
    if (tile < 0 || tile >= kSlotCount) return;  // neither decoded nor kept in the history
    LiveFrame f;
    if (ParseLiveFrame(datagram, full, &f) != LiveRefusal::None) {
        ++refused_;
        return;
    }
    static LiveDecodeHistory spare;
    LiveDecodeHistory& history =
        setups_ && size_t(slot) < setups_->size() ? (*setups_)[size_t(slot)].history : spare;
    // The MPEG-4 codec's 5-5-5 rows are widened as they are stretched: only
    // the pixels the tile shows are converted, with no picture between.
    const LivePictureRows rows = decoder_.Rows(f, history);
    if (!rows.first) return;  // a format the view does not draw: the tile stays
    const QRect r = tiles_[size_t(tile)];
    stretch_.Draw(screen_, r, StretchSource{rows.first, rows.step, QSize(rows.width, rows.height), rows.rgb555});
    CaptionText& caption = captionTexts_[size_t(slot)];
    platform::SystemTime shown = f.time;
    // Clearing these fields makes frames of the same second compare equal: 12:00:05.120 and
    // 12:00:05.480 share one text, and 12:00:06.000 forms a new one.
    shown.milliseconds = shown.dayOfWeek = 0;
    if (caption.text.isNull() || !(caption.time == shown)) {
        caption.time = shown;
        caption.text = QString::fromStdString(LiveCaption(slot, f.time));
    }
    // Drawn after the stretch, which would otherwise cover the caption with the new picture.
    captions_[size_t(slot)].Draw(screen_, r.left(), r.top(), captionFont_, caption.text, 0xFFFFFF);
    update(r);
}

void CLiveView::OnViewFullScreen() {
    fullScreen_ = true;
    ILiveViewPanel* panel = LiveViewPanel();
    if (panel) panel->PauseClockDrawing();
    setGeometry(0, 0, 1024, 768);
    raise();
    show();
    if (panel) panel->ShowPanelWindow(false);
    ReadTiles(g_nTileCount, true);
    // setGeometry may already have repainted through resizeEvent with the old rectangles, so the
    // tiles are painted again once the full-screen ones are loaded.
    PaintTiles();
}

void CLiveView::LeaveFullScreen() {
    fullScreen_ = false;
    ILiveViewPanel* panel = LiveViewPanel();
    if (panel) panel->ResumeClockDrawing();
    int area[4];
    // If the area cannot be read, the window keeps its present geometry.
    if (ReadLayoutRect("Control1", "opviewarea", area)) setGeometry(ToRect(area));
    lower();
    show();
    if (panel) panel->ShowPanelWindow(true);
    ReadTiles(g_nTileCount, false);
    PaintTiles();
}

// Finds the tile under the point, then the slot shown in it; a tile without a slot does nothing.
// OnViewOne comes first so that the layout has one tile when OnCameraTile is called for the slot.
// It also rewrites g_nSlotTile, which is why the loop returns right after.
void CLiveView::OnLButtonDblClk(const QPoint& p) {
    int tile = -1;
    for (int t = 0; t < g_nTileCount && t < kSlotCount; ++t) {
        if (tiles_[size_t(t)].contains(p)) {
            tile = t;
            break;
        }
    }
    if (tile < 0) return;
    for (int s = 0; s < kSlotCount; ++s) {
        if (g_nSlotTile[s] != tile) continue;
        OnViewOne();
        if (ILiveViewPanel* panel = LiveViewPanel()) panel->OnCameraTile(s);
        return;
    }
}

void CLiveView::paintEvent(QPaintEvent* e) {
    QPainter p(this);
    p.drawImage(e->rect().topLeft(), screen_, e->rect());
}

// paintEvent copies screen_ one to one, so the image has to match the window's size.
void CLiveView::resizeEvent(QResizeEvent*) {
    if (screen_.size() != size()) PaintTiles();
}

void CLiveView::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::RightButton) LeaveFullScreen();
    QWidget::mouseReleaseEvent(e);
}

void CLiveView::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) OnLButtonDblClk(e->position().toPoint());
    QWidget::mouseDoubleClickEvent(e);
}

void CLiveView::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) {
        LeaveFullScreen();
        return;
    }
    QWidget::keyPressEvent(e);
}

}  // namespace fl
