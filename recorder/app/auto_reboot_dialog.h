#pragma once
// The countdown before the daily reboot: "Reboot after %d sec." counting
// down once a second from 10; it ends by itself at 0. Its button cancels
// the reboot (IDOK).

#include <QDialog>

class QLabel;
class QTimer;

class CAutoRebootDlg : public QDialog {
public:
    static constexpr int kSeconds = 10;
    explicit CAutoRebootDlg(QWidget* owner = nullptr);
    // IDOK (1): the operator cancelled the reboot; 0 when the count ran out.
    int DoModal();
    // One second of the countdown.
    void Tick();

private:
    void ShowCount();
    int count_ = kSeconds;
    QLabel* label_ = nullptr;
    QTimer* timer_ = nullptr;
};
