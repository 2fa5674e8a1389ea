/*
 * Edits one e-map record on a setup page: its two texts, its picture and the places of icons
 * dragged from a palette onto a picture frame. OnPageMessage brings in the record, and LoadRecord
 * fills the controls and keeps a copy in working_ for OnRestore. The mouse handlers only move icon
 * rectangles; OnUpdate turns them into points relative to frame_ and writes them to the record.
 * The external image editor runs beside the page, and its end leads back into LoadPicture.
 */
#include "recorder/alarms/emap_page.h"

#include "platform/files/replace_file.h"
#include "recorder/alarms/lang_format.h"
#include "recorder/core/history_log.h"
#include "recorder/core/language_table.h"
#include "recorder/core/message_box.h"
#include "recorder/ui/layout_file.h"
#include "shared/skin/skin_library.h"

#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>

#include <filesystem>
#include <fstream>

namespace {
constexpr const char* kSection = "IDD_Map";
constexpr int kLangSureUpdate = 247;

// The layout's right and bottom are exclusive, while a QRect built from two points includes both.
// {10, 20, 42, 52} therefore becomes a 32 x 32 rectangle whose last pixel is (41, 51), and four
// zeros become an empty one.
QRect rectOf(const int r[4]) { return QRect(QPoint(r[0], r[1]), QPoint(r[2] - 1, r[3] - 1)); }

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
}  // namespace

FMapSetting::FMapSetting(AlarmConfig* config, Routes routes, const SkinLibrary* skin, QWidget* parent)
    : QWidget(parent), config_(config), routes_(std::move(routes)), skin_(skin) {
    setObjectName(kSection);
    setMouseTracking(true);
    resize(640, 520);
    const auto button = [this](const char* text, int id, QRect r, const char* key) {
        auto* b = new QPushButton(QString::fromStdString(GetLangText(kSection, key, text)), this);
        b->setObjectName(QString::number(id));
        b->setGeometry(r);
        return b;
    };
    auto* noLabel = new QLabel(QString::fromStdString(GetLangText(kSection, "IDC_No", "No.")), this);
    noLabel->setGeometry(300, 280, 40, 22);
    number_ = new QLabel(this);
    number_->setObjectName("1000");
    number_->setGeometry(344, 280, 40, 22);
    auto* nameLabel = new QLabel(QString::fromStdString(GetLangText(kSection, "IDC_Name", "Name")), this);
    nameLabel->setGeometry(300, 310, 80, 22);
    name_ = new QLineEdit(this);
    name_->setObjectName("1462");
    name_->setMaxLength(kMaxText);
    name_->setGeometry(384, 310, 240, 24);
    auto* infoLabel = new QLabel(QString::fromStdString(GetLangText(kSection, "IDC_Infor", "Information")), this);
    infoLabel->setGeometry(300, 340, 80, 22);
    info_ = new QLineEdit(this);
    info_->setObjectName("1465");
    info_->setMaxLength(kMaxText);
    info_->setGeometry(384, 340, 240, 24);
    label_ = new QLineEdit(this);
    label_->setObjectName("1468");
    label_->setReadOnly(true);
    label_->setGeometry(300, 372, 324, 24);
    edit_ = button("Edit", 1463, QRect(300, 410, 76, 28), "IDC_Edit");
    import_ = button("Import", 1464, QRect(382, 410, 76, 28), "IDC_Import");
    update_ = button("Update", 1215, QRect(300, 450, 76, 28), "IDC_Update");
    restore_ = button("Restore", 1216, QRect(382, 450, 76, 28), "IDC_Restore");
    default_ = button("Default", 1218, QRect(464, 450, 76, 28), "IDC_Default");
    connect(update_, &QPushButton::clicked, this, [this] { OnUpdate(); });
    connect(restore_, &QPushButton::clicked, this, [this] { OnRestore(); });
    connect(default_, &QPushButton::clicked, this, [this] { OnDefault(); });
    connect(import_, &QPushButton::clicked, this, [this] { OnImport(); });
    connect(edit_, &QPushButton::clicked, this, [this] { OnEdit(); });
    // textEdited fires for the user's typing only, not for setText, so LoadRecord can fill both
    // fields without marking the page as changed.
    connect(name_, &QLineEdit::textEdited, this, [this] { SetDirty(true); });
    connect(info_, &QLineEdit::textEdited, this, [this] { SetDirty(true); });

    // The blank picture: 320 x 240, white.
    blank_ = QImage(320, 240, QImage::Format_RGB888);
    blank_.fill(Qt::white);
    highlight_ = QRect();

    // Everything below hangs on this rectangle: without a loaded skin or an rcPan entry, frame_
    // stays empty and Draw stops after the background.
    int pan[4] = {0, 0, 0, 0};
    if (!skin_ || !skin_->isLoaded()) {
        AppMessageBox(FillLangText("File %s not found! Please re-install the program.", skin_ ? skin_->path() : ""),
                      this, MB_OK);
    } else if (ReadIniRect("EMAP", "rcPan", pan)) {
        pan_ = rectOf(pan);
        // The picture frame (1460) at the palette's left, the video pane
        // frame (1459) below it.
        frame_ = QRect(pan_.left() + 4, pan_.top() + 4, 324, 244);
        box_ = QRect(frame_.left() + 2, frame_.top() + 2, 320, 240);
        paneFrame_ = QRect(pan_.left(), pan_.bottom() + 12, 260, 200);
        videoRect_ = QRect(paneFrame_.left() + 10, paneFrame_.top() + 10, 240, 180);
        // Icon rectangles in the layout count from the palette's corner and are shifted to page
        // coordinates here: with pan_ at (10, 10), a layout corner of (340, 8) becomes (350, 18).
        // home never changes after this; rect is what a drag moves.
        const auto load = [&](Icon& icon, const std::string& key, const std::string& stem) {
            int r[4] = {0, 0, 0, 0};
            ReadIniRect("EMAP", key.c_str(), r);
            icon.home = rectOf(r).translated(pan_.topLeft());
            icon.rect = icon.home;
            icon.up = stem + "_UP";
            icon.disabled = stem + "_UN";
        };
        for (int i = 0; i < 16; ++i) {
            load(cameras_[size_t(i)], "c" + std::to_string(i + 1), "MAP_CAM" + std::to_string(i + 1));
            load(sensors_[size_t(i)], "s" + std::to_string(i + 1), "MAP_SENSOR" + std::to_string(i + 1));
        }
        for (int n = 0; n < 12; ++n) load(relays_[size_t(n)], "r" + std::to_string(n + 1), "MAP_RELAY" + std::to_string(n + 1));
        if (routes_.video.create) {
            pane_ = routes_.video.create(this);
            if (pane_) {
                pane_->setObjectName("30000");
                pane_->setGeometry(videoRect_);
                pane_->hide();
            }
        }
    }
    SetDirty(false);
    LoadRecord();
    initialised_ = true;
}

