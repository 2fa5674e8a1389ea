#pragma once
// The sensor input page (4) and the relay output page (5): number, card and
// position of one I/O point, its name, comment and enable flag, and a live
// test through the capture device (the sensor page polls the input every
// 500 ms and paints the lamp, the relay page switches the relay). They edit
// the records of the alarm lists in memory; the setup's save-all writes
// the alarm file.
//
// A page uses its record only while its alarm list has not been emptied
// since the record came: a rebuilt list leaves the page without one.

#include "recorder/alarms/alarm_config.h"
#include "recorder/ui/setup_page.h"

#include <QColor>
#include <QRect>

class CCaptureDevice;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

// The page shared by both: what differs is the record kind and the test.
class FIoPointSetting : public CSetupPage {
public:
    static constexpr int kMaxName = 16;
    enum Lamp { kOffline, kOn, kOff };

    // `device`: the capture device of the test (null: the recorder's one).
    FIoPointSetting(int page, AlarmConfig* config, CCaptureDevice* device, QWidget* parent);

    void OnSync(intptr_t arg) override;
    bool OnUpdate() override;
    void OnRestore() override;
    virtual void OnTest() = 0;

    Lamp LampState() const { return lamp_; }
    QRect LampRect() const;
    QLineEdit* NameEdit() const { return name_; }
    QLineEdit* CommentEdit() const { return comment_; }
    QCheckBox* EnableBox() const { return enable_; }
    QPushButton* TestButton() const { return test_; }
    std::string NumberText(int id) const;

protected:
    void Build(const char* numberLabel, const char* numberKey, int numberLabelId, int commentMax);
    void SetLamp(Lamp l);
    // The record while its list has not been emptied since it came.
    CConfigItem* Record() const;
    uint64_t ListGeneration() const;
    CCaptureDevice* Device() const;
    virtual void Load() = 0;
    virtual void Store() = 0;
    void ShowFields(int index, int card, int position, const std::string& name, const std::string& note, int enabled);

    AlarmConfig* config_;
    CCaptureDevice* device_;
    CConfigItem* record_ = nullptr;
    uint64_t generation_ = 0;  // of the record's list when it came
    Lamp lamp_ = kOffline;
    QLabel* number_ = nullptr;
    QLabel* card_ = nullptr;
    QLabel* position_ = nullptr;
    QWidget* lampArea_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLineEdit* comment_ = nullptr;
    QCheckBox* enable_ = nullptr;
    QPushButton* test_ = nullptr;
};

class FInputSetting : public FIoPointSetting {
public:
    static constexpr int kPage = kKindSensor;
    static constexpr int kMaxComment = 15;
    static constexpr int kPollMs = 500;
    FInputSetting(AlarmConfig* config, CCaptureDevice* device = nullptr, QWidget* parent = nullptr);
    ~FInputSetting() override;

    bool OnUpdate() override;
    void OnTest() override;
    // One tick of the test: reads the input and paints the lamp.
    void Poll();
    bool Testing() const;
    void StopTest();

private:
    void Load() override;
    void Store() override;
    QTimer* poll_ = nullptr;
};

class FOutputSetting : public FIoPointSetting {
public:
    static constexpr int kPage = kKindRelay;
    static constexpr int kMaxComment = 16;
    FOutputSetting(AlarmConfig* config, CCaptureDevice* device = nullptr, QWidget* parent = nullptr);

    void OnTest() override;
    bool RelayState() const { return relayOn_; }

private:
    void Load() override;
    void Store() override;
    bool relayOn_ = false;
};
