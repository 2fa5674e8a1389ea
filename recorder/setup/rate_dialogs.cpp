/*
 * Two setup dialogs read settings for each camera, let the user change them and write them back
 * under that camera's key. The size dialog keeps its choices in the check boxes alone and touches
 * channels and store in OnOk, for boxes that differ from the store. The rate dialog keeps slider
 * positions in display_pos_ and record_pos_: a handler that changes a rate updates these arrays,
 * passes the matching rates to the channels, then lets ShowPositions align the widgets and
 * SetChanged set the buttons. closing_ mutes the sliders' signals while code moves them. Both
 * dialogs have room for 16 cameras.
 */
#include "recorder/setup/rate_dialogs.h"

#include "recorder/core/camera_settings.h"
#include "recorder/core/channel_state.h"
#include "recorder/core/lang_format.h"
#include "recorder/core/language_table.h"
#include "recorder/core/message_box.h"
#include "recorder/core/reg_values.h"
#include "recorder/core/video_channel.h"
#include "recorder/ui/setup_page.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

namespace camrates {
// Undoes DisplayPositionOf on exact steps: position 4 gives 24, and 24 / 6 gives 4 again.
int DisplayRateOf(int p) { return p >= 1 && p <= 5 ? p * 6 : 18; }
int RecordRateOf(int p) { return p >= 1 && p <= 5 ? p * 3 : 9; }
// Integer division rounds down, so a rate between two steps takes the lower one: 20 / 6 is
// position 3, which DisplayRateOf turns into 18.
int DisplayPositionOf(int rate) {
    if (rate <= 0 || rate > 30) return 3;
    return std::max(1, rate / 6);
}
// The rate is doubled so that steps of three frames divide evenly by 6: 9 becomes 18 and gives
// position 3. The real upper limit is therefore 15; a rate of 16 doubles to 32 and falls back to
// position 3.
int RecordPositionOf(int rate) {
    const int doubled = rate * 2;
    if (doubled <= 0 || doubled > 30) return 3;
    return std::max(1, doubled / 6);
}
}  // namespace camrates

namespace {
// Null for a number outside the table as well as for an empty slot, so callers test the result and
// can still serve the store for a camera without a channel.
VideoChannel* Channel(int n) { return n >= 0 && n < kMaxChannels ? g_channels[n] : nullptr; }
// The limit of 16 matches the fixed arrays of both dialogs; a larger ChannelCount would otherwise
// index past their end. A null env counts as no cameras.
int Count(const SetupEnv* env) { return std::clamp(env ? env->ChannelCount() : 0, 0, 16); }
}  // namespace

// ---- CBigVideoSizeDlg ----------------------------------------------------------------------

