#pragma once
// CCameraSetupDlg (template 664, section "IDD_CameraSetup"): the 16 display
// positions of the logged-in user, each a label, one of the user's
// recorders, one camera of it and the display and record choices. OK
// writes the camera setups, re-aims the display slots, asks every
// recorder for its new camera set, relabels the panel's tile tooltips and
// saves users.dat; Cancel writes nothing.

#include "client/ui/fl_dialogs.h"

#include <QDialog>

#include <array>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

namespace fl {

class CCameraSetupDlg : public QDialog {
public:
    static constexpr size_t kMaxNameChars = 255;

    CCameraSetupDlg(DialogContext& context, QWidget* parent = nullptr);

    void OnInitDialog();
    void OnOK();
    void OnNameSetFocus(int row);
    void OnNameKillFocus(int row);
    void OnServerChanged(int row);
    // Bit `camera` of the recorder's PTZ mask when both lie in 0..16 and the
    // recorder exists, else 0.
    uint32_t IsPtzCamera(uint16_t serverIndex, uint16_t camera) const;

    // Row controls (0..15), for the tests.
    QLineEdit* NameEdit(int row) const { return rows_[size_t(row)].edit; }
    QLabel* NameLabel(int row) const { return rows_[size_t(row)].label; }
    QComboBox* ServerCombo(int row) const { return rows_[size_t(row)].server; }
    QComboBox* CameraCombo(int row) const { return rows_[size_t(row)].camera; }
    QCheckBox* DisplayBox(int row) const { return rows_[size_t(row)].display; }
    QCheckBox* RecordBox(int row) const { return rows_[size_t(row)].record; }

protected:
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    struct Row {
        QLineEdit* edit = nullptr;
        QLabel* label = nullptr;
        QComboBox* server = nullptr;
        QComboBox* camera = nullptr;
        QCheckBox* display = nullptr;
        QCheckBox* record = nullptr;
        QString labelText, editText;
    };
    // The permitted cameras of recorder s into the combo (position as data).
    void FillCameras(QComboBox* combo, int server) const;
    const CControlSocket* Control(int server) const;

    DialogContext& context_;
    std::array<Row, kSlotCount> rows_;
};

}  // namespace fl
