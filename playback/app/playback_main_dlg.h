#pragma once
// CPlaybackMainDlg: the viewer's one window, a frameless 1024 x 768 skinned
// window titled "Multiple Channel Playback". It lays the cameras out one,
// four, nine or sixteen at a time, carries the 26 skin buttons and the 16
// camera tile buttons of the layout file REWINDO.ini [view1024], shows the
// range, the current time and the position slider, and drives the player.
// The playback timer ticks the player on its thread and asks this window to
// draw; only the GUI thread paints.

#include "playback/app/date_time_dlg.h"
#include "playback/app/event_dialogs.h"
#include "playback/app/image_adjust_panel.h"
#include "playback/app/motion_dialogs.h"
#include "playback/app/print_channels.h"
#include "playback/app/skin_controls.h"
#include "playback/app/video_table_dlg.h"
#include "playback/core/event_search.h"
#include "playback/core/pacing.h"

#include <QImage>
#include <QWidget>

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>

class CPlaybackApp;
class SkinLibrary;
class QEventLoop;
class QPrinter;
class QSlider;

class CPlaybackMainDlg : public QWidget {
public:
    static constexpr int kWidth = 1024, kHeight = 768;
    static constexpr int kTimelineResolution = 320;
    enum Layout { kOne = 132, kFour = 134, kNine = 135, kSixteen = 136 };
    enum Transport { kBackward = 136, kPaused = 137, kForward = 138, kStepped = 139 };
    enum Mode { kVideoSearch = 136, kNone = 137, kEventSearch = 138, kIntelligent = 139 };
    enum Command {
        ID_AUDIO = 3001, ID_ONE = 3002, ID_FOUR = 3003, ID_NINE = 3004, ID_SIXTEEN = 3005, ID_SEARCH = 3006,
        ID_STOP_SEARCH = 3007, ID_PRINT = 3008, ID_SAVE = 3009, ID_VIDEO_SEARCH = 3010, ID_EVENT_SEARCH = 3011,
        ID_INTELLIGENT = 3012, ID_EXIT = 3013, ID_TO_START = 3014, ID_PREV_FRAME = 3015, ID_BACKWARD = 3016,
        ID_PAUSE = 3017, ID_PLAY = 3018, ID_NEXT_FRAME = 3019, ID_TO_END = 3020, ID_FASTER = 3021,
        ID_SLOWER = 3022, ID_IMAGE_ADJUST = 3023, ID_ZOOM_IN = 3024, ID_ZOOM_OUT = 3025, ID_RESULT = 3026,
        ID_START_TIME = 3027, ID_END_TIME = 3028, ID_TILE_FIRST = 3031, ID_TILE_LAST = 3046,
    };
    struct Tile {
        int x = 0, y = 0, width = 0, height = 0;
        bool shown = false;
    };
    struct Options {
        // Cameras (0: the settings' count).
        int cameraCount = 0;
        // The layout file and the skin (default: the application object's).
        std::string layoutPath;
        const SkinLibrary* skin = nullptr;
        std::string programFolder;
        // Message boxes (caption, text, icon 1 error, 2 warning); default a
        // QMessageBox. Tests collect them.
        std::function<void(const std::string&, const std::string&, int)> message;
        // The date and time dialog of the Start and End Time flows (default: the modal dialog).
        DateTimeFlowHooks dateFlow;
        // The file a snapshot is saved to ("" cancels); default a file dialog.
        std::function<std::string()> snapshotPath;
        // The event logs' folder (default: the program folder's EventLog).
        std::string eventLogFolder;
        // The printer chosen in the print dialog (nullptr: cancelled); default
        // the system print dialog. The caller keeps it.
        std::function<QPrinter*()> printer;
        // The searches' picture fetch (default FetchSearchFrame).
        std::function<std::vector<uint8_t>(int camera, const PlayTime& t, BitmapInfoHeader* info)> searchFetch;
        // Starts the pacing threads after the first open.
        bool threads = true;
    };

    explicit CPlaybackMainDlg(CPlaybackApp* app = nullptr);
    CPlaybackMainDlg(CPlaybackApp* app, Options options);
    ~CPlaybackMainDlg() override;

    // Buttons, sliders, the first layout, PlayerInit; false when the player
    // cannot be made (the window then closes).
    bool OnInitDialog();
    // The start timer's work: opens the player's range (the last 24 hours)
    // and starts the playback timer; the result of the open.
    int OnStartTimer();
    // Shows the window and returns when it is closed.
    void RunModal();
    void OnCommand(int id);
    // Ticks are drawn here: every shown camera, the current time, the slider.
    void RenderTick();
    void LayoutTiles(int n, int first);
    void StopThreads();
    // The whole window composed into the back buffer (the GUI thread).
    const QImage& Compose();

