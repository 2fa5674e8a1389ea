/*
 * Fills the setup tree and turns clicks, menu commands and page messages into page changes, edits
 * of the records and writes to the settings files. Top-level items stand for categories and their
 * children for records; both sit in one item role, and a child holds only the address of a record
 * owned elsewhere. Clicks go through the frame, which shows the matching page; pages report back
 * through OnPageMessage, which redraws a category. Saving walks the tree, so row order decides the
 * position written for each record. The icons must load before the tree can be filled.
 */
#include "recorder/setup/main_view.h"

#include "recorder/alarms/alarm_config.h"
#include "recorder/core/language_table.h"
#include "recorder/core/message_box.h"
#include "recorder/core/reg_values.h"
#include "recorder/core/video_channel.h"
#include "recorder/setup/setup_env.h"
#include "recorder/setup/super_frame.h"
#include "recorder/ui/setup_page.h"
#include "platform/ini/ini.h"
#include "shared/skin/skin_library.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPixmap>
#include <QStandardItemModel>

#include <filesystem>

namespace {
using namespace setuptree;
namespace ini = platform::ini;
namespace fs = std::filesystem;

// Holds either a category number or the address of a CConfigItem; IsCategory tells them apart by
// size, since no record lies at an address below kCategoryCount.
constexpr int kDataRole = Qt::UserRole + 1;
// Keeps the image index next to the icon, because the number cannot be read back from a QIcon;
// ImageOf returns it.
constexpr int kImageRole = Qt::UserRole + 2;

// One top-level item. For category 2 the image given here is not used: ReloadAll asks AudioImage
// instead, so the icon follows the audio setting.
struct Root {
    int category;
    int entry;  // language text (its resource is the fallback)
    int image;
};
// In insertion order; 2, 4, 5 and 13 are conditional.
constexpr Root kRoots[] = {{0, 1, 0}, {1, 2, 1}, {2, 3, 2}, {3, 4, 3}, {4, 5, 4}, {5, 6, 5},
                           {7, 7, 7}, {9, 9, 9}, {10, 10, 10}, {11, 11, 11}, {12, 12, 12}};
// Has no row in kRoots, as its root comes and goes with the user level; InsertRoot takes its text
// from kUserEntry.
constexpr int kUserCategory = 13;
constexpr int kUserEntry = 13;
constexpr int kLangNewAlarm = 24;
constexpr int kLangNewMap = 235;
constexpr int kLangManualBackup = 15;
constexpr int kLangScheduleBackup = 16;
constexpr int kLangDelete = 245;
constexpr int kResNewAlarm = 3176;
constexpr int kResDelete = 7218;
constexpr int kResManualBackup = 177;
constexpr int kResScheduleBackup = 178;

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Joins with one blank: "Map" and 3 give "Map 3".
std::string Format2(const std::string& text, int n) { return text + " " + std::to_string(n); }

bool WriteKey(const fs::path& file, const std::string& section, const std::string& key, const std::string& value) {
    return ini::writeString(file, section, key, std::string_view(value));
}
}  // namespace

