/*
 * Shows a tree of cameras and recording days beside a list of rows, and plays a clicked row
 * through the Playback() hooks. BuildTree takes the day folders from the subclass's CameraFolders,
 * a tree selection sets camera and day, and FillList reads that day's rows from the same folders.
 * The subclasses differ in folders, source and reset. Their constructors build the tree, because
 * the base constructor cannot reach virtual overrides. Each hook may be empty and is tested before
 * it is called.
 */
#include "client/ui/recording_table_dialog.h"

#include "client/core/language_table.h"
#include "client/core/player_link.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <ctime>

namespace fl {

namespace {
// Item data role for the camera number, counted from 1; the user's root item holds 0.
constexpr int kChannelRole = Qt::UserRole + 1;

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Each constructor stores its dialog here, and the destructor clears the pointer only if it still
// names that dialog, so a newer one is not lost.
CVideoTableDlg* g_videoTable = nullptr;
CDownloadBrowserDlg* g_downloadBrowser = nullptr;
}  // namespace

CRecordingTableDlg::CRecordingTableDlg(const std::vector<CCameraSetup>& setups, const std::string& userName,
                                       int source, QWidget* parent)
    : QDialog(parent), setups_(setups), userName_(userName), source_(source) {
    setModal(false);
    auto* top = new QVBoxLayout(this);
    auto* body = new QHBoxLayout;
    tree_ = new QTreeWidget;
    tree_->setHeaderHidden(true);
    tree_->setMinimumWidth(180);
    list_ = new QTreeWidget;
    list_->setRootIsDecorated(false);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setHeaderLabels({Q(GetString(19, 37)), Q(GetString(33, 52)), Q(GetString(34, 54))});
    list_->setColumnWidth(0, 90);
    list_->setColumnWidth(1, 130);
    list_->setColumnWidth(2, 200);
    list_->setMinimumWidth(430);
    body->addWidget(tree_);
    body->addWidget(list_, 1);
    top->addLayout(body);
    auto* buttons = new QHBoxLayout;
    ok_ = new QPushButton("OK");
    buttons->addStretch();
    buttons->addWidget(ok_);
    top->addLayout(buttons);
    connect(ok_, &QPushButton::clicked, this, [this] { OnOk(); });
    connect(tree_, &QTreeWidget::currentItemChanged, this, [this] { OnSelectionChanged(); });
    connect(list_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
        clickedRow_ = list_->indexOfTopLevelItem(item);
        clicked_ = clickedRow_ >= 0;
        if (clicked_) PlaySelected(clickedRow_);
    });
    // The hook counts channels from 0 and camera_ from 1: channel 2 becomes camera 3. A negative
    // channel leaves the default camera 1.
    if (Playback().currentChannel) {
        const int current = Playback().currentChannel();
        if (current >= 0) camera_ = current + 1;
    }
}

std::string CRecordingTableDlg::CameraName(int c) const {
    // Camera 0 wraps to a huge index here, fails the bound test and falls through to the "Camera0"
    // label.
    if (size_t(c - 1) < setups_.size() && !setups_[size_t(c - 1)].name.empty()) return setups_[size_t(c - 1)].name;
    return "Camera" + std::to_string(c);
}

// Reuses a child with the same text, so a day found under several save paths appears once.
// Children are sorted as text, which matches number order because the callers pad to two digits.
QTreeWidgetItem* CRecordingTableDlg::FindOrAddChild(QTreeWidgetItem* parent, const QString& text, int channel) {
    for (int i = 0; i < parent->childCount(); ++i)
        if (parent->child(i)->text(0) == text) return parent->child(i);
    auto* child = new QTreeWidgetItem(parent, {text});
    child->setData(0, kChannelRole, channel);
    parent->setData(0, kChannelRole, channel);
    parent->sortChildren(0, Qt::AscendingOrder);
    return child;
}

