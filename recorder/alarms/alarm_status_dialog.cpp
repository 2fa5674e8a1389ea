/*
 * Shows the operator a running log of alarms beside two tables with the state of each sensor and
 * camera. AddAlarmLine takes in a new alarm, logs it, passes it on through the routes and
 * remembers its position, which OnReset later uses to acknowledge it in the engine.
 * RefreshStateImages reads the engine's states and changes row icons on rows that FillLists must
 * have made first. Saving writes the log to a file and empties it once the write has succeeded.
 */
#include "recorder/alarms/alarm_status_dialog.h"

#include "recorder/alarms/alarm_engine.h"
#include "recorder/core/app_globals.h"
#include "recorder/core/current_user.h"
#include "recorder/core/language_table.h"
#include "recorder/core/message_box.h"
#include "shared/skin/skin_library.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cstdio>
#include <fstream>

namespace {
constexpr int kLangNumber = 29;          // IDS_Number
constexpr int kLangCameraName = 56;      // IDS_CameraName
constexpr int kLangInputName = 57;       // IDS_InputName
// The texts of the last four numbers carry marks for Fill: 60 gets time and user, 61 time and rule
// name, 62 time, rule name and the name from the login, 76 the file path.
constexpr int kLangSaveEvent = 60;       // IDS_SaveEvent
constexpr int kLangAlarmHappened = 61;   // IDS_AlarmHappened
constexpr int kLangAlarmCleared = 62;    // IDS_AlarmCleared
constexpr int kLangSaveFileError = 76;   // IDS_SaveFileError
constexpr const char* kSection = "IDD_AlarmTrigger";

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Replaces %1, %2, %3 in order (the texts are not formats).
std::string Fill(std::string text, std::initializer_list<std::string> args) {
    int n = 1;
    for (const std::string& a : args) {
        const std::string mark = "%" + std::to_string(n++);
        // A text that lacks a mark just loses that argument, and a mark that occurs twice is
        // replaced only at its first place.
        if (auto at = text.find(mark); at != std::string::npos) text.replace(at, mark.size(), a);
    }
    return text;
}
}  // namespace

std::string CAlarmStatusDlg::TimeStamp() {
    const platform::SystemTime t = g_sharedClock.now();
    char s[48];
    // Date fields are padded with blanks and time fields with zeros, so 5 March 2024, 9:05:07
    // gives "<24/ 3/ 5 09:05:07>".
    std::snprintf(s, sizeof s, "<%2d/%2d/%2d %02d:%02d:%02d>", t.year % 100, t.month, t.day, t.hour, t.minute,
                  t.second);
    return s;
}

CAlarmStatusDlg::CAlarmStatusDlg(AlarmEngine* engine, const SkinLibrary* skin, QWidget* parent)
    : QDialog(parent), engine_(engine) {
    setObjectName("IDD_AlarmTrigger");
    setWindowTitle("Alarm Status Monitoring");
    setModal(false);
    resize(520, 420);
    log_ = new QListWidget(this);
    sensors_ = new QTableWidget(0, 2, this);
    cameras_ = new QTableWidget(0, 2, this);
    for (QTableWidget* t : {sensors_, cameras_}) {
        t->setShowGrid(true);
        t->verticalHeader()->hide();
        t->setEditTriggers(QAbstractItemView::NoEditTriggers);
        t->setSelectionMode(QAbstractItemView::NoSelection);
        t->setIconSize(QSize(16, 16));
    }
    map_ = new QPushButton("Map", this);
    close_ = new QPushButton("Close", this);
    reset_ = new QPushButton("Reset", this);
    save_ = new QPushButton("Save", this);
    auto* lists = new QHBoxLayout;
    lists->addWidget(sensors_);
    lists->addWidget(cameras_);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {reset_, save_, map_, close_}) buttons->addWidget(b);
    auto* all = new QVBoxLayout(this);
    all->addWidget(log_, 1);
    all->addLayout(lists, 1);
    all->addLayout(buttons);
    connect(reset_, &QPushButton::clicked, this, [this] { OnReset(); });
    connect(save_, &QPushButton::clicked, this, [this] { OnSave(); });
    // Map and Close both hide the dialog.
    connect(map_, &QPushButton::clicked, this, [this] { hide(); });
    // Hiding keeps the log, the tables and the remembered alarm for the next time the dialog is
    // shown.
    connect(close_, &QPushButton::clicked, this, [this] { hide(); });
    if (skin) {
        const QImage strip = skin->bitmap("ALARM_STATES");
        // The strip holds three 16 by 16 tiles side by side, at x = 0, 16 and 32. Without a skin
        // or strip the images stay null and the rows get an empty icon.
        for (int i = 0; i < 3 && !strip.isNull(); ++i) {
            // The pixels need an alpha channel, because magenta is the key colour and is replaced
            // by 0, fully transparent.
            QImage img = strip.copy(16 * i, 0, 16, 16).convertToFormat(QImage::Format_ARGB32);
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x)
                    if ((img.pixel(x, y) & 0xFFFFFF) == 0xFF00FF) img.setPixel(x, y, 0);
            images_[i] = img;
        }
    }
    // Must come last: it fills the tables and sets texts on the buttons created above.
    OnInitDialog();
}