// The model is a child of the view and is deleted with it. The tree stays empty until
// OnInitialUpdate has run.
CMainView::CMainView(CSuperFrame* frame, const SetupEnv* env, QWidget* parent)
    : QTreeView(parent), frame_(frame), env_(env), model_(new QStandardItemModel(this)) {
    setObjectName("setupTree");
    setModel(model_);
    setHeaderHidden(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setIconSize(QSize(kImageSize, kImageSize));
    setContextMenuPolicy(Qt::DefaultContextMenu);
}

CMainView::~CMainView() = default;

// Cuts the icon strip into kImageCount squares and then fills the tree. If the strip is absent or
// too small, images_ stays empty, and that alone keeps ReloadAll and LoadUserItems from inserting
// roots later.
void CMainView::OnInitialUpdate() {
    images_.clear();
    QImage strip = env_ && env_->skin ? env_->skin->bitmap(kImageBitmap) : QImage();
    if (strip.isNull() || strip.width() < kImageSize * kImageCount || strip.height() < kImageSize) {
        AppMessageBox("Could not load bitmaps", this, MB_OK | MB_ICONSTOP);
        return;
    }
    // The loop below reads each scan line as 32-bit QRgb values, which is right only in a 32-bit
    // format; the alpha channel is needed for the transparent pixels.
    strip = strip.convertToFormat(QImage::Format_ARGB32);
    // Key colour 0xFF00FF is transparent.
    for (int y = 0; y < strip.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(strip.scanLine(y));
        for (int x = 0; x < strip.width(); ++x)
            if ((line[x] & 0xFFFFFF) == 0xFF00FF) line[x] = 0;
    }
    // Image i starts at x = i * kImageSize, so the image numbers used in this class are positions
    // in the strip and change meaning if it is rearranged.
    for (int i = 0; i < kImageCount; ++i)
        images_.emplace_back(QPixmap::fromImage(strip.copy(i * kImageSize, 0, kImageSize, kImageSize)));
    ReloadAll();
}

// Counts items at every depth, not just the roots. The lambda is held in a std::function because
// it has to call itself by name.
int CMainView::ItemCount() const {
    int n = 0;
    std::function<void(const QStandardItem*)> walk = [&](const QStandardItem* it) {
        for (int r = 0; r < it->rowCount(); ++r) {
            ++n;
            walk(it->child(r));
        }
    };
    walk(model_->invisibleRootItem());
    return n;
}

// Builds the whole tree once: with kCategoryCount items or more already present it does nothing.
// The roots come first, since AddItem drops records whose root is missing. That is also how a
// model without sensors and relays gets none of them: roots 4 and 5 are skipped, and the later
// fill calls find no node.
void CMainView::ReloadAll() {
    if (images_.empty() || ItemCount() >= kCategoryCount) return;
    setIndentation(30);
    const int flags = env_ ? env_->featureFlags : 0;
    for (const Root& r : kRoots) {
        if (r.category == 2 && (flags & kModelNoAudio)) continue;
        if ((r.category == 4 || r.category == 5) && (flags & kModelNoSensorsAndRelays)) continue;
        InsertRoot(r.category, r.category == 2 ? AudioImage() : r.image);
    }
    LoadUserItems();
    LoadCameraDisplayItems();
    LoadCameraRecordItems();
    FillInputItems();
    FillOutputItems();
    FillAlarmItems();
    FillMapItems();
    AddBackupItems();
}

// Appends a root and remembers it in roots_, where Node finds it. The category indexes roots_
// unchecked, so it must be below kCategoryCount.
void CMainView::InsertRoot(int category, int image) {
    int entry = category == kUserCategory ? kUserEntry : 0;
    for (const Root& r : kRoots)
        if (r.category == category) entry = r.entry;
    auto* item = new QStandardItem(Q(GetLangString(entry)));
    item->setData(QVariant::fromValue<quintptr>(quintptr(category)), kDataRole);
    // Every item shows the expand mark, as the tree's template asks.
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    SetImage(item, image);
    model_->invisibleRootItem()->appendRow(item);
    roots_[size_t(category)] = item;
}

// An index outside images_ is still stored in the role, but the item keeps the icon it had.
void CMainView::SetImage(QStandardItem* item, int image) {
    item->setData(image, kImageRole);
    if (image >= 0 && size_t(image) < images_.size()) item->setIcon(images_[size_t(image)]);
}

int CMainView::AudioImage() const { return RegInt("Audio", "enable", 0) != 0 ? 2 : 23; }

// Can be called again after a change of user: the old root is removed and its pointer cleared, and
// a new one is appended only at user level 0. Clearing matters because removeRow deletes the item
// that roots_ points to.
void CMainView::LoadUserItems() {
    if (QStandardItem* node = roots_[kUserCategory]) {
        model_->invisibleRootItem()->removeRow(node->row());
        roots_[kUserCategory] = nullptr;
    }
    if (!images_.empty() && env_ && env_->UserLevel() == 0) InsertRoot(kUserCategory, kUserCategory);
}

// Rebuilds node 1 and displays_ together, as the items point at the records in that vector. Row n
// is channel n, with at most kMaxChannels rows; RefreshItems relies on node 3 having the same
// order when it copies names.
void CMainView::LoadCameraDisplayItems() {
    const int count = env_ ? std::min(env_->ChannelCount(), kMaxChannels) : 0;
    displays_.clear();
    if (QStandardItem* node = Node(1)) DeleteChildItems(node);
    for (int n = 0; n < count; ++n) {
        auto rec = std::make_unique<CameraDisplayItem>(n);
        LoadCameraDisplay(rec.get(), n, env_->PerDevice());
        // The address is taken before the unique_ptr moves into the vector. Moving the pointer, or
        // growing the vector, does not move the record itself, so the item's address stays good.
        AddItem(1, rec->name, rec.get(), RecordImage(rec.get()));
        displays_.push_back(std::move(rec));
    }
}

void CMainView::LoadCameraRecordItems() {
    const int count = env_ ? std::min(env_->ChannelCount(), kMaxChannels) : 0;
    records_.clear();
    if (QStandardItem* node = Node(3)) DeleteChildItems(node);
    for (int n = 0; n < count; ++n) {
        auto rec = std::make_unique<CameraRecordItem>(n);
        LoadCameraRecord(rec.get(), n, env_->PerDevice(), env_->appDir);
        AddItem(3, rec->name, rec.get(), RecordImage(rec.get()));
        records_.push_back(std::move(rec));
    }
}

// Unlike the camera records, these belong to env_->alarms, and the tree only points at them. The
// node is emptied before the check for an alarm configuration, so without one no old items remain.
// The relay, rule and map fills below work alike.
void CMainView::FillInputItems() {
    if (QStandardItem* node = Node(4)) DeleteChildItems(node);
    if (!env_ || !env_->alarms) return;
    for (auto& s : env_->alarms->Sensors()) AddItem(4, s->name, s.get(), RecordImage(s.get()));
}

void CMainView::FillOutputItems() {
    if (QStandardItem* node = Node(5)) DeleteChildItems(node);
    if (!env_ || !env_->alarms) return;
    for (auto& r : env_->alarms->Relays()) AddItem(5, r->name, r.get(), RecordImage(r.get()));
}

void CMainView::FillAlarmItems() {
    if (QStandardItem* node = Node(7)) DeleteChildItems(node);
    if (!env_ || !env_->alarms) return;
    for (auto& r : env_->alarms->Rules()) AddItem(7, r->name, r.get(), RecordImage(r.get()));
}

void CMainView::FillMapItems() {
    if (QStandardItem* node = Node(12)) DeleteChildItems(node);
    if (!env_ || !env_->alarms) return;
    for (auto& m : env_->alarms->Emaps()) AddItem(12, m->name, m.get(), RecordImage(m.get()));
}

// The two entries are fixed and have no settings to load. The old items go before the records they
// point at, and each record's kind serves as its image number too.
void CMainView::AddBackupItems() {
    if (QStandardItem* node = Node(11)) DeleteChildItems(node);
    backups_.clear();
    auto manual = std::make_unique<BackupItem>(kKindManualBackup, 0);
    manual->name = GetLangString(kLangManualBackup, kResManualBackup);
    auto schedule = std::make_unique<BackupItem>(kKindScheduleBackup, 1);
    schedule->name = GetLangString(kLangScheduleBackup, kResScheduleBackup);
    for (auto* b : {manual.get(), schedule.get()}) AddItem(11, b->name, b, b->kind);
    backups_.push_back(std::move(manual));
    backups_.push_back(std::move(schedule));
}

// Removes and deletes the items only; the records stay with their owners and the root itself stays
// in place.
void CMainView::DeleteChildItems(QStandardItem* node) {
    if (node && node->rowCount() > 0) node->removeRows(0, node->rowCount());
}

int CMainView::CountChildren(QStandardItem* node) const { return node ? node->rowCount() : 0; }

// Returns null when the category has no root. The record must not be null, because a stored 0
// would read as category 0, and it must live as long as the item, which keeps the bare address.
// The model owns the new item once it is appended.
QStandardItem* CMainView::AddItem(int category, const std::string& text, CConfigItem* record, int image) {
    QStandardItem* node = Node(category);
    if (!node) return nullptr;
    auto* item = new QStandardItem(Q(text));
    item->setData(QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(record)), kDataRole);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    SetImage(item, image);
    node->appendRow(item);
    return item;
}

