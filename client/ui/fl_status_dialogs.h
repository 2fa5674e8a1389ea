#pragma once
// The Alarm Status, Relay Status and Sensor Status dialogs: the alarm
// rules, relay outputs and sensor inputs of each recorder of the user, as
// the recorders' control connections keep them from their list replies
// (commands 10, 13, 12), and for alarms and relays the way to change them
// (commands 11 and 14 on OK).
// The rules (copies, Cancel, Durations) are StatusEdits'; a refused
// Duration is reported with a message.

#include "client/ui/fl_dialogs.h"
#include "client/ui/status_edits.h"

#include <QDialog>

#include <string>

class QListWidget;
class QPushButton;
class SkinLibrary;

namespace fl {

class CControlSocket;
class CEzListCtrl;

// The panel's command of each dialog: 2016 sensors, 2017 relays, 2018 alarms.
inline constexpr int kSensorStatusCommand = 2016;
inline constexpr int kRelayStatusCommand = 2017;
inline constexpr int kAlarmStatusCommand = 2018;

// The image of a status cell: 0 the green tick (enabled, on), 1 the red
// barred circle (disabled, off), from the skin's bitmap "142".
inline constexpr const char* kStatusImagesBitmap = "142";
inline constexpr int kStatusImageSize = 16;

// The dialog the three share; `kind` picks the list, the columns and the texts.
class CStatusDlg : public QDialog {
public:
    CStatusDlg(StatusKind kind, DialogContext& context, const SkinLibrary* skin, QWidget* parent = nullptr);
    ~CStatusDlg() override;

    void OnInitDialog();
    // A click on recorder entry `index` of the recorder list.
    void OnRecorderClick(int index);
    // The item list enabled exactly when a recorder is selected.
    void UpdateControls();
    // Text callback of the item list.
    std::string GetCellText(int row, int columnId) const;
    // Click callback: a status cell flips the row's state (alarms, relays).
    int OnCellClick(int row, int column);
    // End of an edit: 1 accepted (Duration of a relay row), 0 refused.
    int OnCellEdited(int row, int columnId, const std::string& text);
    void OnOK();

    StatusEdits& Edits() { return edits_; }
    QListWidget* RecorderList() const { return recorders_; }
    CEzListCtrl* ItemList() const { return items_; }
    QPushButton* CancelButton() const { return cancel_; }

private:
    const char* Section() const;

    DialogContext& context_;
    const SkinLibrary* skin_;
    StatusEdits edits_;
    QListWidget* recorders_ = nullptr;
    CEzListCtrl* items_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

// The three dialogs under the names their callers know them by.
class CAlarmStatusDlg : public CStatusDlg {
public:
    CAlarmStatusDlg(DialogContext& context, const SkinLibrary* skin, QWidget* parent = nullptr)
        : CStatusDlg(StatusKind::Alarms, context, skin, parent) {}
    void OnUpdateAlarmList() { UpdateControls(); }
    std::string GetAlarmCellText(int row, int columnId) const { return GetCellText(row, columnId); }
    int OnAlarmCellClick(int row, int column) { return OnCellClick(row, column); }
};

class CRelayStatusDlg : public CStatusDlg {
public:
    CRelayStatusDlg(DialogContext& context, const SkinLibrary* skin, QWidget* parent = nullptr)
        : CStatusDlg(StatusKind::Relays, context, skin, parent) {}
    void OnUpdateRelayList() { UpdateControls(); }
    std::string GetRelayCellText(int row, int columnId) const { return GetCellText(row, columnId); }
    int OnRelayCellClick(int row, int column) { return OnCellClick(row, column); }
    int OnRelayCellEdited(int row, int columnId, const std::string& text) {
        return OnCellEdited(row, columnId, text);
    }
};

class CSensorStatusDlg : public CStatusDlg {
public:
    CSensorStatusDlg(DialogContext& context, const SkinLibrary* skin, QWidget* parent = nullptr)
        : CStatusDlg(StatusKind::Sensors, context, skin, parent) {}
    void OnUpdateSensorList() { UpdateControls(); }
    std::string GetSensorCellText(int row, int columnId) const { return GetCellText(row, columnId); }
};

// The dialog of the panel's command (2016, 2017, 2018), run modally;
// other commands do nothing.
void RunStatusDialog(QWidget* owner, DialogContext& context, const SkinLibrary* skin, int command);

}  // namespace fl
