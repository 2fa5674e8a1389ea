#pragma once
// The operator view's monitoring dialogs: the network status monitor (the
// servers' states and their traffic with peers), the recording status
// monitor (free space per recording drive, recycling by the watchdog) and
// the version box. The two monitors are modeless and kept by their owner;
// their lines accumulate while they exist, shown or not. GUI thread only.

#include "recorder/net/remote_server.h"

#include <QDialog>

#include <functional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTreeWidget;

// "<yy/mm/dd hh:mm:ss>" of the shared clock.
std::string StatusStamp();

// Appends every line of the list to `file` (created when missing, never
// truncated), with the saved-list line first. False when the file cannot be
// opened (the list keeps its lines then).
bool AppendListToFile(const std::string& file, QListWidget* list);

class CNetworkStatusDlg : public QDialog, public INetworkStatusSink {
public:
    static constexpr int kMaxLines = 400;
    static constexpr int kDropLines = 351;
    // text, level: the control panel's message line.
    using PanelMessage = std::function<void(const std::string& text, int level)>;

    explicit CNetworkStatusDlg(PanelMessage panel, QWidget* parent = nullptr);

    // kind 1 "WebCam", 2 "Farlook", 3 "MultiCast"; negative: it closed.
    void AddServerState(int kind) override;
    // `received`: the text came from the peer ("<<"), else it was sent (">>").
    void AddTraffic(int kind, const std::string& peer, const std::string& text, bool received) override;

    void OnClear();
    // Save List: `chooseFile` gives the file ("" cancelled).
    void OnSaveList();
    void SetFileChooser(std::function<std::string()> f) { chooseFile_ = std::move(f); }
    std::function<void()> onHidden;  // repaints the panel

    QListWidget* List() const { return list_; }
    std::string ServerText() const;
    std::string DirectionText() const;
    std::string PeerText() const;
    std::string LineText() const;
    static const char* KindName(int kind);

protected:
    void hideEvent(QHideEvent* e) override;

private:
    void AddLine(const std::string& text);
    PanelMessage panel_;
    std::function<std::string()> chooseFile_;
    QListWidget* list_ = nullptr;
    QLineEdit* server_ = nullptr;
    QLineEdit* direction_ = nullptr;
    QLineEdit* peer_ = nullptr;
    QLineEdit* text_ = nullptr;
};

// One recording drive as the dialog shows it.
struct DriveSpace {
    std::string name;       // the save path
    int figure = 0;         // whole GB or MB
    int thousandths = 0;
    bool unitGb = false;
    uint32_t freeMb = 0;
};

// The grade image of a drive: 0 counted in GB; in MB 1 above 800, 2 above
// 500, 3 above 300, 4 above 100, 5 at 100 or less.
int DriveGrade(const DriveSpace& d);
// "%d.%03d%c".
std::string SpaceText(int figure, int thousandths, bool unitGb);
// The total line: text ("1.000G") and level (0 normal, 1 alarm, 2 error).
struct TotalSpace {
    std::string text;
    int level = 0;
    double hours = 0;  // a 60 MB hour
};
TotalSpace TotalFreeSpace(uint32_t totalMb);

class CRecordStatusDlg : public QDialog {
public:
    static constexpr const char* kWatchdogClass = "BrennicWatchDogV3.0.0.0";
    static constexpr uint32_t kWatchdogMessage = 1039;  // WM_USER + 15
    static constexpr uintptr_t kRecycle = 1258;

    struct Routes {
        std::function<std::vector<DriveSpace>()> drives;
        // The control panel's status line (text, level).
        std::function<void(const std::string&, int)> panelStatus;
        std::function<int()> userLevel;
        std::function<std::string()> chooseFile;
        // Posts to the top window of a class; false when there is none.
        std::function<bool(const std::string&, uint32_t, uintptr_t, intptr_t)> postToClass;
    };
    explicit CRecordStatusDlg(Routes routes, QWidget* parent = nullptr);

    void FillDriveList();
    void UpdateDiskSpace();
    void UpdateRecycleButton();
    void OnRecycle();
    void OnSave();
    void AddEvent(const std::string& text);

    QTreeWidget* DriveList() const { return drives_; }
    QListWidget* EventList() const { return events_; }
    std::string StatusText() const;
    QPushButton* RecycleButton() const { return recycle_; }
    // The grade pictures of the drive list (six 12-pixel images).
    static const std::vector<QPixmap>& GradeImages();

private:
    Routes routes_;
    std::vector<DriveSpace> shown_;
    QListWidget* events_ = nullptr;
    QTreeWidget* drives_ = nullptr;
    QLineEdit* status_ = nullptr;
    QPushButton* recycle_ = nullptr;
};

class CVersionDlg : public QDialog {
public:
    CVersionDlg(const std::string& productName, QWidget* parent = nullptr);
    std::string Text(int id) const;

private:
    QLabel* label(int id) const;
};