// ---- item data ---------------------------------------------------------------------------

bool CMainView::IsCategory(const QStandardItem* item) {
    return item && item->data(kDataRole).value<quintptr>() < quintptr(kCategoryCount);
}

// Climbs to the nearest item that holds a category number, so a rule under root 7 gives 7, just as
// the root does. Gives -1 for null or when no such parent exists.
int CMainView::CategoryOf(const QStandardItem* item) {
    if (!item) return -1;
    if (IsCategory(item)) return int(item->data(kDataRole).value<quintptr>());
    return item->parent() ? CategoryOf(item->parent()) : -1;
}

// Returns null for roots, so callers can use the result to tell records from categories. The cast
// is sound only because AddItem stored the address as a CConfigItem pointer; storing a derived
// pointer type could shift it.
CConfigItem* CMainView::RecordOf(const QStandardItem* item) {
    if (!item || IsCategory(item)) return nullptr;
    return reinterpret_cast<CConfigItem*>(item->data(kDataRole).value<quintptr>());
}

int CMainView::ImageOf(const QStandardItem* item) const { return item ? item->data(kImageRole).toInt() : -1; }

QStandardItem* CMainView::Node(int category) const {
    return category >= 0 && category < kCategoryCount ? roots_[size_t(category)] : nullptr;
}