CBigVideoSizeDlg::CBigVideoSizeDlg(const SetupEnv* env, QWidget* parent) : QDialog(parent), env_(env) {
    setObjectName("660");
    setWindowTitle("Select 640x480 Cameras");
    std::vector<std::pair<QWidget*, const char*>> captions{{this, "IDD_BigVideoSize"}};
    auto* col = new QVBoxLayout(this);
    auto* group = new QGroupBox("Select the cameras that record at 640x480", this);
    group->setObjectName("1348");
    captions.emplace_back(group, "IDC_STATIC_Select");
    auto* grid = new QGridLayout(group);
    const int count = Count(env_);
    for (int n = 0; n < 16; ++n) {
        auto* b = new QCheckBox(QString::number(n + 1), group);
        b->setObjectName(QString::number(1094 + n));
        b->setEnabled(n < count);
        // A box past the camera count stays unticked even if the store holds a 1 for it; OnOk
        // stops at the same count and leaves that value alone.
        b->setChecked(n < count && RegInt(CamKey(n).c_str(), "VideoSize", 0) == 1);
        grid->addWidget(b, n / 8, n % 8);
        // Qt sends clicked for user action but not for setChecked, so OnBoxClicked can set the
        // other boxes without calling itself.
        connect(b, &QCheckBox::clicked, this, [this, n] { OnBoxClicked(n); });
        boxes_[size_t(n)] = b;
    }
    col->addWidget(group);
    auto* row = new QHBoxLayout;
    auto* ok = new QPushButton("OK", this);
    ok->setObjectName("1");
    auto* cancel = new QPushButton("Cancel", this);
    cancel->setObjectName("2");
    captions.emplace_back(ok, "IDOK");
    captions.emplace_back(cancel, "IDCANCEL");
    row->addStretch(1);
    row->addWidget(ok);
    row->addWidget(cancel);
    col->addLayout(row);
    connect(ok, &QPushButton::clicked, this, [this] { OnOk(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    ApplyLanguageCaptions("IDD_BigVideoSize", captions);
}

void CBigVideoSizeDlg::OnBoxClicked(int camera) {
    // Read before the clearing below, because the clicked box is among those cleared.
    const bool on = boxes_[size_t(camera)]->isChecked();
    // With version 1 every box is cleared first, so after a click the cameras of at most one
    // device are ticked.
    if (CheckWindowsVersion() == 1)
        for (QCheckBox* b : boxes_) b->setChecked(false);
    const int per = env_ ? env_->PerDevice() : 4;
    const int count = Count(env_);
    // Cameras belong to one device when their numbers divided by per agree: with 4 per device,
    // camera 5 gives 1 and takes 4 to 7 with it. per is tested first to keep a zero out of the
    // division.
    for (int n = 0; n < count; ++n)
        if (per > 0 && n / per == camera / per) boxes_[size_t(n)]->setChecked(on);
}

void CBigVideoSizeDlg::OnOk() {
    const int count = Count(env_);
    for (int n = 0; n < count; ++n) {
        const int want = boxes_[size_t(n)]->isChecked() ? 1 : 0;
        // Any stored value but 1 counts as 0, the same reading the constructor uses, so an
        // untouched box causes neither a write nor a SaveVideoSize call.
        const int stored = RegInt(CamKey(n).c_str(), "VideoSize", 0) == 1 ? 1 : 0;
        if (want == stored) continue;
        // The store is written even when the camera has no channel.
        if (VideoChannel* ch = Channel(n)) ch->SaveVideoSize(want);
        RegSetInt(CamKey(n).c_str(), "VideoSize", want);
    }
    accept();
}

// ---- CCameraRateDlg ------------------------------------------------------------------------

CCameraRateDlg::CCameraRateDlg(const SetupEnv* env, QWidget* parent) : QDialog(parent), env_(env) {
    setObjectName("661");
    setWindowTitle("Set Display and Recording Rates");
    std::vector<std::pair<QWidget*, const char*>> captions{{this, "IDD_CameraRate"}};
    auto label = [&](const char* text, int id, const char* key) {
        auto* l = new QLabel(text, this);
        l->setObjectName(QString::number(id));
        captions.emplace_back(l, key);
        return l;
    };
    auto* col = new QVBoxLayout(this);
    col->addWidget(label("Set the display and recording rates of each camera", 1352, "IDC_STATIC_Set"));
    auto* grid = new QGridLayout;
    grid->addWidget(label("Camera", 1333, "IDC_STATIC_Cam"), 0, 0);
    grid->addWidget(label("Display Rate", 1353, "IDC_STATIC_DisRate"), 0, 1, 1, 2);
    grid->addWidget(label("Camera", 1355, "IDC_STATIC_Cam1"), 0, 3);
    grid->addWidget(label("Recording Rate", 1354, "IDC_STATIC_RecRate"), 0, 4, 1, 2);
    grid->addWidget(label("Low", 1356, "IDC_STATIC_Low"), 1, 1);
    grid->addWidget(label("High", 1357, "IDC_STATIC_High"), 1, 2, Qt::AlignRight);
    grid->addWidget(label("Low", 1358, "IDC_STATIC_Low1"), 1, 4);
    grid->addWidget(label("High", 1359, "IDC_STATIC_High1"), 1, 5, Qt::AlignRight);
    count_ = Count(env_);
    for (int n = 0; n < 16; ++n) {
        auto make = [&](int sliderId, int editId, bool disp) {
            auto* s = new QSlider(Qt::Horizontal, this);
            s->setObjectName(QString::number(sliderId));
            s->setRange(1, 5);
            s->setPageStep(1);
            s->setValue(1);
            s->setEnabled(false);
            auto* e = new QLineEdit(this);
            e->setObjectName(QString::number(editId));
            e->setReadOnly(true);
            e->setFixedWidth(36);
            // n and disp are captured by value, since the loop's variables are gone by the time a
            // slider moves.
            connect(s, &QSlider::valueChanged, this, [this, n, disp](int p) {
                if (!closing_) OnSliderMoved(disp, n, p);
            });
            return std::pair{s, e};
        };
        auto [ds, de] = make(1111 + n, 1127 + n, true);
        auto [rs, re] = make(1143 + n, 1160 + n, false);
        display_[size_t(n)] = ds, displayEdit_[size_t(n)] = de;
        record_[size_t(n)] = rs, recordEdit_[size_t(n)] = re;
        const int r = 2 + n;
        grid->addWidget(new QLabel(QString::number(n + 1), this), r, 0);
        grid->addWidget(ds, r, 1, 1, 2);
        grid->addWidget(de, r, 3);
        grid->addWidget(rs, r, 4, 1, 2);
        grid->addWidget(re, r, 6);
    }
    col->addLayout(grid);
    auto* checks = new QHBoxLayout;
    displayAll_ = new QCheckBox("All", this);
    displayAll_->setObjectName("1329");
    recordAll_ = new QCheckBox("All", this);
    recordAll_->setObjectName("1330");
    captions.emplace_back(displayAll_, "IDC_CHK_DisplayLock");
    captions.emplace_back(recordAll_, "IDC_CHK_RecordLock");
    checks->addWidget(displayAll_);
    checks->addStretch(1);
    checks->addWidget(recordAll_);
    col->addLayout(checks);
    auto* row = new QHBoxLayout;
    update_ = new QPushButton("Update", this);
    update_->setObjectName("1084");
    restore_ = new QPushButton("Restore", this);
    restore_->setObjectName("1216");
    auto* def = new QPushButton("Default", this);
    def->setObjectName("1218");
    captions.emplace_back(update_, "IDC_Save");
    captions.emplace_back(restore_, "IDC_Restore");
    captions.emplace_back(def, "IDC_Default");
    row->addStretch(1);
    for (QPushButton* b : {update_, restore_, def}) row->addWidget(b);
    col->addLayout(row);
    connect(update_, &QPushButton::clicked, this, [this] { OnUpdate(); });
    connect(restore_, &QPushButton::clicked, this, [this] { OnRestore(); });
    connect(def, &QPushButton::clicked, this, [this] { OnDefault(); });
    ApplyLanguageCaptions("IDD_CameraRate", captions);

    closing_ = true;  // setting positions is no move
    for (int n = 0; n < count_; ++n) {
        // A camera without a channel passes rate 0 and so opens at position 3 on both sliders.
        VideoChannel* ch = Channel(n);
        const int d = camrates::DisplayPositionOf(ch ? int(ch->GetSetting(ChannelState::kDisplayRate)) : 0);
        const int r = camrates::RecordPositionOf(ch ? int(ch->GetSetting(ChannelState::kRecordRate)) : 0);
        // The opened positions are kept apart from the current ones as the state OnRestore goes
        // back to.
        openedDisplay_[size_t(n)] = display_pos_[size_t(n)] = d;
        openedRecord_[size_t(n)] = record_pos_[size_t(n)] = r;
        display_[size_t(n)]->setEnabled(true);
        record_[size_t(n)]->setEnabled(true);
    }
    ShowPositions();
    closing_ = false;
    SetChanged(false);
}

// Redraws all 16 rows from the position arrays; rows past count_ rest at 1 with empty edits. The
// earlier value of closing_ is put back at the end, so the constructor can call this while it is
// already muting the sliders.
void CCameraRateDlg::ShowPositions() {
    const bool was = closing_;
    closing_ = true;
    for (int n = 0; n < 16; ++n) {
        const int d = n < count_ ? display_pos_[size_t(n)] : 1;
        const int r = n < count_ ? record_pos_[size_t(n)] : 1;
        display_[size_t(n)]->setValue(d);
        record_[size_t(n)]->setValue(r);
        displayEdit_[size_t(n)]->setText(n < count_ ? QString::number(d) : QString());
        recordEdit_[size_t(n)]->setText(n < count_ ? QString::number(r) : QString());
    }
    closing_ = was;
}

// The enabled state of update_ doubles as the dialog's mark for pending changes, which OnClose
// reads.
void CCameraRateDlg::SetChanged(bool on) {
    update_->setEnabled(on);
    restore_->setEnabled(on);
}

// Sends both rates of one camera from the current position arrays to its channel, so the arrays
// must be set first. The store is not touched.
void CCameraRateDlg::Apply(int n) {
    if (VideoChannel* ch = Channel(n)) {
        ch->SetSetting(ChannelState::kDisplayRate, camrates::DisplayRateOf(display_pos_[size_t(n)]));
        ch->SetSetting(ChannelState::kRecordRate, camrates::RecordRateOf(record_pos_[size_t(n)]));
    }
}

void CCameraRateDlg::OnSliderMoved(bool disp, int camera, int p) {
    if (camera < 0 || camera >= count_) return;
    // The sliders range from 1 to 5, so a 0 can come only from a direct caller; it takes the
    // positions OnDefault uses.
    if (p == 0) p = disp ? 4 : 2;
    QCheckBox* all = disp ? displayAll_ : recordAll_;
    auto& pos = disp ? display_pos_ : record_pos_;
    for (int n = 0; n < count_; ++n) {
        // With All ticked, each camera takes the moved slider's position: display position 5 sets
        // them all to 30, recording position 5 to 15.
        if (n != camera && !all->isChecked()) continue;
        pos[size_t(n)] = p;
        if (VideoChannel* ch = Channel(n))
            ch->SetSetting(disp ? ChannelState::kDisplayRate : ChannelState::kRecordRate,
                           disp ? camrates::DisplayRateOf(p) : camrates::RecordRateOf(p));
    }
    ShowPositions();
    SetChanged(true);
}

// Writes the store only; the channels got these rates when the positions changed.
void CCameraRateDlg::OnUpdate() {
    for (int n = 0; n < count_; ++n) {
        RegSetInt(CamKey(n).c_str(), "DisplayRate", camrates::DisplayRateOf(display_pos_[size_t(n)]));
        RegSetInt(CamKey(n).c_str(), "RecordRate", camrates::RecordRateOf(record_pos_[size_t(n)]));
    }
    ShowPositions();
    SetChanged(false);
}

void CCameraRateDlg::OnRestore() {
    for (int n = 0; n < count_; ++n) {
        display_pos_[size_t(n)] = openedDisplay_[size_t(n)];
        record_pos_[size_t(n)] = openedRecord_[size_t(n)];
        Apply(n);
    }
    ShowPositions();
    SetChanged(false);
}

// Positions 4 and 2 mean 24 displayed and 6 recorded frames. The channels follow at once, but the
// page counts as changed until Update or Restore.
void CCameraRateDlg::OnDefault() {
    for (int n = 0; n < count_; ++n) {
        display_pos_[size_t(n)] = 4;
        record_pos_[size_t(n)] = 2;
        Apply(n);
    }
    ShowPositions();
    SetChanged(true);
}

// Both answers end in SetChanged(false), so a second call finds nothing pending. This matters
// because QDialog::closeEvent can itself call reject, which runs OnClose again.
void CCameraRateDlg::OnClose() {
    if (update_->isEnabled()) {
        if (AppMessageBox(GetLangString(setuppage::kLangSureUpdate), this, MB_YESNO | MB_ICONQUESTION) == IDYES)
            OnUpdate();
        else
            OnRestore();
    }
}

void CCameraRateDlg::closeEvent(QCloseEvent* e) {
    OnClose();
    QDialog::closeEvent(e);
}

void CCameraRateDlg::reject() {
    OnClose();
    QDialog::reject();
}