FMapSetting::~FMapSetting() {
    if (editor_) {
        // The finished handler captures this and uses its members, so it is cut off before the
        // kill; otherwise it could run during the wait, on a page being destroyed. The wait lasts
        // three seconds at most.
        editor_->disconnect(this);
        editor_->kill();
        editor_->waitForFinished(3000);
    }
}

// Returns 0 for a foreign message and 1 for its own. A select with a pointer switches to that
// record, which the page does not own and keeps using until the next one comes. A select with 0
// means the page is being left: pending changes are written or thrown away, and the answer cannot
// hold the page back.
long FMapSetting::OnPageMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    if (msg != setuppage::kMessage) return 0;
    if (wParam != setuppage::kSelect) return 1;
    if (lParam) {
        record_ = reinterpret_cast<EmapItem*>(lParam);
        LoadRecord();
    } else if (Dirty()) {
        const bool yes = routes_.askSave ? routes_.askSave()
                                         : AppMessageBox(GetLangString(kLangSureUpdate), this, MB_YESNO) == IDYES;
        if (yes)
            OnUpdate();
        else
            OnRestore();
    }
    return 1;
}

FMapSetting::Icon& FMapSetting::IconAt(int kind, int index) {
    return kind == 0 ? cameras_[size_t(index)] : kind == 1 ? sensors_[size_t(index)] : relays_[size_t(index)];
}
const FMapSetting::Icon& FMapSetting::IconAt(int kind, int index) const {
    return kind == 0 ? cameras_[size_t(index)] : kind == 1 ? sensors_[size_t(index)] : relays_[size_t(index)];
}
QRect FMapSetting::IconRect(int kind, int index) const { return IconAt(kind, index).rect; }
bool FMapSetting::IconEnabled(int kind, int index) const { return IconAt(kind, index).enabled; }
// There is no separate flag: the enabled state of the Update button is the record of unsaved
// changes.
bool FMapSetting::Dirty() const { return update_->isEnabled(); }

