#pragma once
// The UPS watch of the recorder: CUpsInfo reads the poller's last snapshot
// (never a socket on the GUI thread), CUpsStatusDlg shows the charge while
// the mains are off, UpsService is the panel's IPanelUps.
//
// Settings (subkey `system`): `UPS_Support` (0) switches the watch on;
// `UPS_Source` chooses the status source ("" upsd on 127.0.0.1:3493, its
// first UPS; "nut:<host>[:<port>][/<ups>]"; "file:<path>").

#include "platform/ups/ups_status.h"
#include "recorder/ui/panel_host.h"

#include <QDialog>
#include <QPointer>

#include <memory>
#include <string>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

bool IsUpsSupportEnabled();

class CUpsInfo {
public:
    explicit CUpsInfo(const platform::ups::UpsPoller* poller = nullptr) : poller_(poller) {}
    virtual ~CUpsInfo() = default;
    int GetBatteryCapacity() const;  // percent, -1 unknown
    bool IsOnBattery() const;
    bool IsCommLost() const;
    // The last maker and model the UPS gave (kept when it cannot be read).
    std::string GetModel();
    std::string GetVendor();
    bool IsPresent() { return !GetModel().empty(); }

private:
    platform::ups::UpsSnapshot Snapshot() const;
    const platform::ups::UpsPoller* poller_;
    std::string model_, vendor_;
};

class CUpsStatusDlg : public QDialog {
public:
    static constexpr int kRefreshMs = 3000;  // timer 4097
    CUpsStatusDlg(const platform::ups::UpsPoller* poller, QWidget* parent);
    void Refresh();
    int Capacity() const { return capacity_; }
    std::string Message() const;
    QImage Render();

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    CUpsInfo info_;
    QProgressBar* progress_ = nullptr;
    QLabel* capacityText_ = nullptr;
    QLabel* message_ = nullptr;
    QPushButton* close_ = nullptr;
    QTimer* timer_ = nullptr;
    int capacity_ = -1;
};

class UpsService : public IPanelUps {
public:
    // The source comes from `UPS_Source`; tests give their own.
    explicit UpsService(QWidget* dialogParent, std::unique_ptr<platform::ups::IUpsStatusSource> source = nullptr,
                        std::chrono::milliseconds period = std::chrono::milliseconds(1000));
    ~UpsService() override;

    bool IsPresent() override;
    bool IsSupportEnabled() override { return IsUpsSupportEnabled(); }
    bool IsCommLost() override { return info_.IsCommLost(); }
    bool IsOnBattery() override { return info_.IsOnBattery(); }
    int GetBatteryCapacity() override { return info_.GetBatteryCapacity(); }
    bool IsStatusDialogVisible() override;
    void ShowStatusDialog() override;
    std::string Vendor() override { return info_.GetVendor(); }
    std::string Model() override { return info_.GetModel(); }

    CUpsInfo& Info() { return info_; }
    CUpsStatusDlg* StatusDialog() { return dialog_; }
    platform::ups::UpsPoller* Poller() { return poller_.get(); }

private:
    std::unique_ptr<platform::ups::UpsPoller> poller_;
    CUpsInfo info_;
    QPointer<CUpsStatusDlg> dialog_;
    bool waitedFirstRead_ = false;
};