CAlarmStatusDlg::~CAlarmStatusDlg() = default;

void CAlarmStatusDlg::OnInitDialog() {
    const int w = 240;
    sensors_->setHorizontalHeaderLabels({Q(GetLangString(kLangNumber)), Q(GetLangString(kLangInputName))});
    cameras_->setHorizontalHeaderLabels({Q(GetLangString(kLangNumber)), Q(GetLangString(kLangCameraName))});
    sensors_->setColumnWidth(0, w / 3);
    sensors_->setColumnWidth(1, 2 * w / 3);
    // With w at 240 the columns are 62 and 160 wide, against 80 and 160 in the sensor table.
    cameras_->setColumnWidth(0, w / 3 - 18);
    cameras_->setColumnWidth(1, 2 * w / 3);
    FillLists();
    // -1 means no alarm yet, and OnReset does nothing until AddAlarmLine sets a position.
    current_ = -1;
    currentName_.clear();
    SetLanguageTexts();
}

void CAlarmStatusDlg::SetLanguageTexts() {
    // This also replaces a rule name that AddAlarmLine put in the title. The table headers are not
    // set here but in OnInitDialog.
    setWindowTitle(Q(GetLangText(kSection, "IDD_AlarmTrigger", "Alarm Status Monitoring")));
    reset_->setText(Q(GetLangText(kSection, "IDC_Clear", "Reset")));
    save_->setText(Q(GetLangText(kSection, "IDC_Save", "Save")));
    map_->setText(Q(GetLangText(kSection, "IDOK", "Map")));
    close_->setText(Q(GetLangText(kSection, "IDCANCEL", "Close")));
}

void CAlarmStatusDlg::FillLists() {
    // Dropping all rows also drops their icons and stored image numbers, so the next
    // RefreshStateImages sets them afresh.
    sensors_->setRowCount(0);
    cameras_->setRowCount(0);
    if (engine_) {
        const auto& sensors = engine_->Config().Sensors();
        sensors_->setRowCount(int(sensors.size()));
        for (size_t k = 0; k < sensors.size(); ++k) {
            // Shown numbers start at 1, while the engine is asked with the row index from 0.
            sensors_->setItem(int(k), 0, new QTableWidgetItem(QString::number(k + 1)));
            sensors_->setItem(int(k), 1, new QTableWidgetItem(Q(sensors[k]->name)));
        }
    }
    const int cams = routes_.cameraCount ? routes_.cameraCount() : 0;
    cameras_->setRowCount(cams);
    for (int j = 0; j < cams; ++j) {
        cameras_->setItem(j, 0, new QTableWidgetItem(QString::number(j + 1)));
        cameras_->setItem(j, 1, new QTableWidgetItem(Q(routes_.cameraName ? routes_.cameraName(j) : "")));
    }
}

void CAlarmStatusDlg::SetRowImage(QTableWidget* list, int row, int image) {
    QTableWidgetItem* item = list->item(row, 0);
    if (!item) return;
    // The role holds the image number plus one, since a cell without data reads as 0. Image 0 is
    // stored as 1 and so differs from "none yet"; an unchanged image returns here without touching
    // the icon.
    if (item->data(Qt::UserRole).toInt() == image + 1) return;
    item->setData(Qt::UserRole, image + 1);
    item->setIcon(images_[image].isNull() ? QIcon() : QIcon(QPixmap::fromImage(images_[image])));
}