void FMapSetting::SetDirty(bool on) {
    update_->setEnabled(on);
    restore_->setEnabled(on);
}

// The picture is dropped first, so a record without one, or with one that fails to load, shows the
// blank picture and not the previous record's.
void FMapSetting::LoadRecord() {
    picture_ = QImage();
    if (!record_) {
        number_->clear();
        name_->clear();
        info_->clear();
        update();
        return;
    }
    number_->setText(QString::number(record_->index + 1));
    name_->setText(QString::fromStdString(record_->name.substr(0, kMaxText)));
    info_->setText(QString::fromStdString(record_->info.substr(0, kMaxText)));
    if (!record_->picture.empty()) {
        const EmapPicture pic = LoadEmapPicture(record_->picture);
        if (pic.loaded) picture_ = pic.image;
    }
    working_ = *record_;
    PlaceIcons();
    highlight_ = QRect();
    update();
}

// Sets each icon's enabled state and rectangle from the record and the present setup. Stored
// points count from frame_'s corner: with the frame at (14, 14), a point of (50, 30) puts the icon
// at (64, 44). A -1 in either coordinate, or a disabled icon, means the palette position.
void FMapSetting::PlaceIcons() {
    if (restoring_ || !record_) return;
    const int cams = routes_.cameraCount ? routes_.cameraCount() : 0;
    const auto place = [this](Icon& icon, const alarmkeys::MapPoint& pt, bool enabled) {
        icon.enabled = enabled;
        if (!enabled || pt.x == -1 || pt.y == -1)
            icon.rect = icon.home;
        else
            icon.rect = QRect(frame_.topLeft() + QPoint(pt.x, pt.y), icon.home.size());
    };
    for (int i = 0; i < 16; ++i)
        place(cameras_[size_t(i)], record_->cameras[size_t(i)],
              i < cams && (!routes_.cameraEnabled || routes_.cameraEnabled(i)));
    static const std::vector<std::unique_ptr<SensorInput>> noSensors;
    const auto& sensors = config_ ? config_->Sensors() : noSensors;
    for (int k = 0; k < 16; ++k) {
        const bool on = size_t(k) < sensors.size() && sensors[size_t(k)]->enabled;
        place(sensors_[size_t(k)], record_->sensors[size_t(k)], on);
    }
    static const std::vector<std::unique_ptr<RelayOutput>> noRelays;
    const auto& relays = config_ ? config_->Relays() : noRelays;
    for (int n = 0; n < 12; ++n) {
        const bool on = size_t(n) < relays.size() && relays[size_t(n)]->enabled;
        place(relays_[size_t(n)], record_->relays[size_t(n)], on);
    }
}

// Takes a picture file over as the record's own. It is decoded before anything is copied, so an
// unusable file leaves the record, the program folder and the shown picture as they were. The
// extension keeps its letter case: plan.JPG for index 2 becomes Emap3.JPG.
bool FMapSetting::LoadPicture(const std::string& path) {
    if (!record_) return false;
    const EmapPicture pic = LoadEmapPicture(path);
    if (!pic.loaded) return false;
    const std::string target = routes_.programFolder + "Emap" + std::to_string(record_->index + 1) + "." + pic.extension;
    std::error_code ec;
    // An edited picture can be the target itself and then needs no copy. The error_code form
    // returns false and does not throw when the target does not exist yet, which leads to the
    // copy.
    if (!std::filesystem::equivalent(path, target, ec)) {
        if (!platform::replaceFile(target, readAll(path))) {
            LogHistory("Cannot copy the e-map picture %s to %s.", path.c_str(), target.c_str());
            return false;
        }
    }
    record_->picture = target;
    picture_ = pic.image;
    update();
    return true;
}

void FMapSetting::OnUpdate() {
    if (!record_) return;
    record_->name = name_->text().toStdString().substr(0, kMaxText);
    record_->info = info_->text().toStdString().substr(0, kMaxText);
    // The reverse of PlaceIcons: an icon at (64, 44) with the frame at (14, 14) is stored as (50,
    // 30). One standing at its palette position gets a default MapPoint, not coordinates.
    const auto store = [this](const Icon& icon) {
        if (icon.rect.topLeft() == icon.home.topLeft()) return alarmkeys::MapPoint{};
        const QPoint p = icon.rect.topLeft() - frame_.topLeft();
        return alarmkeys::MapPoint{p.x(), p.y()};
    };
    for (size_t i = 0; i < 16; ++i) record_->cameras[i] = store(cameras_[i]);
    for (size_t k = 0; k < 16; ++k) record_->sensors[k] = store(sensors_[k]);
    for (size_t n = 0; n < 12; ++n) record_->relays[n] = store(relays_[n]);
    if (routes_.refreshTree) routes_.refreshTree();
    working_ = *record_;
    SetDirty(false);
}

