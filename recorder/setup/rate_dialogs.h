#pragma once
// The system page's two camera dialogs: CBigVideoSizeDlg chooses the
// cameras that capture at 640 x 480 (all cameras of one capture device
// alike), CCameraRateDlg sets display and recording rates with sliders that
// act on the running channels at once and reach the store at Update.

#include "recorder/setup/setup_env.h"

#include <QDialog>

#include <array>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QSlider;

namespace camrates {
// Slider positions 1-5 and frames per second: display = 6 x position,
// recording = 3 x position; a position outside 1-5 gives 18 and 9.
int DisplayRateOf(int position);
int RecordRateOf(int position);
// Rate to position: rate / 6 (display) and rate x 2 / 6 (recording); 0 or
// less, or above 30, gives 3. A rate the CPU governor lowered below the
// first step (display below 6, recording below 3) is position 1, so an
// Update stores the slowest rate, not the middle one.
int DisplayPositionOf(int rate);
int RecordPositionOf(int rate);
}  // namespace camrates

class CBigVideoSizeDlg : public QDialog {
public:
    CBigVideoSizeDlg(const SetupEnv* env, QWidget* parent = nullptr);
    QCheckBox* Box(int camera) const { return boxes_[size_t(camera)]; }
    void OnBoxClicked(int camera);
    void OnOk();

private:
    const SetupEnv* env_;
    std::array<QCheckBox*, 16> boxes_{};
};

class CCameraRateDlg : public QDialog {
public:
    CCameraRateDlg(const SetupEnv* env, QWidget* parent = nullptr);
    QSlider* DisplaySlider(int camera) const { return display_[size_t(camera)]; }
    QSlider* RecordSlider(int camera) const { return record_[size_t(camera)]; }
    QCheckBox* DisplayAll() const { return displayAll_; }
    QCheckBox* RecordAll() const { return recordAll_; }
    QPushButton* UpdateButton() const { return update_; }
    // A slider moved to `position` (display or recording of a camera).
    void OnSliderMoved(bool displaySlider, int camera, int position);
    void OnUpdate();
    void OnRestore();
    void OnDefault();
    // The close prompt: Yes runs Update, No Restore.
    void OnClose();

    void reject() override;

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    void Apply(int camera);
    void ShowPositions();
    void SetChanged(bool on);

    const SetupEnv* env_;
    int count_ = 0;
    std::array<int, 16> openedDisplay_{}, openedRecord_{}, display_pos_{}, record_pos_{};
    std::array<QSlider*, 16> display_{}, record_{};
    std::array<QLineEdit*, 16> displayEdit_{}, recordEdit_{};
    QCheckBox* displayAll_ = nullptr;
    QCheckBox* recordAll_ = nullptr;
    QPushButton* update_ = nullptr;
    QPushButton* restore_ = nullptr;
    bool closing_ = false;
};
