#pragma once
// FAudioSetting: setup page 2. The sound recording's settings in the
// store's "Audio": enabled, trigger sensitivity (shown in percent, stored
// on the recorder's 0-128 level scale), clip length, clip folder and
// format, written at Update; and a 50 ms level meter that runs the audio
// recorder while Test is on. Without an audio recorder, or without a
// wave-in device for the format, the page is read-only.

#include "recorder/setup/setup_env.h"
#include "recorder/ui/setup_page.h"

#include <QTimer>

#include <string>

class QCheckBox;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSlider;
class QSpinBox;

namespace audioscale {
// Stored 0-128 value to percent and back: p = (v x 100 + 63) / 128,
// v = (p x 128 + 49) / 100; 16 shows as 12 %, 12 % stores 15.
int PercentOf(int stored);
int StoredOf(int percent);
// The recorder's threshold after a load or an Update, and at the meter's start.
int ThresholdOf(int percent);
int MeterThresholdOf(int percent);
}  // namespace audioscale

class FAudioSetting : public CSetupPage {
public:
    static constexpr int kPage = 2;
    static constexpr int kMeterMs = 50;
    FAudioSetting(SetupEnv* env, QWidget* parent = nullptr);
    ~FAudioSetting() override;

    void OnSync(intptr_t arg) override;
    bool OnUpdate() override;
    void OnRestore() override;
    void OnDefault() override;
    void OnLeaving() override;

    void Load();
    void OnTest();
    void OnMeterTick();
    void StopMeter();
    bool ReadOnly() const { return readOnly_; }
    bool MeterRunning() const { return test_; }
    int Percent() const;
    QSlider* SensitivitySlider() const { return slider_; }
    QSpinBox* SensitivityEdit() const { return edit_; }
    QSpinBox* LengthEdit() const { return length_; }
    QCheckBox* EnableBox() const { return enable_; }
    QProgressBar* Meter() const { return meter_; }

private:
    void Build();
    void ShowLamp(int lamp);
    IPanelAudio* Audio() const;

    SetupEnv* env_;
    bool readOnly_ = false;
    bool test_ = false;
    int level_ = 0;
    std::string folder_;
    std::string format_;
    QTimer meterTimer_;
    QCheckBox* enable_ = nullptr;
    QProgressBar* meter_ = nullptr;
    QLineEdit* levelText_ = nullptr;
    QSlider* slider_ = nullptr;
    QSpinBox* edit_ = nullptr;
    QPushButton* test_button_ = nullptr;
    QSpinBox* length_ = nullptr;
    QLineEdit* path_ = nullptr;
    QLineEdit* formatText_ = nullptr;
};