// Null when nothing is current, since the model returns null for an invalid index; IsCategory,
// CategoryOf and RecordOf accept that null.
QStandardItem* CMainView::Selected() const { return model_->itemFromIndex(currentIndex()); }

void CMainView::Select(QStandardItem* item) {
    if (item) setCurrentIndex(item->index());
}

// Picks the icon from the record's state, so it must be asked again after each change, as
// RefreshItems does. For a camera display, status is tested first: status 0 gives 15 whatever
// display holds, while status 1 gives 1 or 14 depending on display. A null record gives 0.
int CMainView::RecordImage(const CConfigItem* r) {
    switch (r ? r->kind : -1) {
        case kKindCameraDisplay: {
            auto* d = static_cast<const CameraDisplayItem*>(r);
            if (d->status != 1) return 15;
            return d->display != 0 ? 1 : 14;
        }
        case kKindCameraRecord: {
            const int mode = static_cast<const CameraRecordItem*>(r)->recordMode;
            return mode == 0 ? 16 : mode == 1 ? 3 : 17;
        }
        case kKindSensor: return static_cast<const SensorInput*>(r)->enabled == 1 ? 4 : 31;
        case kKindRelay: return static_cast<const RelayOutput*>(r)->enabled == 1 ? 5 : 32;
        case kKindAlarmRule: return static_cast<const AlarmRule*>(r)->enabled == 1 ? 7 : 18;
        case kKindEmap: return 12;
        case kKindManualBackup: return 28;
        case kKindScheduleBackup: return 29;
        default: return 0;
    }
}

// ---- clicks and menu ----------------------------------------------------------------------

void CMainView::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) {
        const QModelIndex index = indexAt(e->position().toPoint());
        if (QStandardItem* item = model_->itemFromIndex(index)) {
            Select(item);
            OnItemClicked(item);
        }
    }
    if (e->button() == Qt::RightButton) {
        // The right click keeps the selection; the menu is the selection's.
        RunMenu(MenuFor(Selected()), e->globalPosition().toPoint());
        return;
    }
    QTreeView::mousePressEvent(e);
}

// The menu has already run from mousePressEvent; accepting the event here keeps it from travelling
// on to the parent widget.
void CMainView::contextMenuEvent(QContextMenuEvent* e) { e->accept(); }

// A record opens its own page. Categories 0, 2, 9, 10 and 13 open the page of the same number, and
// the remaining ones share page 14. For 2 and 9 the page must be shown before the message, which
// goes to whichever page is on display.
void CMainView::OnItemClicked(QStandardItem* item) {
    if (!frame_ || !item) return;
    if (CConfigItem* rec = RecordOf(item)) {
        frame_->ShowRecordPage(rec);
        return;
    }
    const int c = CategoryOf(item);
    if (c == 0 || c == 10 || c == 13) {
        frame_->ShowPage(c);
    } else if (c == 2 || c == 9) {
        frame_->ShowPage(c);
        frame_->SendToShownPage(setuppage::kSelect, setuppage::kLoadSettings);
    } else {
        frame_->ShowPage(14);
    }
}

