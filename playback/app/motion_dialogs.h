#pragma once
// Motion search's windows: the picture of the searched camera on which the
// operator drags rectangles into a mask (CMaskWnd inside CMotionSearchDlg),
// the panel with sensitivity, interval and the mask buttons, and the table
// that shows progress and the spans found. The search runs on the GUI
// thread, pumping messages once per sample, so Stop Search and painting
// keep working; closing the main window ends it.

#include "playback/app/event_dialogs.h"
#include "playback/app/skin_controls.h"
#include "playback/core/motion_search.h"

#include <QDialog>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QEventLoop;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;
class SkinLibrary;

class CMaskWnd : public QWidget {
public:
    explicit CMaskWnd(QWidget* parent);
    // A 24-bit 320 x 240 picture (copied) or 640 x 480 (every second pixel
    // of every second row); false for others. With `overlay` the mask shows.
    bool SetPicture(const BitmapInfoHeader& info, const std::vector<uint8_t>& pixels, bool overlay);
    void SetRawPicture(std::vector<uint8_t> picture, bool overlay);
    void Add() { apply(1); }
    void Cut() { apply(0); }
    void Clear();
    void SetMaskColor(uint32_t rgb) { colour_ = rgb; }
    uint32_t MaskColor() const { return colour_; }
    const CMotionMask& Mask() const { return mask_; }
    // The picture as shown (bottom-up, 320 x 240 x 3).
    const std::vector<uint8_t>& Display() const { return display_; }
    // The rubber band (tests drive it like the mouse).
    void BandFrom(int x, int y);
    void BandTo(int x, int y);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    void apply(uint8_t value);
    void refresh(bool overlay);

    CMotionMask mask_;
    std::vector<uint8_t> picture_, display_;
    uint32_t colour_ = 0x0A640A;  // RGB(10, 100, 10)
    bool dragging_ = false, band_ = false;
    QPoint anchor_, current_;
};

class CIntelligentTable;

class CMotionSearchDlg : public QWidget {
public:
    struct Options {
        ViewerMessage message;
        // The picture fetch (default FetchSearchFrame).
        std::function<std::vector<uint8_t>(int camera, const PlayTime& t, BitmapInfoHeader* info)> fetch;
    };
    CMotionSearchDlg(Options options, QWidget* parent);
    ~CMotionSearchDlg() override;

    // The camera to search (0..15): its first picture in the player's range.
    void LoadChannelPicture(int camera);
    void SetSensitivity(int s);
    void SetInterval(int seconds) { interval_ = std::clamp(seconds, 1, 10); }
    // The estimator set up again with the mask and the sensitivity.
    void ResetEstimator();
    // Runs the search over the range into the table, then waits for its OK
    // or Cancel (or an abort).
    SearchResultSet Execute(const CTimeRange& range, CIntelligentTable* table);
    SearchResultSet Continue(CIntelligentTable* table);
    // 0 (OK): the table's chosen rows (all when none) become the result; 1: nothing.
    void Close(int status, const std::vector<std::string>& rows, const std::vector<int>& chosen);
    void Stop() {
        if (search_) search_->Stop();
    }
    // Ends a running search and a waiting Execute (the main window closes).
    void Abort();

    CMaskWnd* MaskWindow() const { return mask_; }
    int Sensitivity() const { return sensitivity_; }
    int Interval() const { return interval_; }
    int Camera() const { return camera_; }
    bool NoPicture() const { return noPicture_; }
    int64_t PictureTime() const { return pictureTime_; }
    bool Running() const { return search_ && search_->Running(); }
    bool Waiting() const { return loop_ != nullptr; }
    int SamplesDone() const { return search_ ? search_->SamplesDone() : 0; }
    const CTimeRange& Range() const { return range_; }

private:
    SearchResultSet wait();

    Options options_;
    CMaskWnd* mask_;
    CMotionEstimator estimator_;
    // The run in progress or the last one (held by the run itself as well).
    std::shared_ptr<CMotionSearch> search_;
    CTimeRange range_;
    int interval_ = 1, sensitivity_ = 75, camera_ = 0;
    bool noPicture_ = false, done_ = true;
    int64_t pictureTime_ = 0;
    SearchResultSet result_;
    QEventLoop* loop_ = nullptr;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class CIntelligentTable : public QDialog {
public:
    struct Options {
        // After OK or Cancel: the panel and the mask picture go, the main
        // window returns to its playback look.
        std::function<void()> hideSearch;
    };
    CIntelligentTable(CMotionSearchDlg* search, Options options, QWidget* parent);
    SearchResultSet Execute(const CTimeRange& range);
    SearchResultSet Continue();
    void accept() override;
    void reject() override;

    // Used by the search.
    void Begin(int samples);
    void Step(int done);
    void AddRow(const std::string& text);
    void End(int samples);
    std::vector<std::string> Rows() const;

    QTableWidget* List() const { return list_; }
    QLabel* SearchingText() const { return searching_; }
    QProgressBar* Progress() const { return progress_; }
    QPushButton* OkButton() const { return ok_; }

private:
    CMotionSearchDlg* search_;
    Options options_;
    QTableWidget* list_;
    QLabel* searching_;
    QProgressBar* progress_;
    QPushButton* ok_;
    QPushButton* cancel_;
};

class CIntelligentPanel : public QWidget {
public:
    CIntelligentPanel(const SkinLibrary* skin, std::string layoutPath, CMotionSearchDlg* search, QWidget* parent);
    bool Init();
    void OnCommand(int id);
    void SetSensitivityText(const QString& text);
    void SetIntervalText(const QString& text);
    int Sensitivity() const { return sensitivity_; }
    int Interval() const { return interval_; }
    CBackdropSlider* Slider() const { return slider_; }
    QLineEdit* SensitivityEdit() const { return sensitivityEdit_; }
    QLineEdit* IntervalEdit() const { return intervalEdit_; }
    QPushButton* AddButton() const { return add_; }
    QPushButton* CutButton() const { return cut_; }
    QPushButton* ClearButton() const { return clear_; }
    CSkinButton& ColourButton() { return colourButton_; }
    int ColourIndex() const { return colourIndex_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    bool event(QEvent*) override;

private:
    void setSensitivity(int s);
    void maskAction(int which);

    const SkinLibrary* skin_;
    std::string layoutPath_;
    CMotionSearchDlg* search_;
    int interval_ = 1, sensitivity_ = 75, colourIndex_ = 1;
    CBackdropSlider* slider_ = nullptr;
    QLineEdit* sensitivityEdit_ = nullptr;
    QLineEdit* intervalEdit_ = nullptr;
    QPushButton *add_ = nullptr, *cut_ = nullptr, *clear_ = nullptr;
    CSkinButton colourButton_;
};
