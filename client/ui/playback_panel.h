#pragma once
// CPlaybackPanelDlg: Farlook's playback window ("Farlook Playback"), a child
// of the main frame kept hidden until local or downloaded playback. It lays
// out the tiles the playback engine's channels are drawn in, draws them on
// every engine tick, shows a logo in tiles without a picture, the clock and
// the selected range, owns the image adjust panel and carries out the
// control panel's playback buttons 1491-1503. Esc does not close it.

#include "client/core/print_image.h"

#include <QImage>
#include <QRect>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <string>

class SkinLibrary;

namespace fl {

class CImageAdjustPanel;
class ITimerHost;

// What the panel reaches of windows it does not own: the Video Table and
// the downloaded-file browser (made as its children), the control panel's
// position slider, the folder picker and the print dialog. Empty members
// are skipped (pickers: the Qt dialogs).
struct PlaybackPanelLinks {
    std::function<QWidget*(QWidget* panel)> makeVideoTable;
    std::function<QWidget*(QWidget* panel)> makeDownloadBrowser;
    // The file of the Video Table's selected row, and its list refill.
    std::function<std::string()> selectedFilePath;
    std::function<void()> refreshList;
    std::function<void(int percent)> setSlider;
    std::function<std::string(QWidget* owner)> chooseFolder;
    // Runs the print dialog: a target for the jobs, or null when cancelled.
    std::function<std::unique_ptr<IPrintJobs>(QWidget* owner, int* copies)> choosePrinter;
};

// Command ids of the control panel's playback buttons.
enum PlaybackButton {
    kBtnDelete = 1491,
    kBtnSave,
    kBtnPrint,
    kBtnImageAdjust,
    kBtnZoomIn,
    kBtnZoomOut,
    kBtnMoveToStart,
    kBtnPreviousFrame,
    kBtnBackward,
    kBtnPause,
    kBtnPlay,
    kBtnNextFrame,
    kBtnMoveToEnd,
};

class CPlaybackPanelDlg : public QWidget {
public:
    static constexpr const char* kTitle = "Farlook Playback";
    static constexpr int kOneChannelLayout = 132;
    static constexpr int kNoDirectionButton = 139;

    struct Tile {
        int x = 0, y = 0, width = 0, height = 0;
        bool visible = false;
    };

    CPlaybackPanelDlg(QWidget* parent, const SkinLibrary* skin, PlaybackPanelLinks links = {});
    ~CPlaybackPanelDlg() override;

    // The creation and dialog initialisation: display check, layout,
    // skin, the player and the child dialogs, the first range opened.
    // False when the window cannot be used (the reason was shown).
    bool Create();
    void Cleanup();

    // The control panel's buttons (1491-1503); false for other ids.
    bool OnCommand(int id);
    void OnDelete();
    void OnSave();
    void OnPrint();
    void OnImageAdjust();
    void OnZoomIn();
    void OnZoomOut();
    void OnMoveToStart();
    void OnPreviousFrame();
    void OnPlayBackward();
    void OnPause();
    void OnPlay();
    void OnNextFrame();
    void OnMoveToEnd();

    void SetLayout(int count, int first);
    void OnOpenResult(int result);
    // One engine timer message: true when the engine took it.
    bool OnTimer(int id);
    // The background drawn again (the Part's window repaint).
    void Repaint();

    int GetChannelCount() const;
    int ScreenWidth() const { return screenWidth_; }
    int CurrentChannel() const { return currentChannel_; }
    void SetCurrentChannel(int c) { currentChannel_ = c; }
    int ZoomLevel() const { return zoom_; }
    int SliderPosition() const { return sliderPos_; }
    void SetSliderDragged(bool on) { sliderDragged_ = on; }
    int PressedButton() const { return pressedButton_; }
    const Tile& TileOf(int channel) const { return tiles_[size_t(channel)]; }
    const QRect& BackgroundRect() const { return background_; }
    const QRect& DialogRect() const { return dialog_; }
    std::string ClockText() const;
    CImageAdjustPanel* ImageAdjust() const { return adjust_; }
    bool HasPlaybackLogo() const { return !playbackLogo_.isNull(); }
    bool HasProductLogo() const { return !productLogo_.isNull(); }
    // The picture as last painted (tests, screens).
    const QImage& Frame() const { return frame_; }

    // [playback] key of the layout file as x, y, width, height (1), or a
    // message box and 0.
    bool ReadIniRect(const char* section, const char* key, int out[4]);

protected:
    void paintEvent(QPaintEvent*) override;
    void timerEvent(QTimerEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;

private:
    bool checkDisplay();
    bool loadSkin();
    void paintAll();
    void drawTexts(QPainter& p);
    void drawClock(QPainter& p);
    void drawLogoTile(QPainter& p, int channel);
    void drawChannels(QPainter& p, bool logos);
    QImage loadLogo(const char* section, const char* key) const;
    QRect rectKey(const char* key, bool asSize);

    const SkinLibrary* skin_;
    PlaybackPanelLinks links_;
    std::unique_ptr<ITimerHost> timers_;
    int screenWidth_ = 1024, screenHeight_ = 768;
    bool sliderDragged_ = false;
    int sliderPos_ = 0;
    int layoutId_ = kOneChannelLayout;
    int pressedButton_ = kNoDirectionButton;
    int printCopies_ = 1;
    int saveSetting_ = 1;
    std::array<QString, 3> labels_{" 1 ", " 1 ", " 1 "};
    QRect dialog_, background_, clock_, bottom_, logo_;
    std::array<QRect, 3> labelRects_;
    std::array<QRect, 4> rangeRects_;
    CImageAdjustPanel* adjust_ = nullptr;
    QWidget* videoTable_ = nullptr;
    QWidget* downloads_ = nullptr;
    int currentChannel_ = 0;
    int channelCount_ = 16;
    int zoom_ = 2;
    std::array<Tile, 16> tiles_{};
    QImage playbackLogo_, productLogo_;
    QImage frame_;  // what the window shows
    bool created_ = false;
};

}  // namespace fl
