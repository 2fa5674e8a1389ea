/*
 * Turns the poller's snapshots into the UPS state for the panel and for a small status window.
 * UpsService picks a source, starts a poller on it and passes the poller's raw pointer to two
 * CUpsInfo objects, its own and the window's. With no source there is no poller, and queries
 * answer from a default snapshot. The window refreshes by timer while shown and must be gone
 * before the poller is destroyed.
 */
#include "recorder/alarms/ups_monitor.h"

#include "recorder/core/history_log.h"
#include "recorder/core/language_table.h"
#include "recorder/core/reg_values.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {
constexpr int kLangUpsMessage1 = 179;  // IDS_UPSMessage1: on utility power
constexpr int kLangUpsMessage2 = 180;  // IDS_UPSMessage2: on battery
}  // namespace

bool IsUpsSupportEnabled() { return RegInt("system", "UPS_Support", 0) != 0; }

platform::ups::UpsSnapshot CUpsInfo::Snapshot() const {
    return poller_ ? poller_->snapshot() : platform::ups::UpsSnapshot{};
}

int CUpsInfo::GetBatteryCapacity() const { return Snapshot().batteryCharge; }
bool CUpsInfo::IsOnBattery() const {
    // One snapshot serves both flags, so they belong to the same read. A lost link counts as not
    // on battery.
    const auto s = Snapshot();
    return !s.commLost && s.onBattery;
}
bool CUpsInfo::IsCommLost() const { return Snapshot().commLost; }

std::string CUpsInfo::GetModel() {
    const auto s = Snapshot();
    // An empty or unreadable answer leaves the old name in place, so IsPresent() stays true once a
    // model has been seen.
    if (!s.commLost && !s.model.empty()) model_ = s.model;
    return model_;
}

std::string CUpsInfo::GetVendor() {
    const auto s = Snapshot();
    if (!s.commLost && !s.vendor.empty()) vendor_ = s.vendor;
    return vendor_;
}

// ---- the status window ----------------------------------------------------------------------

CUpsStatusDlg::CUpsStatusDlg(const platform::ups::UpsPoller* poller, QWidget* parent)
    : QDialog(parent), info_(poller) {
    setObjectName("IDD_UPSStatus");
    setWindowTitle("UPS Status");
    setModal(false);
    progress_ = new QProgressBar(this);
    progress_->setRange(0, 100);
    progress_->setTextVisible(false);
    capacityText_ = new QLabel("100%", this);
    message_ = new QLabel("Message", this);
    message_->setWordWrap(true);
    close_ = new QPushButton("Close", this);
    connect(close_, &QPushButton::clicked, this, [this] { hide(); });
    auto* l = new QVBoxLayout(this);
    l->addWidget(message_);
    l->addWidget(progress_);
    l->addWidget(capacityText_);
    l->addWidget(close_);
    resize(300, 140);
    timer_ = new QTimer(this);
    timer_->setInterval(kRefreshMs);
    connect(timer_, &QTimer::timeout, this, [this] { Refresh(); });
    Refresh();
}

void CUpsStatusDlg::Refresh() {
    message_->setText(QString::fromStdString(GetLangString(info_.IsOnBattery() ? kLangUpsMessage2 : kLangUpsMessage1)));
    capacity_ = info_.GetBatteryCapacity();
    // QProgressBar ignores values outside its range, so an unknown charge of -1 is drawn as 0
    // while capacity_ keeps -1.
    progress_->setValue(std::clamp(capacity_, 0, 100));
    capacityText_->setText(QString("%1%").arg(capacity_));
}

std::string CUpsStatusDlg::Message() const { return message_->text().toStdString(); }

void CUpsStatusDlg::showEvent(QShowEvent* e) {
    // Refreshes at once, since the timer's first tick comes 3 seconds later.
    Refresh();
    timer_->start();
    QDialog::showEvent(e);
}

void CUpsStatusDlg::hideEvent(QHideEvent* e) {
    timer_->stop();
    QDialog::hideEvent(e);
}

QImage CUpsStatusDlg::Render() { return grab().toImage(); }

// ---- the panel's UPS ----------------------------------------------------------------------

UpsService::UpsService(QWidget* dialogParent, std::unique_ptr<platform::ups::IUpsStatusSource> source,
                       std::chrono::milliseconds period) {
    // A source passed in is used even when UPS support is off in the settings.
    if (!source && IsUpsSupportEnabled()) {
        const std::string setting = RegString("system", "UPS_Source", "");
        source = platform::ups::makeUpsSource(setting);
        if (!source) LogHistory("UPS source \"%s\" is not understood; the UPS is not watched", setting.c_str());
    }
    if (source) {
        poller_ = std::make_unique<platform::ups::UpsPoller>(std::move(source), period);
        poller_->Start();
    }
    info_ = CUpsInfo(poller_.get());
    dialog_ = new CUpsStatusDlg(poller_.get(), dialogParent);
    dialog_->hide();
}

UpsService::~UpsService() {
    // The window goes first because it reads through the poller. The QPointer is null if the
    // parent has already deleted it.
    if (dialog_) delete dialog_.data();
    if (poller_) poller_->Stop();
}

bool UpsService::IsPresent() {
    // The panel asks once at its start: the first read is worth a short wait.
    if (poller_ && !waitedFirstRead_) {
        // Set before the wait, so later calls do not block again even if no read arrived.
        waitedFirstRead_ = true;
        poller_->waitReads(1, platform::ups::kNutTimeout * 2);
    }
    return info_.IsPresent();
}

bool UpsService::IsStatusDialogVisible() { return dialog_ && dialog_->isVisible(); }

void UpsService::ShowStatusDialog() {
    if (!dialog_) return;
    // Centres on the parent: one at (100, 100) sized 800 by 600 has its centre at (499, 399), a
    // 300 by 140 window at (149, 69), so it moves to (350, 330).
    if (QWidget* p = dialog_->parentWidget()) dialog_->move(p->geometry().center() - dialog_->rect().center());
    dialog_->show();
    dialog_->raise();
}