void CRecordingTableDlg::BuildTree() {
    // Keeps currentItemChanged from running OnSelectionChanged on a half-built tree.
    const QSignalBlocker block(tree_);
    tree_->clear();
    PrepareFolders();
    auto* root = new QTreeWidgetItem(tree_, {Q(userName_)});
    root->setData(0, kChannelRole, 0);
    // Without the hook all 16 cameras are shown; a count from the hook is held within 1 to 16.
    const int count = Playback().channelCount ? std::clamp(Playback().channelCount(), 1, 16) : 16;
    for (int c = 1; c <= count; ++c) {
        auto* camera = new QTreeWidgetItem(root, {Q(CameraName(c))});
        camera->setData(0, kChannelRole, c);
        for (const std::string& folder : CameraFolders(c)) {
            for (const RecordingDay& d : DayFoldersOf(folder)) {
                auto* year = FindOrAddChild(camera, QString::asprintf("%02d", d.year), c);
                auto* month = FindOrAddChild(year, QString::asprintf("%02d", d.month), c);
                FindOrAddChild(month, QString::asprintf("%02d", d.day), c);
                month->sortChildren(0, Qt::AscendingOrder);
            }
        }
    }
}

// Takes the last child at each level, so it ends on the latest day of the last camera, or on that
// camera's own item when it has no days.
void CRecordingTableDlg::SelectLastLeaf() {
    QTreeWidgetItem* item = tree_->topLevelItemCount() ? tree_->topLevelItem(tree_->topLevelItemCount() - 1) : nullptr;
    while (item && item->childCount() > 0) {
        item->setExpanded(true);
        item = item->child(item->childCount() - 1);
        if (item->childCount() > 0) continue;
    }
    if (item) tree_->setCurrentItem(item);
    // Called directly because setCurrentItem sends no signal when the item is already current, and
    // the list must be filled then too.
    OnSelectionChanged();
}

void CRecordingTableDlg::OnSelectionChanged() {
    QTreeWidgetItem* item = tree_->currentItem();
    // The root carries no camera, so camera, day and rows stay as they were.
    if (!item || !item->parent()) return;  // the root
    // Up to the camera item, the texts of day, month and year.
    QString day;
    QTreeWidgetItem* camera = item;
    // Climbs to the camera item, the one directly under the root, putting each text in front: day
    // "17", month "05" and year "24" give "240517". A month item gives only "2405".
    while (camera->parent() && camera->parent()->parent()) {
        day = camera->text(0) + day;
        camera = camera->parent();
    }
    const int channel = camera->data(0, kChannelRole).toInt();
    selectedDay_ = day.toStdString();
    SelectCamera(channel);
    RefreshList();
}

void CRecordingTableDlg::SelectCamera(int channel) {
    // Camera 0 means none chosen; FillList then lists nothing.
    if (channel <= 0) {
        camera_ = 0;
        return;
    }
    camera_ = channel;
    // The player is paused before the view switches to one tile; tiles count from 0, so camera 3
    // is tile 2.
    if (Playback().command) Playback().command(kPlayerPause);
    if (Playback().showOneTile) Playback().showOneTile(channel - 1);
}

void CRecordingTableDlg::RefreshList() {
    // FillList reads listedDay_, not selectedDay_, so a new day reaches the list only through
    // here. Marking the first row does not play it, since only a click does.
    listedDay_ = selectedDay_;
    FillList();
    if (list_->topLevelItemCount() > 0) list_->setCurrentItem(list_->topLevelItem(0));
    selectedRow_ = 0;
    update();
}

void CRecordingTableDlg::FillList() {
    list_->clear();
    rows_.clear();
    RecordingDay d;
    // No camera, or a day text that does not parse, leaves both the list and rows_ empty.
    if (camera_ < 1 || !ParseDayFolder(listedDay_, &d)) return;
    for (const std::string& folder : CameraFolders(camera_)) {
        // The day is appended directly, so the folder must already end in a separator.
        const auto r = FolderRows(folder + listedDay_ + "/");
        rows_.insert(rows_.end(), r.begin(), r.end());
    }
    // List items follow rows_ in order and number; PlaySelected depends on it, as it uses the
    // clicked item's index to find the row.
    for (const RecordingRow& r : rows_) new QTreeWidgetItem(list_, {Q(r.timeText), Q(r.fileName), Q(r.folder)});
}

void CRecordingTableDlg::Refresh() {
    BuildTree();
    SelectLastLeaf();
    FillList();
    update();
}