void FMapSetting::OnRestore() {
    if (!record_) return;
    *record_ = working_;
    LoadRecord();
    SetDirty(false);
}

// Sends all icons to the palette but leaves the record's points alone until Update stores the
// change. restoring_ makes the PlaceIcons call inside LoadRecord return early; without it the
// icons would jump back to their stored places. Typed text that was not updated is replaced by the
// record's.
void FMapSetting::OnDefault() {
    for (auto& i : cameras_) i.rect = i.home;
    for (auto& i : sensors_) i.rect = i.home;
    for (auto& i : relays_) i.rect = i.home;
    restoring_ = true;
    LoadRecord();
    restoring_ = false;
    SetDirty(true);
}

void FMapSetting::OnImport() {
    if (!routes_.chooseImportFile) return;
    const std::string file = routes_.chooseImportFile();
    if (file.empty() || !LoadPicture(file)) return;
    SetDirty(true);
}

bool FMapSetting::OnEdit() {
    if (!record_ || EditorRunning()) return false;
    const std::string target = routes_.programFolder + "Emap" + std::to_string(record_->index + 1) + ".bmp";
    std::string file = record_->picture;
    std::error_code ec;
    // With no picture file to open, the blank picture is copied under the map's own name. The
    // record does not get that path until the editor ends with code 0 and LoadPicture accepts the
    // file.
    if (file.empty() || !std::filesystem::exists(file, ec)) {
        const std::string blank = readAll(routes_.programFolder + "empty.bmp");
        if (blank.empty() || !platform::replaceFile(target, blank)) return false;
        file = target;
    }
    if (routes_.editor.empty()) return false;
    // An argument vector, no shell; the page goes on while the editor runs.
    editor_ = new QProcess(this);
    // Runs from the event loop when the process ends; a crash or another exit code leaves the
    // record as it was.
    connect(editor_, &QProcess::finished, this, [this, file](int code, QProcess::ExitStatus status) {
        bool reloaded = false;
        if (status == QProcess::NormalExit && code == 0 && LoadPicture(file)) {
            SetDirty(true);
            reloaded = true;
        }
        // The process object is still emitting its signal, so it is deleted later, not here.
        // editor_ is cleared before the callback, which therefore sees no editor running.
        editor_->deleteLater();
        editor_ = nullptr;
        if (onEditorDone_) onEditorDone_(reloaded);
    });
    editor_->start(QString::fromStdString(routes_.editor), {QString::fromStdString(file)});
    if (!editor_->waitForStarted(5000)) {
        LogHistory("The image editor %s did not start.", routes_.editor.c_str());
        editor_->deleteLater();
        editor_ = nullptr;
        return false;
    }
    return true;
}

// False leaves the drag state untouched, and mousePressEvent then goes on looking for another icon
// under the point.
bool FMapSetting::BeginDrag(int kind, int index) {
    if (kind < 0 || kind > 2 || index < 0 || index >= Count(kind)) return false;
    const Icon& icon = IconAt(kind, index);
    if (!icon.enabled) return false;
    // The name is read from these lists further down, so the index must lie inside them now,
    // whatever held when the icon was enabled.
    if (kind == 1 && (!config_ || size_t(index) >= config_->Sensors().size())) return false;
    if (kind == 2 && (!config_ || size_t(index) >= config_->Relays().size())) return false;
    dragKind_ = kind;
    dragIndex_ = index;
    std::string name;
    if (kind == 0) {
        name = routes_.cameraName ? routes_.cameraName(index) : "";
        videoCamera_ = index;
        if (pane_ && routes_.video.attach) {
            routes_.video.attach(pane_, index);
            pane_->show();
        }
    } else {
        name = kind == 1 ? config_->Sensors()[size_t(index)]->name : config_->Relays()[size_t(index)]->name;
        videoCamera_ = -1;
        if (pane_) {
            if (routes_.video.attach) routes_.video.attach(pane_, -1);
            pane_->hide();
        }
    }
    static const char* const kinds[] = {"Camera", "Sensor", "Relay"};
    label_->setText(QString::fromStdString(
        name.empty() ? std::string(kinds[kind]) + std::to_string(index + 1) + " is not setup!" : name));
    update();
    return true;
}

