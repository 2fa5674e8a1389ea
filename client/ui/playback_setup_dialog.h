#pragma once
// CPlaybackSetupDlg ("Playback Setup"): what to download from the recorders
// for playback: a start date and time, a length in minutes (at most 60) and
// the display slots. OK downloads unless the same request was downloaded
// last time; Exit leaves downloaded playback and clears the stored request.

#include "client/core/download_folders.h"
#include "client/core/users.h"

#include <QDialog>

#include <array>
#include <ctime>
#include <functional>
#include <vector>

class QCheckBox;
class QDateEdit;
class QLineEdit;
class QPushButton;
class QTimeEdit;

namespace fl {

inline constexpr int kExitButtonId = 1504;
inline constexpr int kDisplayModeLive = 1;

// What the dialog drives; each hook may be empty.
struct PlaybackSetupLinks {
    std::function<void(std::time_t begin, std::time_t end, uint32_t channels)> fetchRemoteRecording;
    std::function<void()> playerClose;
    std::function<void()> browserRefresh;
    std::function<void()> browserResetAndHide;
    // The control panel: slot status (3: recorder not connected), display
    // mode, and Exit's mode 1 with command 2012.
    std::function<int(int slot)> slotStatus;
    std::function<int()> displayMode;
    std::function<void()> backToLive;
    std::function<std::time_t()> now;  // the clock (tests)
};

class CPlaybackSetupDlg : public QDialog {
public:
    CPlaybackSetupDlg(const std::vector<CCameraSetup>& setups, PlaybackSetupLinks links, QWidget* parent = nullptr);

    void OnInitDialog();
    void OnOK();
    void OnExit();
    void OnLengthChange();
    uint32_t GetCheckedChannels() const;

    QDateEdit* DateEdit() const { return date_; }
    QTimeEdit* TimeEdit() const { return time_; }
    QLineEdit* LengthEdit() const { return length_; }
    QCheckBox* Channel(int slot) const { return boxes_[size_t(slot)]; }
    QPushButton* ExitButton() const { return exit_; }
    std::time_t Begin() const { return request_.begin; }
    int Length() const { return request_.length; }

private:
    void SetDialogTexts();
    bool UpdateFields();

    const std::vector<CCameraSetup>& setups_;
    PlaybackSetupLinks links_;
    PlaybackRequestSetting request_;
    QDateEdit* date_;
    QTimeEdit* time_;
    QLineEdit* length_;
    std::array<QCheckBox*, kSlotCount> boxes_{};
    QPushButton* ok_;
    QPushButton* exit_;
    QPushButton* cancel_;
    QWidget* channelGroup_;
    QWidget* timeGroup_;
    QWidget* startLabel_;
    QWidget* lengthLabel_;
    QWidget* minuteLabel_;
};

}  // namespace fl