void CRecordingTableDlg::PlaySelected(int row) {
    // A row outside rows_ is ignored. A valid one is remembered as selected even if its time range
    // or the open call then fails; the panel changes only when open returns 0.
    if (row < 0 || size_t(row) >= rows_.size()) return;
    selectedRow_ = row;
    selectedFile_ = rows_[size_t(row)].folder + rows_[size_t(row)].fileName;
    std::time_t begin = 0, end = 0;
    if (!RowRange(rows_[size_t(row)], &begin, &end)) return;
    if (Playback().open && Playback().open(begin, end, source_) == 0) {
        if (Playback().setPlaybackButtonState) Playback().setPlaybackButtonState(1);
        if (Playback().repaintPanel) Playback().repaintPanel();
    }
}

void CRecordingTableDlg::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) return;  // Esc never closes the dialog
    QDialog::keyPressEvent(e);
}

void CRecordingTableDlg::OnOk() {
    clicked_ = false;
    // The dialog is only hidden, so its tree and rows remain for the next time it is shown.
    hide();
}

// ---- Video Table ---------------------------------------------------------------------

CVideoTableDlg::CVideoTableDlg(const std::vector<CCameraSetup>& setups, const std::string& userName,
                               QWidget* parent)
    : CRecordingTableDlg(setups, userName, kSourceOwnRecordings, parent) {
    g_videoTable = this;
    const char* section = "IDD_VideoTable";
    setWindowTitle(Q(GetDialogText(section, section, "Video Table")));
    tree_->setToolTip(Q(GetDialogText(section, "IDC_VIDEO_TREE", "")));
    ok_->setText(Q(GetDialogText(section, "IDOK", "OK")));
    BuildTree();
    SelectLastLeaf();
}

CVideoTableDlg::~CVideoTableDlg() {
    if (g_videoTable == this) g_videoTable = nullptr;
}

CVideoTableDlg* CVideoTableDlg::Instance() { return g_videoTable; }

// BuildTree calls this before it asks for folders, so each rebuild works from a freshly built
// table.
void CVideoTableDlg::PrepareFolders() { table_.Build(UserName()); }

std::vector<std::string> CVideoTableDlg::CameraFolders(int camera) {
    std::vector<std::string> out;
    // The camera number indexes the row directly, without subtracting 1. An empty entry means that
    // row has no folder for this camera.
    for (const auto& row : table_.rows)
        if (!row[size_t(camera)].empty()) out.push_back(row[size_t(camera)]);
    return out;
}

void CVideoTableDlg::ResetAndHide() {
    list_->clear();
    rows_.clear();
    const std::time_t now = std::time(nullptr);
    // Begin equals end, a span of no length; the download browser closes the player instead.
    if (Playback().open) Playback().open(now, now, kSourceOwnRecordings);
    if (Playback().hidePanel) Playback().hidePanel();
    hide();
}

// ---- downloaded-file browser ---------------------------------------------------------

CDownloadBrowserDlg::CDownloadBrowserDlg(const std::vector<CCameraSetup>& setups, const std::string& userName,
                                         QWidget* parent)
    : CRecordingTableDlg(setups, userName, kSourceDownloaded, parent) {
    g_downloadBrowser = this;
    setWindowTitle("Downloaded Files");
    BuildTree();
    SelectLastLeaf();
}

CDownloadBrowserDlg::~CDownloadBrowserDlg() {
    if (g_downloadBrowser == this) g_downloadBrowser = nullptr;
}

CDownloadBrowserDlg* CDownloadBrowserDlg::Instance() { return g_downloadBrowser; }

std::vector<std::string> CDownloadBrowserDlg::CameraFolders(int camera) {
    const std::string folder = DownloadCameraFolder(camera);
    // No folder means no days in the tree and no rows in the list for this camera.
    if (folder.empty()) return {};
    return {folder};
}

void CDownloadBrowserDlg::ResetAndHide() {
    list_->clear();
    rows_.clear();
    if (Playback().close) Playback().close();
    if (Playback().hidePanel) Playback().hidePanel();
    hide();
}

}  // namespace fl
