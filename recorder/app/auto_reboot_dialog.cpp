/*
 * Shows a modal countdown that a one-second timer drives through Tick, and answers IDOK for the
 * button or 0 when the count runs out.
 */
#include "recorder/app/auto_reboot_dialog.h"

#include "recorder/core/language_table.h"
#include "recorder/core/message_box.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

CAutoRebootDlg::CAutoRebootDlg(QWidget* owner) : QDialog(owner) {
    setWindowTitle(QString::fromStdString(GetLangText("AutoReboot", "AutoReboot", "AutoReboot")));
    label_ = new QLabel(this);
    auto* cancel = new QPushButton(QString::fromStdString(GetLangText(
                                       "AutoReboot", "IDOK", "Do you want to cancel the reboot process?")),
                                   this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label_);
    layout->addWidget(cancel);
    connect(cancel, &QPushButton::clicked, this, [this] { done(IDOK); });
    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, &CAutoRebootDlg::Tick);
    ShowCount();
}

void CAutoRebootDlg::ShowCount() { label_->setText(QString::asprintf("Reboot after %d sec.", count_)); }

void CAutoRebootDlg::Tick() {
    if (count_ > 0) --count_;
    ShowCount();
    if (count_ == 0) done(0);
}

int CAutoRebootDlg::DoModal() {
    // Without this a second run would start at the count where the last one ended.
    count_ = kSeconds;
    ShowCount();
    timer_->start(1000);
    int r = exec();
    timer_->stop();
    // Escape ends a QDialog with 0, so it counts like a finished countdown and not as a cancel.
    return r == IDOK ? IDOK : 0;
}
