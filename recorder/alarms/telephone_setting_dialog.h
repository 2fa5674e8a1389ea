#pragma once
// CTelephoneSettingDlg: the Telephone Setting dialog of one alarm rule. Up
// to five call-out entries (a pager number with its digits, or a phone
// number with its voice file) and the dialling type ("Dial next line if
// busy" or "Dial All"), kept in the settings under `Alarm%d`. Numbers and
// digits a line cannot dial are refused when an entry is added or updated.

#include <QDialog>

#include <functional>
#include <string>
#include <vector>

class QLineEdit;
class QPushButton;
class QRadioButton;
class QTreeWidget;

class CTelephoneSettingDlg : public QDialog {
public:
    static constexpr int kMaxEntries = 5;
    static constexpr int kMaxPath = 255;

    struct Entry {
        bool voice = true;
        std::string number;
        std::string content;
        bool operator==(const Entry&) const = default;
    };
    struct Routes {
        // The open-file dialog for a voice file; empty for a cancel.
        std::function<std::string(const std::string& start)> chooseWaveFile;
        // Starts the voice recorder on a file; false when it did not start.
        std::function<bool(const std::string& file)> startVoiceRecorder;
    };

    CTelephoneSettingDlg(int ruleIndex, Routes routes, QWidget* parent = nullptr);

    // Reads the rule's entries and type.
    static std::vector<Entry> LoadEntries(int ruleIndex, int* type);

    void SelectPager(bool pager);
    void SetPagerFields(const std::string& number, const std::string& digits);
    void SetPhoneFields(const std::string& number, const std::string& file);
    void SetDialAll(bool all);
    void OnListClick(int row);
    // False (with a message box) when refused.
    bool OnAdd();
    bool OnUpdate();
    void OnDelete();
    void OnWave();
    void OnRecordVoice();
    void OnOk();
    std::vector<Entry> Entries() const { return entries_; }
    QImage Render();

private:
    bool CheckFields(Entry* entry);
    void Refill();

    int rule_;
    Routes routes_;
    std::vector<Entry> entries_;
    QRadioButton* pager_;
    QRadioButton* phone_;
    QLineEdit* pagerNumber_;
    QLineEdit* message_;
    QLineEdit* phoneNumber_;
    QLineEdit* waveFile_;
    QPushButton* wave_;
    QPushButton* record_;
    QTreeWidget* list_;
    QRadioButton* busy_;
    QRadioButton* all_;
};
