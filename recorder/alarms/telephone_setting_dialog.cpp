/*
 * Lets the user edit one rule's call-out entries in entries_, a working copy that reaches the
 * settings only through OnOk; Cancel leaves them as they were. The constructor loads the copy and
 * fills the list. OnAdd and OnUpdate take the input fields through CheckFields into entries_,
 * OnDelete removes from it, and each then calls Refill. List rows and entries_ therefore share one
 * order, and the row number serves as the index. The keys written are those CallOutSequence reads
 * when it dials.
 */
#include "recorder/alarms/telephone_setting_dialog.h"

#include "platform/telephony/telephony.h"
#include "recorder/alarms/alarm_setting_page.h"
#include "recorder/core/language_table.h"
#include "recorder/core/message_box.h"
#include "recorder/core/reg_values.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

const char* const kSection = "IDD_TelephoneSetting";
constexpr int kLangIncomplete = 115;
constexpr int kLangTooMany = 116;

QString Lang(const char* key, const char* def) { return QString::fromStdString(GetLangText(kSection, key, def)); }

std::string Key(int rule) { return "Alarm" + std::to_string(rule); }

// The list's two images (pager, phone), drawn here in 20-pixel squares.
QIcon TypeIcon(bool voice) {
    QImage img(20, 20, QImage::Format_ARGB32);
    // A new QImage has undefined pixels; cleared first, the area round the shape stays
    // transparent.
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(voice ? QColor(40, 120, 200) : QColor(200, 140, 30));
    p.setPen(Qt::NoPen);
    if (voice)
        p.drawEllipse(3, 3, 14, 14);
    else
        p.drawRoundedRect(4, 2, 12, 16, 2, 2);
    return QIcon(QPixmap::fromImage(img));
}

}  // namespace

std::vector<CTelephoneSettingDlg::Entry> CTelephoneSettingDlg::LoadEntries(int rule, int* type) {
    std::vector<Entry> out;
    // A stored count of 7 reads as 5 and a negative one as 0, so the list starts with at most
    // kMaxEntries.
    const int n = std::clamp(RegInt(Key(rule).c_str(), "calloutcnt", 0), 0, kMaxEntries);
    for (int i = 0; i < n; ++i) {
        const std::string k = Key(rule) + "\\CallOut" + std::to_string(i);
        out.push_back({RegInt(k.c_str(), "voice", 1) != 0, RegString(k.c_str(), "number", ""),
                       RegString(k.c_str(), "content", "")});
    }
    if (type) *type = RegInt(Key(rule).c_str(), "callouttype", 0);
    return out;
}

