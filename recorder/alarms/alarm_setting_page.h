#pragma once
// FAlarmSetting: the setup page (page 7) on which the operator edits one
// alarm rule: name and enable, the conditions per camera and sensor, the
// actions (recording, relays, full screen, sound, call-out, e-mail) and the
// two delays. It edits the rule record of the alarm lists in memory; the
// setup's save-all writes the file. Changes stay in the page until Update.
//
// The page keeps no rule across a reload of the rules: it compares the
// list's generation before it touches its rule, and drops a rule that went.

#include "recorder/alarms/alarm_config.h"
#include "recorder/ui/setup_page.h"

#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

// "Untitled%02d.wav" in `folder`, counting from 1 in each program run; the
// alarm page and the telephone settings share the count.
std::string NextUntitledVoiceFile(const std::string& folder);

class FAlarmSetting : public QWidget, public ISetupPage {
public:
    static constexpr int kPage = 7;
    static constexpr int kMaxName = 16;
    static constexpr int kMaxDelay = 60;
    static constexpr int kSoundListSize = 10;
    // The sound list's place (the user's branch of the settings).
    static constexpr const char* kSoundListKey = "Software\\Quillon Systems\\Kestra\\SoundList";

    struct TapiLine {
        std::string name;
        bool dataModem = false;
        bool voice = false;
    };
    struct Routes {
        std::function<int()> cameraCount;
        std::function<std::string(int camera)> cameraName;
        // The telephone lines (count or a negative error; lines out).
        std::function<int(std::vector<TapiLine>*)> enumTapiLines;
        // The devices' dialogs for a rule index. The e-mail one tells whether
        // it ended with Cancel while its server, sender or recipient is empty.
        std::function<bool(int ruleIndex)> emailSettingCancelledIncomplete;
        std::function<void(int ruleIndex)> telephoneSetting;
        // The setup tree refreshes its alarm items.
        std::function<void()> refreshTree;
        // The open-file dialog from a start path; empty for a cancel.
        std::function<std::string(const std::string& start)> chooseSoundFile;
        // Starts the voice recorder on a file; false when it did not start.
        std::function<bool(const std::string& file)> startVoiceRecorder;
        // "Do you want to save the change?": true for Yes.
        std::function<bool()> askSave;
        // The model has no sensor and relay functions.
        bool noSensorsAndRelays = false;
    };

    FAlarmSetting(AlarmConfig* config, Routes routes, QWidget* parent = nullptr);
    ~FAlarmSetting() override;

    // The page protocol: 1038 / 3012 with a rule (AlarmRule*) or 0.
    long OnPageMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) override;

    void OnInitialUpdate();
    void Load();
    // False when the page refused (a delay out of range).
    bool OnUpdate();
    void OnRestore();
    void OnDefault();
    void OnRecordVoice();
    void OnBrowse();
    void OnEmailSetting();
    // A click on a list cell (list 1018, 1019, 1022 or 1020).
    void OnListClick(int list, int row, int column);

    // State for tests.
    AlarmRule* Rule();
    bool Modified() const;
    QTableWidget* List(int id) const;
    QLineEdit* NameEdit() const { return name_; }
    QLineEdit* RetrieveEdit() const { return retrieve_; }
    QLineEdit* ActivateEdit() const { return activate_; }
    QCheckBox* SoundBox() const { return sound_; }
    QCheckBox* CallOutBox() const { return callOut_; }
    QCheckBox* EmailBox() const { return email_; }
    QComboBox* SoundCombo() const { return soundCombo_; }
    QComboBox* LineCombo() const { return lineCombo_; }
    QComboBox* IntervalCombo() const { return interval_; }
    QComboBox* TimesCombo() const { return times_; }
    std::vector<std::string> SoundList() const { return soundList_; }
    static int TapiLineCount();
    QImage Render();

private:
    void Build();
    void FillLists();
    void SetLanguageTexts();
    void MarkModified();
    void SetModifiedButtons(bool on);
    void EnableSound(bool on);
    void EnableCallOut(bool on);
    void EnableEmail(bool on);
    void RefillSoundCombo();
    void PushSound(const std::string& path);
    void ReadSoundList();
    void WriteSoundList();

    AlarmConfig* config_;
    Routes routes_;
    AlarmRule* rule_ = nullptr;
    uint64_t ruleGeneration_ = 0;
    bool ready_ = false;
    bool initialised_ = false;
    std::vector<std::string> soundList_;

    QLabel* number_ = nullptr;
    QLineEdit* name_ = nullptr;
    QCheckBox* enable_ = nullptr;
    QTableWidget* cameras_ = nullptr;
    QTableWidget* sensors_ = nullptr;
    QTableWidget* records_ = nullptr;
    QTableWidget* relays_ = nullptr;
    QLineEdit* retrieve_ = nullptr;
    QLineEdit* activate_ = nullptr;
    QCheckBox* fullScreen_ = nullptr;
    QCheckBox* sound_ = nullptr;
    QComboBox* soundCombo_ = nullptr;
    QPushButton* browse_ = nullptr;
    QPushButton* recordVoice_ = nullptr;
    QCheckBox* callOut_ = nullptr;
    QComboBox* lineCombo_ = nullptr;
    QPushButton* telephone_ = nullptr;
    QCheckBox* email_ = nullptr;
    QPushButton* emailSetting_ = nullptr;
    QLabel* intervalLabel_ = nullptr;
    QComboBox* interval_ = nullptr;
    QLabel* intervalSec_ = nullptr;
    QLabel* timesLabel_ = nullptr;
    QComboBox* times_ = nullptr;
    QPushButton* update_ = nullptr;
    QPushButton* restore_ = nullptr;
    QPushButton* default_ = nullptr;
    std::vector<std::pair<QWidget*, const char*>> captions_;
};
