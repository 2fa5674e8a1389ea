#pragma once
// CLiveView: the live video window (child id 0xE901 of the main frame). It
// divides itself into 1, 4, 9 or 16 tiles of the layout file, maps the
// display slots onto them, paints the logo or NOSIGNAL into every tile and
// draws each live frame the datagram receiver hands over, with the slot
// number and capture time over it. Full screen covers the frame and hides
// the control panel. GUI thread only.

#include "client/core/frame_parts.h"
#include "client/core/live_decoder.h"
#include "client/core/users.h"
#include "client/core/video_datagram_socket.h"
#include "shared/display/draw_surface.h"

#include <QFont>
#include <QImage>
#include <QRect>
#include <QWidget>

#include <array>
#include <vector>

class SkinLibrary;

namespace fl {

inline constexpr int kCmdViewFullScreen = 2006;
inline constexpr int kCmdViewOne = 2007;
inline constexpr int kCmdViewFour = 2008;
inline constexpr int kCmdViewNine = 2009;
inline constexpr int kCmdViewSixteen = 2010;

class CLiveView : public QWidget, public ILiveView, public ILiveFrameSink {
public:
    // `setups`: the current user's 16 camera setups (display flags and the
    // slots' decode histories); `skin` gives NOSIGNAL and the logos.
    CLiveView(QWidget* parent, const SkinLibrary* skin, std::vector<CCameraSetup>* setups);
    ~CLiveView() override;

    // The receiver's entries.
    void ShowFullFrame(int slot, std::span<const uint8_t> datagram, uint32_t dataLength) override;
    void ShowShortFrame(int slot, std::span<const uint8_t> datagram) override;

    // Commands 2006-2010 (other ids: false).
    bool OnCommand(int id);
    void OnViewFullScreen();
    void OnViewOne() { PlaceLayout(1); }
    void OnViewFour() { PlaceLayout(4); }
    void OnViewNine() { PlaceLayout(9); }
    void OnViewSixteen() { PlaceLayout(16); }
    // Back to the normal view (right button, Esc).
    void LeaveFullScreen();
    // The double-clicked slot alone on one tile.
    void OnLButtonDblClk(const QPoint& p);

    // ILiveView (the main frame's Esc path).
    bool FullScreen() const override { return fullScreen_; }
    void ClearFullScreen() override { fullScreen_ = false; }
    int TileCount() const override;
    void SetSlotRects(const std::vector<LayoutRectValue>& rects) override;

    QRect Tile(int i) const { return tiles_[size_t(i)]; }
    // What the window shows.
    const QImage& Screen() const { return screen_; }
    // Frames refused at the edge (sizes, lengths, cut datagrams).
    uint64_t Refused() const { return refused_; }
    const LivePictureDecoder& Decoders() const { return decoder_; }
    // Paints the logo or NOSIGNAL into every tile (what a repaint shows).
    void PaintTiles();

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;

private:
    void PlaceLayout(int tiles);
    void ReadTiles(int count, bool fullScreen);
    void ShowFrame(int slot, std::span<const uint8_t> datagram, bool full);
    QImage Logo() const;
    bool SlotDisplayed(int slot) const;

    const SkinLibrary* skin_;
    std::vector<CCameraSetup>* setups_;
    std::array<QRect, kSlotCount> tiles_{};
    bool fullScreen_ = false;
    LivePictureDecoder decoder_;
    QImage screen_;
    QFont captionFont_;  // the on-screen text's, made once
    std::array<COutlinedTextStamp, kSlotCount> captions_;  // each slot's, drawn again each second
    // Each slot's caption text and the time it shows (milliseconds and
    // weekday left out), formed again when the second changes.
    struct CaptionText {
        platform::SystemTime time{};
        QString text;
    };
    std::array<CaptionText, kSlotCount> captionTexts_;
    CStretchBlit stretch_;  // frames into tiles
    uint64_t refused_ = 0;
};

// The one live view, set while it exists.
CLiveView* LiveViewWindow();

}  // namespace fl
