#pragma once
// FRecordSetting: setup page 3. Edits one camera's recording record (a copy
// of the tree's, written back at Update; the tree writes the store when
// setup closes): motion sensitivity with its test lamp, beep on motion,
// record mode with pre- and post-recording, time stamp and its colour,
// compression, and the motion mask and privacy shield drawn on the live
// preview. Sensitivity, beep, mask and shield enables, mask colour and the
// mask and shield contents act on the camera at once; the page keeps
// ".bmp" copies of the two bitmap files as the restore point.

#include "recorder/setup/setup_env.h"
#include "recorder/setup/setup_records.h"
#include "recorder/ui/setup_page.h"
#include "recorder/views/video_view.h"

#include <QPushButton>

#include <string>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSlider;
class QSpinBox;
class VideoChannel;

class SkinLibrary;
// The test lamp's image (616 triggered, 617 armed, 618 idle) from the
// skin's "TEST_LAMPS"; a null icon without it.
QIcon TestLampIcon(const SkinLibrary* skin, int lamp);

// The caption colour button: the colour inside a 3D frame.
class CColorButton : public QPushButton {
public:
    explicit CColorButton(QWidget* parent = nullptr);
    void SetColor(uint32_t colorref);
    uint32_t Color() const { return color_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    uint32_t color_ = 0xFFFFFF;  // COLORREF: 0x00BBGGRR
};

// The page's preview holder: forwards the preview's notices.
class RecordPreview : public QWidget, public IViewOwner {
public:
    explicit RecordPreview(QWidget* parent);
    VideoView* View() const { return view_; }
    std::function<void(bool motion)> onMotion;
    std::function<void()> onDragged;
    void OnViewMotion(VideoView*, bool motion) override {
        if (onMotion) onMotion(motion);
    }
    void OnViewMaskDragged(VideoView*) override {
        if (onDragged) onDragged();
    }

private:
    VideoView* view_;
};

class FRecordSetting : public CSetupPage {
public:
    static constexpr int kPage = 3;
    // Lamp images: 616 triggered, 617 armed, 618 idle.
    enum Lamp { kTriggered = 616, kArmed = 617, kIdle = 618 };

    FRecordSetting(SetupEnv* env, QWidget* parent = nullptr);
    ~FRecordSetting() override;

    void OnSync(intptr_t arg) override;
    bool OnUpdate() override;
    void OnRestore() override;
    void OnDefault() override;
    void OnLeaving() override;
    void OnMoved() override;

    void Load(bool backups);
    void OnMaskCheck();
    void OnShieldCheck();
    void OnClear();
    void OnInvert();
    void OnMaskColour(int index);
    void OnTest();
    void OnMotion(bool motion);
    void OnPickColour();
    void UpdateMaskControls();

    CameraRecordItem* Record() const { return record_; }
    VideoView* Preview() const { return preview_->View(); }
    int LampShown() const { return lamp_; }
    // Files of the camera (program folder, camera index + 1).
    std::string MaskFile() const;
    std::string ShieldFile() const;
    // The colour chooser; tests answer instead (false: cancelled).
    std::function<bool(uint32_t current, uint32_t* chosen)> chooseColour;

protected:
    void hideEvent(QHideEvent* e) override;

private:
    void Build();
    void PushToControls();
    void ShowLamp(Lamp lamp);
    void EnablePrePost(bool on);
    void DeleteBackups();
    void MakeBackups();
    VideoChannel* Channel() const;

    SetupEnv* env_;
    CameraRecordItem* record_ = nullptr;
    CameraRecordItem copy_{0};
    bool test_ = false;
    int lamp_ = kIdle;
    bool drawSet_ = true;

    QLabel* number_ = nullptr;
    QLineEdit* name_ = nullptr;
    QSlider* sensitivity_ = nullptr;
    QSpinBox* sensitivityEdit_ = nullptr;
    QPushButton* testButton_ = nullptr;
    QCheckBox* beep_ = nullptr;
    QCheckBox* timeStamp_ = nullptr;
    CColorButton* colour_ = nullptr;
    QRadioButton* always_ = nullptr;
    QRadioButton* motion_ = nullptr;
    QRadioButton* never_ = nullptr;
    QSpinBox* pre_ = nullptr;
    QSpinBox* post_ = nullptr;
    QRadioButton* fast_ = nullptr;
    QRadioButton* high_ = nullptr;
    QSlider* quality_ = nullptr;
    QSpinBox* qualityEdit_ = nullptr;
    QComboBox* codec_ = nullptr;
    RecordPreview* preview_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* cut_ = nullptr;
    QPushButton* invert_ = nullptr;
    QPushButton* clear_ = nullptr;
    QCheckBox* showMask_ = nullptr;
    QCheckBox* useMask_ = nullptr;
    QCheckBox* useShield_ = nullptr;
    QRadioButton* editMask_ = nullptr;
    QRadioButton* editShield_ = nullptr;
    QRadioButton* red_ = nullptr;
    QRadioButton* green_ = nullptr;
    QRadioButton* blue_ = nullptr;
};
