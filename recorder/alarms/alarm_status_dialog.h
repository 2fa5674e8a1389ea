#pragma once
// "Alarm Status Monitoring": the running log of triggered and cleared
// alarms, the sensor and camera lists with their state images, Reset (the
// operator acknowledges the latest alarm after logging in) and Save (the
// log to a text file). Modeless; the operator view's command 2003 shows or
// hides it; the alarm scan feeds it. GUI thread only.

#include <QDialog>
#include <QImage>

#include <functional>
#include <string>
#include <vector>

class QListWidget;
class QTableWidget;
class QPushButton;
class AlarmEngine;
class AlarmRule;
class SkinLibrary;

class CAlarmStatusDlg : public QDialog {
public:
    static constexpr int kMaxLines = 400;
    static constexpr int kLinesKept = 50;

    struct Routes {
        // The log-in prompt with the user ID preset; true with the ID typed.
        std::function<bool(const std::string& presetUser, std::string* typedUser)> login;
        // An alarm line to every connected remote client (the network fills it).
        std::function<void(const std::string& text)> notifyClients;
        // The control panel's message line (text, source window, level).
        std::function<void(const std::string& text, QWidget* source, int level)> panelMessage;
        // The save dialog; empty for a cancel.
        std::function<std::string()> chooseSaveFile;
        // Camera names by channel (registry or channel), and their count.
        std::function<int()> cameraCount;
        std::function<std::string(int camera)> cameraName;
    };

    CAlarmStatusDlg(AlarmEngine* engine, const SkinLibrary* skin, QWidget* parent);
    ~CAlarmStatusDlg() override;
    void SetRoutes(Routes routes) { routes_ = std::move(routes); }

    void OnInitDialog();
    void FillLists();
    void RefreshStateImages();
    // A line for a matching rule at list position `position`.
    void AddAlarmLine(int position, const AlarmRule& rule);
    void OnReset();
    void OnSave();
    void SetLanguageTexts();

    // State for tests and the panel.
    std::vector<std::string> Lines() const;
    int CurrentRule() const { return current_; }
    // Image index shown in a row (-1: none).
    int SensorImage(int row) const;
    int CameraImage(int row) const;
    QImage Render();

    // "<%2d/%2d/%2d %02d:%02d:%02d>" of the shared clock.
    static std::string TimeStamp();

private:
    void AppendLine(const std::string& text);
    void SetRowImage(QTableWidget* list, int row, int image);

    AlarmEngine* engine_;
    Routes routes_;
    // The rule of the latest line, by list position with its name: a reload
    // never leaves the dialog holding a freed rule.
    int current_ = -1;
    std::string currentName_;
    QListWidget* log_ = nullptr;
    QTableWidget* sensors_ = nullptr;
    QTableWidget* cameras_ = nullptr;
    QPushButton* map_ = nullptr;
    QPushButton* close_ = nullptr;
    QPushButton* reset_ = nullptr;
    QPushButton* save_ = nullptr;
    QImage images_[3];
};