// Gives the index into the menus table of RunMenu, or -1 for no menu; the two must be changed
// together. Single cameras, sensors, relays and backup entries have none, while a rule or map gets
// the same Add and Remove menu as its root.
int CMainView::MenuFor(QStandardItem* item) const {
    if (!item) return -1;
    if (IsCategory(item)) {
        switch (CategoryOf(item)) {
            case 1: return 1;
            case 3: return 2;
            case 4:
            case 5: return 3;
            case 7:
            case 12: return 0;
            default: return -1;
        }
    }
    const CConfigItem* r = RecordOf(item);
    return r && (r->kind == kKindAlarmRule || r->kind == kKindEmap) ? 0 : -1;
}

// Only a negative index is turned away, so the rest must lie within the table. The chosen id goes
// to the frame's OnCommand and is not acted on here.
void CMainView::RunMenu(int submenu, const QPoint& global) {
    if (submenu < 0) return;
    struct Entry {
        uint32_t id;
        const char* key;
        const char* text;
    };
    static const std::vector<std::vector<Entry>> menus = {
        {{kAdd, "ID_EDIT_PASTE", "Add"}, {kRemove, "ID_EDIT_CLEAR", "Remove"}},
        {{kEnableCameras, "ID_CAMERA_EnableAll", "Enable all cameras"},
         {kDisableCameras, "ID_CAMERA_DisableAll", "Disable all cameras"}},
        {{kRecordAlways, "ID_RECORD_AllFull", "Enable full recording for all cameras"},
         {kRecordMotion, "ID_RECORD_AllMotion", "Record upon motion for all cameras"},
         {kRecordNever, "ID_RECORD_NoRecord", "Disable recording for all cameras"}},
        {{kIoEnable, "ID_IO_EnableAll", "Enable all"}, {kIoDisable, "ID_IO_DisableAll", "Disable all"}},
    };
    QMenu menu(this);
    menu.setObjectName("menu3190");
    for (const Entry& e : menus[size_t(submenu)]) {
        QAction* a = menu.addAction(Q(GetLangText("IDR_TOOLS", e.key, e.text)));
        // The object name is the command id in decimal, which lets an action be found
        // independently of its translated text.
        a->setObjectName(QString::number(e.id));
        if (e.id == kAdd) a->setEnabled(CanAdd());
        if (e.id == kRemove) a->setEnabled(CanRemove());
        connect(a, &QAction::triggered, this, [this, id = e.id] {
            if (frame_) frame_->OnCommand(id);
        });
    }
    menu.exec(global);
}

// Works with the root or one of its records selected, as CategoryOf gives the same number for
// both. OnEditAdd repeats this test, so the limits hold even when the command does not come from
// the menu.
bool CMainView::CanAdd() const {
    const int c = CategoryOf(Selected());
    if (c == 7) return CountChildren(Node(7)) < kMaxAlarms;
    if (c == 12) return CountChildren(Node(12)) < kMaxMaps;
    return false;
}

bool CMainView::CanRemove() const {
    QStandardItem* s = Selected();
    return s && !IsCategory(s);
}

// ---- Add and Remove ------------------------------------------------------------------------

