/*
 * Asks for a start time, a length in minutes and a set of channels, and turns them into a playback
 * request. The constructor builds the widgets and ends in OnInitDialog, so the dialog is ready to
 * show as soon as it exists. The values travel in request_: OnInitDialog fills the fields from it,
 * OnOK reads them back and either accepts what is already downloaded or fetches anew through the
 * links. OnExit drops the downloads and returns to live view, while Cancel just closes the dialog.
 */
#include "client/ui/playback_setup_dialog.h"

#include "client/core/language_table.h"
#include "platform/msgbox/message_box.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QDateTime>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace fl {

namespace {
constexpr const char* kSection = "IDD_PlaybackSetup";

QString Text(const char* key, const QString& fallback) {
    return QString::fromStdString(GetDialogText(kSection, key, fallback.toStdString()));
}
}  // namespace

CPlaybackSetupDlg::CPlaybackSetupDlg(const std::vector<CCameraSetup>& setups, PlaybackSetupLinks links,
                                     QWidget* parent)
    : QDialog(parent), setups_(setups), links_(std::move(links)) {
    // Gives now a default because it is called without a test; the other links are checked before
    // each use.
    if (!links_.now) links_.now = [] { return std::time(nullptr); };
    setWindowTitle("Playback Setup");
    auto* top = new QVBoxLayout(this);
    auto* timeBox = new QGroupBox("Time");
    timeGroup_ = timeBox;
    auto* tl = new QGridLayout(timeBox);
    // The widgets are created without a parent; adding them to a group box's layout gives them
    // one, so Qt deletes them with the dialog.
    auto* start = new QLabel("Start");
    startLabel_ = start;
    date_ = new QDateEdit;
    date_->setDisplayFormat("yyyy/MM/dd");
    date_->setCalendarPopup(true);
    time_ = new QTimeEdit;
    time_->setDisplayFormat("HH:mm:ss");
    auto* len = new QLabel("Length");
    lengthLabel_ = len;
    length_ = new QLineEdit;
    auto* minute = new QLabel("Minute");
    minuteLabel_ = minute;
    tl->addWidget(start, 0, 0);
    tl->addWidget(date_, 0, 1);
    tl->addWidget(time_, 0, 2);
    tl->addWidget(len, 1, 0);
    tl->addWidget(length_, 1, 1);
    tl->addWidget(minute, 1, 2);
    top->addWidget(timeBox);
    auto* channelBox = new QGroupBox("Channel");
    channelGroup_ = channelBox;
    auto* cl = new QGridLayout(channelBox);
    for (int i = 0; i < kSlotCount; ++i) {
        boxes_[size_t(i)] = new QCheckBox(QString::number(i + 1));
        // Eight boxes to a row: slot 8, labelled 9, opens the second row.
        cl->addWidget(boxes_[size_t(i)], i / 8, i % 8);
    }
    top->addWidget(channelBox);
    auto* buttons = new QHBoxLayout;
    ok_ = new QPushButton("OK");
    exit_ = new QPushButton("Exit");
    cancel_ = new QPushButton("Cancel");
    buttons->addStretch();
    for (QPushButton* b : {ok_, exit_, cancel_}) buttons->addWidget(b);
    top->addLayout(buttons);
    connect(ok_, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(exit_, &QPushButton::clicked, this, [this] { OnExit(); });
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    // textEdited fires for typing only, so the setText in OnLengthChange does not call that
    // handler again.
    connect(length_, &QLineEdit::textEdited, this, [this] { OnLengthChange(); });
    // Construction: yesterday at this time, ten minutes.
    request_.begin = links_.now() - 86400;
    request_.length = 10;
    OnInitDialog();
}

// The casts rely on the widget types the constructor stored in these members; a change there must
// be made here too. The title and the buttons pass their present text as the fallback.
void CPlaybackSetupDlg::SetDialogTexts() {
    setWindowTitle(Text(kSection, windowTitle()));
    static_cast<QGroupBox*>(channelGroup_)->setTitle(Text("IDC_STATIC_Channel", "Channel"));
    static_cast<QGroupBox*>(timeGroup_)->setTitle(Text("IDC_STATIC_Time", "Time"));
    static_cast<QLabel*>(startLabel_)->setText(Text("IDC_STATIC_Start", "Start"));
    static_cast<QLabel*>(lengthLabel_)->setText(Text("IDC_STATIC_LENGTH", "Length"));
    static_cast<QLabel*>(minuteLabel_)->setText(Text("IDC_STATIC_MINUTE", "Minute"));
    exit_->setText(Text("IDC_Back", exit_->text()));
    ok_->setText(Text("IDOK", ok_->text()));
    cancel_->setText(Text("IDCANCEL", cancel_->text()));
}

void CPlaybackSetupDlg::OnInitDialog() {
    SetDialogTexts();
    // Comes before the fields are filled, so that they show request_ as it stands after the call.
    SyncPlaybackRequest(2, request_, links_.now());
    // Matches the boxes, which all start unchecked below.
    request_.channels = 0;
    const QDateTime at = QDateTime::fromSecsSinceEpoch(request_.begin);
    date_->setDate(at.date());
    time_->setTime(at.time());
    length_->setText(QString::number(request_.length));
    for (int i = 0; i < kSlotCount; ++i) {
        // The size test comes first because the list may be shorter than the slot count. A slot
        // needs both a recorder and a camera to count as assigned.
        const bool assigned = size_t(i) < setups_.size() && setups_[size_t(i)].recorderIndex != kNoIndex &&
                              setups_[size_t(i)].camera != kNoIndex;
        // Status 3 disables the box; without the link every slot counts as connected.
        const bool connected = !links_.slotStatus || links_.slotStatus(i) != 3;
        boxes_[size_t(i)]->setEnabled(assigned && connected);
        boxes_[size_t(i)]->setChecked(false);
    }
    // Exit leads back to live view, so it is hidden when the display is already live. Without the
    // link it stays visible.
    exit_->setVisible(!(links_.displayMode && links_.displayMode() == kDisplayModeLive));
}

// An empty field, "10a" or a number too large for int all fail the conversion; the user is told,
// the focus goes back to the field and request_.length keeps its last value.
bool CPlaybackSetupDlg::UpdateFields() {
    bool ok = false;
    const int minutes = length_->text().trimmed().toInt(&ok);
    if (!ok) {
        ShowMessageBox("", "Please enter an integer.", this, MB_ICONEXCLAMATION);
        length_->setFocus();
        return false;
    }
    request_.length = minutes;
    return true;
}

void CPlaybackSetupDlg::OnLengthChange() {
    bool ok = false;
    const int minutes = length_->text().trimmed().toInt(&ok);
    // Typing 75 stores 7 after the first digit, then 60 after the second, with the field changed
    // to match. Text that is no number leaves the stored length alone.
    if (ok && minutes > 60) length_->setText("60");
    if (ok) request_.length = std::min(minutes, 60);
}

// Bit i stands for slot i, so boxes 1 and 3 give 1 + 4 = 5.
uint32_t CPlaybackSetupDlg::GetCheckedChannels() const {
    uint32_t mask = 0;
    for (int i = 0; i < kSlotCount; ++i)
        if (boxes_[size_t(i)]->isChecked()) mask |= 1u << i;
    return mask;
}

void CPlaybackSetupDlg::OnOK() {
    if (!UpdateFields()) return;
    const QDateTime at(date_->date(), time_->time());  // local time, daylight saving by the system
    request_.begin = std::time_t(at.toSecsSinceEpoch());
    // Minutes to seconds: a length of 10 ends 600 seconds after the start.
    const std::time_t end = request_.begin + std::time_t(request_.length) * 60;
    request_.channels = GetCheckedChannels();
    if (request_.channels == 0) {
        ShowMessageBox("", GetDialogText(kSection, "IDS_REWINDOSetupMsg", "Please select one channel at least !"),
                       nullptr, MB_ICONSTOP);
        // The dialog stays open so that the user can tick a channel.
        return;
    }
    if (SyncPlaybackRequest(1, request_, links_.now()) == 1) {
        accept();  // the download folder still holds that request
        return;
    }
    // The order matters: the player may be reading the downloaded files, so it closes before they
    // are cleared, and the clearing comes before the fetch, which would otherwise lose its new
    // files. The browser is refreshed after the fetch call.
    if (links_.playerClose) links_.playerClose();
    ClearDownloadFolders();
    if (links_.fetchRemoteRecording) links_.fetchRemoteRecording(request_.begin, end, request_.channels);
    if (links_.browserRefresh) links_.browserRefresh();
    accept();
}

// The browser is reset before the files it may list are cleared. It ends in reject, so the caller
// sees the same result as for Cancel.
void CPlaybackSetupDlg::OnExit() {
    if (links_.browserResetAndHide) links_.browserResetAndHide();
    ClearDownloadFolders();
    SyncPlaybackRequest(0, request_, links_.now());
    if (links_.backToLive) links_.backToLive();
    reject();
}

}  // namespace fl