// Builds the widgets, then connects them, and loads the rule last, since SelectPager and Refill
// need the finished widgets.
CTelephoneSettingDlg::CTelephoneSettingDlg(int ruleIndex, Routes routes, QWidget* parent)
    : QDialog(parent), rule_(ruleIndex), routes_(std::move(routes)) {
    setWindowTitle(Lang("IDD_TelephoneSetting", "Telephone Setting"));
    pager_ = new QRadioButton(Lang("IDC_Pager", "Pager"), this);
    phone_ = new QRadioButton(Lang("IDC_Phone", "Phone"), this);
    pagerNumber_ = new QLineEdit(this);
    message_ = new QLineEdit(this);
    phoneNumber_ = new QLineEdit(this);
    waveFile_ = new QLineEdit(this);
    waveFile_->setMaxLength(kMaxPath);
    wave_ = new QPushButton(Lang("IDC_WaveFile", "Wave..."), this);
    record_ = new QPushButton(Lang("IDC_RecordVoice", "Record Voice"), this);
    auto* set = new QGroupBox(Lang("IDC_STATIC_Set", "Call-out entry"), this);
    auto* grid = new QGridLayout(set);
    // Adding the buttons to this grid makes the group box their parent. Qt radio buttons exclude
    // one another among siblings, so Pager and Phone form one pair, while busy_ and all_, left as
    // children of the dialog, form another.
    grid->addWidget(pager_, 0, 0);
    grid->addWidget(new QLabel(Lang("IDC_STATIC_PagerNum", "Pager Number"), set), 1, 0);
    grid->addWidget(pagerNumber_, 1, 1, 1, 2);
    grid->addWidget(new QLabel(Lang("IDC_STATIC_Msg", "Message"), set), 2, 0);
    grid->addWidget(message_, 2, 1, 1, 2);
    grid->addWidget(phone_, 3, 0);
    grid->addWidget(new QLabel(Lang("IDC_STATIC_PhoneNum", "Phone Number"), set), 4, 0);
    grid->addWidget(phoneNumber_, 4, 1, 1, 2);
    grid->addWidget(waveFile_, 5, 0, 1, 2);
    grid->addWidget(wave_, 5, 2);
    grid->addWidget(record_, 6, 2);

    list_ = new QTreeWidget(this);
    list_->setColumnCount(3);
    list_->setHeaderLabels({"", "Number", "Content"});
    list_->setRootIsDecorated(false);
    list_->setAllColumnsShowFocus(true);
    list_->setIconSize(QSize(20, 20));
    list_->setMinimumHeight(130);
    auto* add = new QPushButton(Lang("IDC_Add", "Add"), this);
    auto* update = new QPushButton(Lang("IDC_Update", "Update"), this);
    auto* remove = new QPushButton(Lang("IDC_Remove", "Delete"), this);
    busy_ = new QRadioButton(Lang("IDC_Busy", "Dial next line if busy"), this);
    all_ = new QRadioButton(Lang("IDC_All", "Dial All"), this);
    auto* ok = new QPushButton(Lang("IDOK", "OK"), this);
    auto* cancel = new QPushButton(Lang("IDCANCEL", "Cancel"), this);
    ok->setDefault(true);

    auto* listButtons = new QHBoxLayout;
    listButtons->addWidget(add);
    listButtons->addWidget(update);
    listButtons->addWidget(remove);
    listButtons->addStretch();
    auto* types = new QHBoxLayout;
    types->addWidget(busy_);
    types->addWidget(all_);
    types->addStretch();
    types->addWidget(ok);
    types->addWidget(cancel);
    auto* top = new QVBoxLayout(this);
    top->addWidget(set);
    top->addWidget(list_);
    top->addLayout(listButtons);
    top->addLayout(types);

    // The clicked signal comes from the user and not from setChecked, so SelectPager can set the
    // buttons without being called again.
    connect(pager_, &QRadioButton::clicked, this, [this] { SelectPager(true); });
    connect(phone_, &QRadioButton::clicked, this, [this] { SelectPager(false); });
    connect(add, &QPushButton::clicked, this, [this] { OnAdd(); });
    connect(update, &QPushButton::clicked, this, [this] { OnUpdate(); });
    connect(remove, &QPushButton::clicked, this, [this] { OnDelete(); });
    connect(wave_, &QPushButton::clicked, this, [this] { OnWave(); });
    connect(record_, &QPushButton::clicked, this, [this] { OnRecordVoice(); });
    connect(list_, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem* item) { OnListClick(list_->indexOfTopLevelItem(item)); });
    connect(ok, &QPushButton::clicked, this, [this] { OnOk(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    resize(480, 460);

    int type = 0;
    entries_ = LoadEntries(rule_, &type);
    // Just 1 means Dial All; a missing value or another number shows as "Dial next line if busy".
    SetDialAll(type == 1);
    SelectPager(true);
    Refill();
}

void CTelephoneSettingDlg::SelectPager(bool pager) {
    // Qt does not uncheck the checked button of an exclusive pair. For a change to phone this
    // first call therefore does nothing, and checking phone_ is what clears pager_; for a change
    // to pager it is the other way round.
    pager_->setChecked(pager);
    phone_->setChecked(!pager);
    pagerNumber_->setEnabled(pager);
    message_->setEnabled(pager);
    phoneNumber_->setEnabled(!pager);
    waveFile_->setEnabled(!pager);
    wave_->setEnabled(!pager);
    record_->setEnabled(!pager);
}

void CTelephoneSettingDlg::SetPagerFields(const std::string& number, const std::string& digits) {
    pagerNumber_->setText(QString::fromStdString(number));
    message_->setText(QString::fromStdString(digits));
}

void CTelephoneSettingDlg::SetPhoneFields(const std::string& number, const std::string& file) {
    phoneNumber_->setText(QString::fromStdString(number));
    waveFile_->setText(QString::fromStdString(file));
}

void CTelephoneSettingDlg::SetDialAll(bool all) {
    all_->setChecked(all);
    busy_->setChecked(!all);
}

void CTelephoneSettingDlg::Refill() {
    // Clearing deletes the items, so the current row is lost and pointers to old items must not be
    // kept.
    list_->clear();
    for (const auto& e : entries_) {
        auto* item = new QTreeWidgetItem(list_, {e.voice ? "1" : "0", QString::fromStdString(e.number),
                                                 QString::fromStdString(e.content)});
        item->setIcon(0, TypeIcon(e.voice));
    }
}

void CTelephoneSettingDlg::OnListClick(int row) {
    if (row < 0 || row >= int(entries_.size()) || row >= 9) return;
    // When the method is called directly and not by a click, this makes the row current, which
    // OnUpdate and OnDelete go by.
    list_->setCurrentItem(list_->topLevelItem(row));
    const Entry& e = entries_[size_t(row)];
    SelectPager(!e.voice);
    // The side not in use is blanked, so a later switch of type does not pick up another entry's
    // text.
    if (e.voice) {
        SetPhoneFields(e.number, e.content);
        SetPagerFields("", "");
    } else {
        SetPagerFields(e.number, e.content);
        SetPhoneFields("", "");
    }
}

// Reads the side chosen by the radio buttons and writes *e even when it then refuses, so callers
// use the entry only after true. An empty field is reported before a bad number.
bool CTelephoneSettingDlg::CheckFields(Entry* e) {
    e->voice = phone_->isChecked();
    e->number = (e->voice ? phoneNumber_ : pagerNumber_)->text().toStdString();
    e->content = (e->voice ? waveFile_ : message_)->text().toStdString();
    if (e->number.empty() || e->content.empty()) {
        AppMessageBox(GetLangString(kLangIncomplete), this, MB_OK);
        return false;
    }
    // A number or a digit message the line cannot dial (a modem would take
    // the rest as commands) is refused here, where it can be mended.
    std::string dialable;
    // dialable serves the test alone; the entry keeps the number as typed.
    if (!platform::telephony::DialableNumber(e->number, &dialable) || dialable.empty()) {
        AppMessageBox("The number cannot be dialled: " + e->number, this, MB_OK);
        return false;
    }
    // Capitals only: 12#A passes, while 12a is refused.
    if (!e->voice && e->content.find_first_not_of("0123456789*#ABCD") != std::string::npos) {
        AppMessageBox("A pager message holds the digits 0-9, *, # and A-D only.", this, MB_OK);
        return false;
    }
    return true;
}

bool CTelephoneSettingDlg::OnAdd() {
    Entry e;
    if (!CheckFields(&e)) return false;
    // The limit comes after the field check, so with five entries an incomplete field is still
    // reported first.
    if (int(entries_.size()) >= kMaxEntries) {
        AppMessageBox(GetLangString(kLangTooMany), this, MB_OK);
        return false;
    }
    entries_.push_back(e);
    Refill();
    return true;
}

bool CTelephoneSettingDlg::OnUpdate() {
    // Without a current item this gives -1, and the range check below then ends the update without
    // a message.
    const int row = list_->indexOfTopLevelItem(list_->currentItem());
    Entry e;
    if (!CheckFields(&e)) return false;
    if (row < 0 || row >= int(entries_.size())) return false;
    entries_[size_t(row)] = e;
    Refill();
    return true;
}

void CTelephoneSettingDlg::OnDelete() {
    const int row = list_->indexOfTopLevelItem(list_->currentItem());
    if (row < 0 || row >= int(entries_.size())) return;
    // Later entries move up by one; OnOk numbers the keys by position, so no gap is stored.
    entries_.erase(entries_.begin() + row);
    Refill();
}

void CTelephoneSettingDlg::OnWave() {
    if (!routes_.chooseWaveFile) return;
    const std::string file = routes_.chooseWaveFile(waveFile_->text().toStdString());
    if (!file.empty()) waveFile_->setText(QString::fromStdString(file).left(kMaxPath));
}

void CTelephoneSettingDlg::OnRecordVoice() {
    std::error_code ec;
    const std::string file = NextUntitledVoiceFile(std::filesystem::current_path(ec).string());
    // The unnamed stream creates an empty file and closes it at the end of the statement, before
    // the recorder starts on it. An existing file is not truncated.
    if (!std::filesystem::exists(file)) std::ofstream(file, std::ios::binary);
    waveFile_->setText(QString::fromStdString(file).left(kMaxPath));
    if (!routes_.startVoiceRecorder || !routes_.startVoiceRecorder(file))
        AppMessageBox("Unable to launch the Sound Recorder.", this, MB_OK);
}

void CTelephoneSettingDlg::OnOk() {
    const std::string key = Key(rule_);
    // Going from five entries to three leaves CallOut3 and CallOut4 in the settings; LoadEntries
    // and the call-out both stop at calloutcnt, so they have no effect.
    RegSetInt(key.c_str(), "calloutcnt", int(entries_.size()));
    for (size_t i = 0; i < entries_.size(); ++i) {
        const std::string k = key + "\\CallOut" + std::to_string(i);
        RegSetInt(k.c_str(), "voice", entries_[i].voice ? 1 : 0);
        RegSetString(k.c_str(), "number", entries_[i].number);
        RegSetString(k.c_str(), "content", entries_[i].content);
    }
    // After an answered call, CallOutSequence::HangUp goes on to the next entry only for 1.
    RegSetInt(key.c_str(), "callouttype", busy_->isChecked() ? 0 : 1);
    accept();
}

QImage CTelephoneSettingDlg::Render() {
    // Applies the style before the picture is taken, for a dialog that has not been shown yet.
    ensurePolished();
    return grab().toImage();
}