    // Reads for tests and the other windows.
    int LayoutId() const { return layout_; }
    int TransportState() const { return transport_; }
    int ModeId() const { return mode_; }
    int CurrentCamera() const { return current_; }
    int CameraCount() const { return count_; }
    int ZoomLevel() const { return zoom_; }
    const std::string& SpeedText() const { return speedText_; }
    const Tile& TileOf(int camera) const { return tiles_[size_t(camera)]; }
    CSkinButton& Button(int n) { return buttons_[size_t(n - 1)]; }
    CSkinButton& TileButton(int k) { return tileButtons_[size_t(k - 1)]; }
    QRect LayoutRect(const std::string& key) const;
    CPositionSlider* PositionSlider() const { return slider_; }
    CVideoTableDlg* VideoTable() const { return videoTable_.get(); }
    CEventPanel* EventPanel() const { return eventPanel_; }
    CEventTable* EventTable() const { return eventTable_.get(); }
    CMotionSearchDlg* MotionSearch() const { return motionSearch_; }
    CIntelligentPanel* IntelligentPanel() const { return intelligentPanel_; }
    CIntelligentTable* IntelligentTable() const { return intelligentTable_.get(); }
    CImageAdjustPanel* ImageAdjust() const { return imageAdjust_.get(); }
    // The tooltip at a point of the window ("" where none).
    std::string ToolTipAt(const QPoint& p) const;
    int EventType() const { return eventType_; }
    int LastSearchStatus() const { return searchStatus_; }
    int LastPrintResult() const { return printResult_; }
    const PrintReport& LastPrintReport() const { return printReport_; }
    // The cameras of the current layout, 1-based first and last (the event bar's range).
    std::pair<int, int> ChannelRange() const;
    std::string CurrentTimeText() const;
    // The event bar's slot counts (0..16) and recording flags last drawn.
    const EventBarWorker::Counts& BarCounts() const { return barCounts_; }
    const EventBarWorker::Counts& BarRecording() const { return barRecording_; }
    int BarResults() const { return barResults_; }
    int LastSnapshotResult() const { return snapshotResult_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void closeEvent(QCloseEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    bool event(QEvent*) override;

private:
    QRect readRect(const std::string& key, bool report = true);
    void setTransportEnabled(bool on);
    void pauseIfPlaying();
    void rangeFlow(bool start);
    void setMultiLayoutsEnabled(bool on);
    void followRows(int pos);
    void transport(int state, int code);
    void selectCamera(int camera);
    void drawTexts(QPainter& p);
    void drawCurrentTime(QPainter& p);
    void drawLogo(QPainter& p);
    void drawBar(QPainter& p);
    void requestBar();
    const QImage& placeholder();
    void onSliderMoved(int value);
    void drawTile(QPainter& p, int i, bool placeholderWhenEmpty);
    bool createChildren();
    void searchRun();
    void searchResult();
    void afterSearch(int status, int searchMode);
    void hideSearchWindows();
    void print();
    void save();
    void message(const std::string& caption, const std::string& text, int icon);

    CPlaybackApp* app_;
    Options options_;
    const SkinLibrary* skin_ = nullptr;
    std::string layoutPath_;
    int count_ = 16;
    int layout_ = kOne;
    int transport_ = 0;
    int mode_ = kNone;
    int lastMode_ = kNone;
    std::string speedText_ = " 1 ";
    int current_ = 0;
    int zoom_ = 2;
    int eventType_ = 0;
    bool oem_ = false;
    std::map<std::string, QRect> rects_;
    std::array<CSkinButton, 26> buttons_;
    std::array<CSkinButton, 16> tileButtons_;
    std::array<Tile, 16> tiles_{};
    CPositionSlider* slider_ = nullptr;
    QSlider* focusSink_ = nullptr;
    int sliderPos_ = 0;
    bool dragging_ = false;
    std::atomic<bool> paintBusy_{false};
    std::atomic<bool> layoutChanging_{false};
    bool initialised_ = false;
    QImage frame_;
    QImage placeholder_;
    QImage oemLogo_, oemPan_;
    CpuRateGovernor governor_;
    std::unique_ptr<PlaybackTimer> timer_;
    std::unique_ptr<CpuUsageThread> cpu_;
    QEventLoop* loop_ = nullptr;
    std::unique_ptr<CVideoTableDlg> videoTable_;
    CEventPanel* eventPanel_ = nullptr;
    std::unique_ptr<CEventTable> eventTable_;
    CMotionSearchDlg* motionSearch_ = nullptr;
    CIntelligentPanel* intelligentPanel_ = nullptr;
    std::unique_ptr<CIntelligentTable> intelligentTable_;
    std::unique_ptr<CImageAdjustPanel> imageAdjust_;
    bool childrenCreated_ = false;
    bool closing_ = false;
    int searchStatus_ = 1;
    int printResult_ = 0;
    PrintReport printReport_;
    EventBarWorker bar_;
    EventBarWorker::Counts barCounts_{}, barRecording_{};
    int barResults_ = 0;
    int snapshotResult_ = 0;
};