void CAlarmStatusDlg::RefreshStateImages() {
    if (!engine_) return;
    for (int k = 0; k < 16 && k < sensors_->rowCount(); ++k) {
        const int s = engine_->SensorState(k);
        // A state of 3 or more ends the pass for this table, and the remaining rows keep their
        // icons.
        if (s >= 3) break;
        SetRowImage(sensors_, k, s == 1 ? 1 : 0);
    }
    for (int j = 0; j < 16 && j < cameras_->rowCount(); ++j) {
        const int s = engine_->CameraAlarmState(j);
        if (s >= 3) break;
        // A camera state is itself the index of the image, whereas a sensor has only images 0 and
        // 1.
        SetRowImage(cameras_, j, s);
    }
}

int CAlarmStatusDlg::SensorImage(int row) const {
    const QTableWidgetItem* item = sensors_->item(row, 0);
    // Undoes the plus one; -1 stands for a missing row as well as for a row without an image.
    return item ? item->data(Qt::UserRole).toInt() - 1 : -1;
}

int CAlarmStatusDlg::CameraImage(int row) const {
    const QTableWidgetItem* item = cameras_->item(row, 0);
    return item ? item->data(Qt::UserRole).toInt() - 1 : -1;
}

void CAlarmStatusDlg::AppendLine(const std::string& text) {
    log_->addItem(Q(text));
    log_->scrollToBottom();
}

void CAlarmStatusDlg::AddAlarmLine(int position, const AlarmRule& rule) {
    setWindowTitle(Q(rule.name));
    // Trimming comes before the append, so afterwards the list holds the kept lines plus the new
    // one.
    if (log_->count() > kMaxLines) {
        // The oldest lines go; the newest 50 stay.
        const int drop = log_->count() - kLinesKept;
        // Going from the highest index down keeps the lower ones valid. takeItem hands over
        // ownership, hence the delete.
        for (int i = drop - 1; i >= 0; --i) delete log_->takeItem(i);
    }
    const std::string text = Fill(GetLangString(kLangAlarmHappened), {TimeStamp(), rule.name});
    AppendLine(text);
    if (routes_.notifyClients) routes_.notifyClients(text);
    // Only the latest alarm is remembered, so a reset acknowledges that one and no earlier one.
    current_ = position;
    currentName_ = rule.name;
    if (routes_.panelMessage) routes_.panelMessage(rule.name, this, 1);
}

void CAlarmStatusDlg::OnReset() {
    if (current_ < 0) return;
    std::string typed;
    // A missing login route counts as a refusal: nothing is acknowledged or logged.
    if (!routes_.login || !routes_.login(g_currentUser.name, &typed)) return;
    if (engine_) engine_->AcknowledgeAlarm(current_);
    AppendLine(Fill(GetLangString(kLangAlarmCleared), {TimeStamp(), currentName_, typed}));
}

void CAlarmStatusDlg::OnSave() {
    const std::string path = routes_.chooseSaveFile ? routes_.chooseSaveFile() : std::string();
    if (path.empty()) return;
    // Opening truncates an existing file at once, before any line is written.
    std::ofstream out(path, std::ios::trunc);
    if (!out) {
        AppMessageBox(Fill(GetLangString(kLangSaveFileError), {path}), this, MB_OK);
        return;
    }
    // Added before the loop so that the saved file ends with its own save entry.
    AppendLine(Fill(GetLangString(kLangSaveEvent), {TimeStamp(), g_currentUser.name}));
    for (int i = 0; i < log_->count(); ++i) out << log_->item(i)->text().toStdString() << '\n';
    // Buffered output may fail only when it is flushed, so the stream is tested after this and
    // before the log is cleared.
    out.flush();
    if (!out) {
        // Nothing is lost: the log stays for another try.
        AppMessageBox(Fill(GetLangString(kLangSaveFileError), {path}), this, MB_OK);
        return;
    }
    out.close();
    log_->clear();
}

std::vector<std::string> CAlarmStatusDlg::Lines() const {
    std::vector<std::string> out;
    for (int i = 0; i < log_->count(); ++i) out.push_back(log_->item(i)->text().toStdString());
    return out;
}

QImage CAlarmStatusDlg::Render() { return grab().toImage(); }