void FMapSetting::DropAt(QPoint pt) {
    if (dragKind_ < 0) return;
    Icon& icon = IconAt(dragKind_, dragIndex_);
    // A release inside the icon's own rectangle moves nothing. Otherwise the point becomes the
    // icon's upper left corner, and the opposite corner has to fit too: in a frame covering x 14
    // to 337, a 32-pixel icon may start at 305 at most, as 305 + 32 = 337. A release at 306 sends
    // it home.
    if (!icon.rect.contains(pt)) {
        const QPoint far = pt + QPoint(icon.rect.width(), icon.rect.height());
        if (frame_.contains(pt) && frame_.contains(far))
            icon.rect.moveTopLeft(pt);
        else
            icon.rect = icon.home;
    }
    highlight_ = icon.rect.adjusted(-1, -1, 1, 1);
    dragKind_ = dragIndex_ = -1;
    setCursor(Qt::ArrowCursor);
    SetDirty(true);
    update();
}

void FMapSetting::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    const QPoint pt = e->position().toPoint();
    // Cameras are tried first, then sensors, then relays. An icon that BeginDrag refuses does not
    // end the search.
    for (int kind = 0; kind < 3; ++kind)
        for (int i = 0; i < Count(kind); ++i)
            if (IconAt(kind, i).rect.contains(pt) && BeginDrag(kind, i)) {
                if (skin_) {
                    const QImage c = skin_->transparentBitmap("CURSOR_MAP_DRAG");
                    // The hot spot is the bitmap's corner, matching DropAt, which puts the icon's
                    // corner at the pointer.
                    if (!c.isNull()) setCursor(QCursor(QPixmap::fromImage(c), 0, 0));
                }
                return;
            }
}

void FMapSetting::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) DropAt(e->position().toPoint());
}

void FMapSetting::mouseMoveEvent(QMouseEvent* e) {
    if (dragKind_ >= 0 || !skin_) return;
    const QPoint pt = e->position().toPoint();
    for (int kind = 0; kind < 3; ++kind)
        for (int i = 0; i < Count(kind); ++i)
            if (IconAt(kind, i).enabled && IconAt(kind, i).rect.contains(pt)) {
                const QImage c = skin_->transparentBitmap("CURSOR_MAP_HOVER");
                if (!c.isNull()) setCursor(QCursor(QPixmap::fromImage(c), 12, 2));
                return;
            }
    setCursor(Qt::ArrowCursor);
}

void FMapSetting::Draw(QPainter& p) {
    p.fillRect(rect(), palette().window());
    if (frame_.isEmpty()) return;
    p.setPen(QPen(QColor(120, 120, 120), 1));
    p.drawRect(frame_.adjusted(0, 0, -1, -1));
    p.drawRect(paneFrame_.adjusted(0, 0, -1, -1));
    if (picture_.isNull()) {
        p.drawImage(box_, blank_);
    } else {
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(FitPicture(picture_.size(), box_, true), picture_);
    }
    const auto bitmap = [this](const std::string& n) { return skin_ ? skin_->transparentBitmap(n) : QImage(); };
    for (int kind = 0; kind < 3; ++kind)
        for (int i = 0; i < Count(kind); ++i) {
            const Icon& icon = IconAt(kind, i);
            p.drawImage(icon.rect, bitmap(icon.enabled ? icon.up : icon.disabled));
        }
    if (!highlight_.isEmpty()) {
        p.setPen(QPen(QColor(255, 0, 0), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRect(highlight_.adjusted(0, 0, -1, -1));
    }
    // The live pane is a child widget and covers this place by itself, so the bitmap is needed
    // only without a chosen camera or without a pane.
    if (videoCamera_ < 0 || !pane_) p.drawImage(videoRect_, bitmap("MAP_NOVIDEO"));
}

void FMapSetting::paintEvent(QPaintEvent*) {
    // Everything is drawn off-screen and put on the page in one go, which avoids flicker. The
    // inner block ends the first painter before its image is used.
    QImage off(size(), QImage::Format_RGB32);
    {
        QPainter p(&off);
        Draw(p);
    }
    QPainter(this).drawImage(0, 0, off);
}

QImage FMapSetting::Render() { return grab().toImage(); }
