#pragma once
// FCameraSetting: setup page 1. Edits one camera's display record (name,
// note, enabled, displayed), sets the picture values live on the capture
// channel (stored at Update as "B", "C", "S", "H"), shows a live preview,
// and assigns the camera to a PTZ port, model and id with its 16 preset
// positions in "ptz/ztmap.ini", with a PTZ pad that drives the camera.
// Without a PTZ manager the PTZ commands go nowhere and the group is
// disabled; the map file is still read and written.

#include "recorder/setup/setup_env.h"
#include "recorder/setup/setup_records.h"
#include "recorder/ui/setup_page.h"
#include "recorder/ui/skin_button.h"

#include <array>
#include <memory>
#include <string>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QSlider;
class VideoView;

// The page's PTZ pad: 16 skin buttons over the pad's background.
class PtzPad : public QWidget, public SkinButtonOwner {
public:
    PtzPad(const SetupEnv* env, std::function<void(uint32_t id, bool pressed)> command, QWidget* parent);
    ~PtzPad() override;
    bool Built() const { return built_; }
    void EnableButtons(bool on);
    CSkinButton* Button(uint32_t id);
    void SetSpeed(int speed);  // 0-3: that button checked and pressed
    QWidget* SkinWidget() override { return this; }
    void PostCommand(uint32_t id) override;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;

private:
    const SetupEnv* env_;
    std::function<void(uint32_t, bool)> command_;
    std::array<std::unique_ptr<CSkinButton>, 16> buttons_;
    bool built_ = false;
};

class FCameraSetting : public CSetupPage {
public:
    static constexpr int kPage = 1;
    FCameraSetting(SetupEnv* env, QWidget* parent = nullptr);
    ~FCameraSetting() override;

    void OnSync(intptr_t arg) override;
    bool OnUpdate() override;
    void OnRestore() override;
    void OnDefault() override;
    void OnMoved() override;
    void OnLeaving() override;

    void Load();
    void Save();
    // Slider i (0 brightness, 1 contrast, 2 hue, 3 saturation) moved.
    void OnSlider(int which, int value);
    void OnPtzCheck();
    void OnPtzSelection();
    void OnSaveAssignment();
    void OnPresetSelected();
    void OnSavePreset();
    void OnPtzCommand(uint32_t id, bool pressed);

    CameraDisplayItem* Record() const { return record_; }
    QLineEdit* NameEdit() const { return name_; }
    QSlider* Slider(int which) const { return sliders_[size_t(which)]; }
    VideoView* Preview() const { return preview_; }
    PtzPad* Pad() const { return pad_; }
    std::string PtzMapPath() const;

protected:
    void hideEvent(QHideEvent* e) override;

private:
    void Build();
    void ApplyLive(int which, int value);
    void ReadLive();
    void EnablePtz(bool on);
    void PlacePreview();
    // The committed COM port, model and id into the PTZ map.
    void WriteAssignment(int camera);

    SetupEnv* env_;
    CameraDisplayItem* record_ = nullptr;
    CameraDisplayItem copy_{0};
    std::array<int, 4> values_{50, 50, 50, 50};
    std::array<int, 4> copyValues_{50, 50, 50, 50};
    struct Ptz {
        int com = 0, model = 0, id = 0;
    } committed_, current_;
    bool ptzCamera_ = false;

    QLabel* number_ = nullptr;
    QLabel* card_ = nullptr;
    QLabel* port_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLineEdit* note_ = nullptr;
    QCheckBox* enable_ = nullptr;
    QCheckBox* display_ = nullptr;
    QWidget* frame_ = nullptr;
    VideoView* preview_ = nullptr;
    std::array<QSlider*, 4> sliders_{};
    std::array<QLineEdit*, 4> values_edits_{};
    QGroupBox* ptzGroup_ = nullptr;
    QCheckBox* ptzCheck_ = nullptr;
    QComboBox* com_ = nullptr;
    QComboBox* model_ = nullptr;
    QComboBox* ptzId_ = nullptr;
    QPushButton* saveAssign_ = nullptr;
    QComboBox* preset_ = nullptr;
    QLineEdit* presetName_ = nullptr;
    QComboBox* dwell_ = nullptr;
    QComboBox* speed_ = nullptr;
    QPushButton* savePreset_ = nullptr;
    PtzPad* pad_ = nullptr;
};