void CMainView::OnEditAdd() {
    QStandardItem* sel = Selected();
    const int c = CategoryOf(sel);
    if (!CanAdd() || !env_ || !env_->alarms) return;
    const int n = CountChildren(Node(c));
    CConfigItem* record = nullptr;
    QStandardItem* item = nullptr;
    if (c == 7) {
        auto rule = std::make_unique<AlarmRule>(n);
        rule->name = CutField(Format2(GetLangString(kLangNewAlarm, kResNewAlarm), n + 1), setupfields::kName);
        rule->enabled = 1;
        rule->fullScreen = 0;
        rule->holdSeconds = 15;
        rule->activationSeconds = 0;
        rule->mailInterval = 30;
        rule->mailTimes = -1;
        rule->cameraConditions.fill(3);
        rule->sensorConditions.fill(3);
        rule->recordActions.fill(0);
        rule->relayActions.fill(0);
        record = rule.get();
        item = AddItem(7, rule->name, record, 7);
        // Ownership passes to the alarm configuration here; `record` was read before the move and
        // is the pointer used from now on, as `rule` is empty afterwards.
        env_->alarms->AppendRule(std::move(rule));
    } else {
        auto map = std::make_unique<EmapItem>(n);
        map->name = CutField(Format2(GetLangString(kLangNewMap), n + 1), setupfields::kName);
        record = map.get();
        item = AddItem(12, map->name, record, 12);
        env_->alarms->AppendEmap(std::move(map));
    }
    SaveItems(c);
    if (frame_) frame_->ShowRecordPage(record);
    // When the root was selected its children may be folded away; expanding it brings the new item
    // into view.
    if (IsCategory(sel)) expand(sel->index());
    Select(item);
}

// Asks first, then removes the selected rule or map from the tree and writes the rest. Since
// SaveItems numbers by row, removing the second of three rules stores the third at position 1 and
// a count of 2.
void CMainView::OnEditRemove() {
    QStandardItem* sel = Selected();
    const CConfigItem* rec = RecordOf(sel);
    if (!rec) return;
    if (AppMessageBox(GetLangString(kLangDelete, kResDelete), this, MB_OKCANCEL | MB_ICONQUESTION) != IDOK) return;
    if (rec->kind != kKindAlarmRule && rec->kind != kKindEmap) return;
    // For rules and maps the kind equals the category number, which SaveItems relies on as well.
    const int c = rec->kind;
    // Leaves the record's page before its item goes and the lists are reloaded. After removeRow
    // `sel` is deleted and must not be used.
    if (frame_) frame_->ShowPage(14);
    sel->parent()->removeRow(sel->row());
    SaveItems(c);
    // The lists are rebuilt from the files, which refills the tree.
    if (env_ && env_->loadAlarmConfig) env_->loadAlarmConfig();
}

// ---- bulk commands -------------------------------------------------------------------------

void CMainView::SetAllCameras(int flag) {
    QStandardItem* sel = Selected();
    if (!IsCategory(sel) || CategoryOf(sel) != 1) return;
    for (auto& d : displays_) d->status = flag != 0 ? 1 : 0;
    RefreshItems(1);
}

void CMainView::SetAllRecordModes(int mode) {
    QStandardItem* sel = Selected();
    if (!IsCategory(sel) || CategoryOf(sel) != 3) return;
    for (auto& r : records_) r->recordMode = mode;
    RefreshItems(3);
}

// Reaches the records through the tree, since they belong to the alarm configuration. Each cast
// yields null for the other type, so one loop serves sensors and relays.
void CMainView::SetAllIo(int flag) {
    QStandardItem* sel = Selected();
    const int c = CategoryOf(sel);
    if (!IsCategory(sel) || (c != 4 && c != 5)) return;
    QStandardItem* node = Node(c);
    for (int i = 0; i < node->rowCount(); ++i) {
        CConfigItem* r = RecordOf(node->child(i));
        if (auto* s = dynamic_cast<SensorInput*>(r)) s->enabled = flag;
        if (auto* o = dynamic_cast<RelayOutput*>(r)) o->enabled = flag;
    }
    RefreshItems(c);
}

// Brings texts and icons in line with the records. Category 2 has no records, so only its root
// icon changes. Category 1 does more: each name is copied to the same row of node 3, item and
// record both, and the display settings are saved.
void CMainView::RefreshItems(int category) {
    if (category == kUserCategory) return;
    if (category == 2) {
        if (QStandardItem* node = Node(2)) SetImage(node, AudioImage());
        return;
    }
    QStandardItem* node = Node(category);
    if (!node) return;
    for (int i = 0; i < node->rowCount(); ++i) {
        QStandardItem* child = node->child(i);
        CConfigItem* r = RecordOf(child);
        if (!r) continue;
        child->setText(Q(r->name));
        if (category == 1) {
            if (QStandardItem* mon = Node(3); mon && i < mon->rowCount()) {
                mon->child(i)->setText(Q(r->name));
                if (CConfigItem* m = RecordOf(mon->child(i))) m->name = r->name;
            }
        }
        SetImage(child, RecordImage(r));
    }
    if (category == 1) SaveItems(1);
}

// A page calls this after changing settings, with the category in lParam. Other messages are
// ignored, and the result is 1 in either case.
long CMainView::OnPageMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    if (msg == setuppage::kMessage && wParam == setuppage::kSelect) RefreshItems(int(lParam));
    return 1;
}

// ---- saving --------------------------------------------------------------------------------

void CMainView::SaveItems(int category) {
    QStandardItem* node = Node(category);
    if (!node) return;
    std::vector<CConfigItem*> recs;
    for (int i = 0; i < node->rowCount(); ++i) {
        CConfigItem* r = RecordOf(node->child(i));
        // The casts below trust the kind, so collection stops at the first row that does not
        // match; later rows are not saved.
        if (!r || r->kind != category) break;
        recs.push_back(r);
    }
    const fs::path alarmFile = env_ && env_->alarms ? env_->alarms->AlarmFile() : fs::path();
    const fs::path mapFile = env_ && env_->alarms ? env_->alarms->MapFile() : fs::path();
    using namespace alarmkeys;
    switch (category) {
        case 1:
            for (size_t n = 0; n < recs.size(); ++n)
                SaveCameraDisplay(*static_cast<CameraDisplayItem*>(recs[n]), int(n));
            break;
        case 3:
            for (size_t n = 0; n < recs.size(); ++n) {
                SaveCameraRecord(static_cast<CameraRecordItem*>(recs[n]), int(n));
                // The bound keeps n inside g_channels, and a position without a channel object has
                // just its record settings saved.
                if (VideoChannel* ch = n < size_t(kMaxChannels) ? g_channels[n] : nullptr) {
                    ch->TakeMaskChanged();
                    ch->SaveShield();
                }
            }
            break;
        case 4:
        case 5: {
            if (alarmFile.empty()) break;
            const std::string section = category == 4 ? kInput : kOutput;
            for (size_t j = 0; j < recs.size(); ++j) {
                const int i = int(j);
                int card = 0, pin = 0, enabled = 0;
                std::string note;
                if (auto* s = dynamic_cast<SensorInput*>(recs[j])) {
                    card = s->card, pin = s->input, enabled = s->enabled, note = s->note;
                } else if (auto* o = dynamic_cast<RelayOutput*>(recs[j])) {
                    card = o->card, pin = o->output, enabled = o->enabled, note = o->note;
                }
                // The key without a suffix holds card and pin together: card 1, input 3 is stored
                // as "1,3".
                WriteKey(alarmFile, section, Key(i, ""), std::to_string(card) + "," + std::to_string(pin));
                WriteKey(alarmFile, section, Key(i, kEnable), std::to_string(enabled));
                WriteKey(alarmFile, section, Key(i, kName), recs[j]->name);
                WriteKey(alarmFile, section, Key(i, kNote), note);
            }
            WriteKey(alarmFile, section, kCount, std::to_string(recs.size()));
            break;
        }
        case 7: {
            if (alarmFile.empty()) break;
            // The error_code form makes a failed lookup count as "not there" instead of throwing.
            // A file that cannot be found is stored as an empty name, while the record in memory
            // keeps its own.
            auto exists = [&](const std::string& f) {
                std::error_code ec;
                return !f.empty() && fs::exists(ResolveInAppDir(f), ec);
            };
            for (size_t k = 0; k < recs.size(); ++k) {
                auto* r = static_cast<AlarmRule*>(recs[k]);
                const int i = int(k);
                WriteKey(alarmFile, kAlarm, Key(i, kName), r->name);
                WriteKey(alarmFile, kAlarm, Key(i, kRuleEnabled), std::to_string(r->enabled));
                WriteKey(alarmFile, kAlarm, Key(i, kCameras), FormatIntList(r->cameraConditions));
                WriteKey(alarmFile, kAlarm, Key(i, kRecord), FormatIntList(r->recordActions));
                WriteKey(alarmFile, kAlarm, Key(i, kSensors), FormatIntList(r->sensorConditions));
                WriteKey(alarmFile, kAlarm, Key(i, kRelays), FormatIntList(r->relayActions));
                WriteKey(alarmFile, kAlarm, Key(i, kFullScreen), std::to_string(r->fullScreen));
                WriteKey(alarmFile, kAlarm, Key(i, kHoldSeconds), std::to_string(r->holdSeconds));
                WriteKey(alarmFile, kAlarm, Key(i, kActivationSeconds), std::to_string(r->activationSeconds));
                WriteKey(alarmFile, kAlarm, Key(i, kSound), exists(r->soundFile) ? r->soundFile : "");
                WriteKey(alarmFile, kAlarm, Key(i, kModem), r->modem);
                WriteKey(alarmFile, kAlarm, Key(i, kMail), exists(r->mailFile) ? r->mailFile : "");
                WriteKey(alarmFile, kAlarm, Key(i, kMailInterval), std::to_string(r->mailInterval));
                WriteKey(alarmFile, kAlarm, Key(i, kMailTimes), std::to_string(r->mailTimes));
            }
            WriteKey(alarmFile, kAlarm, kCount, std::to_string(recs.size()));
            // The message file of the first position not in use goes, unless
            // a remaining rule still names it (rules keep their file names
            // when an earlier one is removed).
            const std::string unused = "MsgAlarm" + std::to_string(recs.size()) + ".txt";
            bool named = false;
            for (CConfigItem* c : recs)
                if (static_cast<AlarmRule*>(c)->mailFile == unused) named = true;
            if (!named) {
                std::error_code ec;
                // A file that does not exist is no error for remove, so it need not be looked for
                // first.
                fs::remove(ResolveInAppDir(unused), ec);
            }
            break;
        }
        case 12: {
            if (mapFile.empty()) break;
            for (size_t k = 0; k < recs.size(); ++k) {
                auto* m = static_cast<EmapItem*>(recs[k]);
                const std::string section = EmapSection(int(k));
                WriteKey(mapFile, section, kMapName, m->name);
                WriteKey(mapFile, section, kMapInfo, m->info);
                WriteKey(mapFile, section, kMapPicture, m->picture);
                WriteKey(mapFile, section, kMapCameras, FormatPointList(m->cameras));
                WriteKey(mapFile, section, kMapSensors, FormatPointList(m->sensors));
                WriteKey(mapFile, section, kMapRelays, FormatPointList(m->relays));
            }
            WriteKey(mapFile, kMapGeneral, kCount, std::to_string(recs.size()));
            break;
        }
        default: break;
    }
}

// Turns "MsgAlarm2.txt" into a path below appDir and leaves absolute paths as they are. Without an
// environment a relative name stays relative to the current directory.
std::filesystem::path CMainView::ResolveInAppDir(const std::string& name) const {
    fs::path p(name);
    if (p.is_absolute() || !env_) return p;
    return fs::path(env_->appDir) / p;
}

// Category 1 is absent because RefreshItems(1) saves it at each change.
void CMainView::OnSaveAll() {
    SaveItems(3);
    const bool noIo = env_ && (env_->featureFlags & kModelNoSensorsAndRelays);
    if (!noIo) {
        SaveItems(4);
        SaveItems(5);
    }
    SaveItems(7);
    SaveItems(12);
    if (!env_ || !env_->alarms) return;
    const fs::path file = env_->alarms->AlarmFile();
    // Read back from the file, so this must follow SaveItems(7). The clamp keeps a negative or
    // oversized count from driving the loop, and a missing enable key counts as 0.
    const int n = std::clamp(ini::getInt(file, alarmkeys::kAlarm, alarmkeys::kCount, 0), 0, kMaxAlarms);
    std::vector<int> enables;
    for (int i = 0; i < n; ++i)
        enables.push_back(ini::getInt(file, alarmkeys::kAlarm, alarmkeys::Key(i, alarmkeys::kRuleEnabled), 0));
    if (env_->setSavedAlarmEnables) env_->setSavedAlarmEnables(enables);
}
