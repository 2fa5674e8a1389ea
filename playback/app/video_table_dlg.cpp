/*
 * Shows a camera's recorded days as a tree beside a table of the chosen day's video rows, and
 * plays a row when it is clicked. SetCamera refills the tree, picks the newest day and loads its
 * rows; after that, each change of the current tree item loads them again. Clicks and
 * SelectNextFile both go through OnClickList, which opens the row's time range in the player. The
 * row vector and the table widget share their indexes, so they must be refilled together.
 */
#include "playback/app/video_table_dlg.h"

#include "playback/core/language_table.h"
#include "playback/core/player.h"
#include "playback/core/search_navigator.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {
constexpr const char* kSection = "IDD_VideoTable";
// Set on day items only, which is how a day is told from a year, a month or the camera's root.
constexpr int kDayRole = Qt::UserRole + 1;

// Returns the existing child with this label or adds one, so days of the same month share their
// parents. Sorting is by text, which matches number order only because the callers pad with zeros:
// "09" comes before "10".
QTreeWidgetItem* Child(QTreeWidgetItem* parent, const QString& label) {
    for (int i = 0; i < parent->childCount(); ++i)
        if (parent->child(i)->text(0) == label) return parent->child(i);
    auto* item = new QTreeWidgetItem(parent, {label});
    parent->sortChildren(0, Qt::AscendingOrder);
    return item;
}
}  // namespace

CVideoTree::CVideoTree(QWidget* parent) : QTreeWidget(parent) {
    setHeaderHidden(true);
    setRootIsDecorated(true);
}

bool CVideoTree::Fill(int camera, int cameraCount) {
    clear();
    table_ = BuildVideoFolderTable();
    names_ = ReadCameraNames(cameraCount);
    const std::string name =
        camera >= 0 && size_t(camera) < names_.size() ? names_[size_t(camera)] : "Camera" + std::to_string(camera);
    // The root is added even when the camera has no days; it then stays childless.
    auto* root = new QTreeWidgetItem(this, {QString::fromStdString(name)});
    const auto days = ListRecordingDays(table_, camera);
    for (const RecordingDay& d : days) {
        auto* y = Child(root, QString::asprintf("%04d", d.year));
        auto* m = Child(y, QString::asprintf("%02d", d.month));
        auto* day = Child(m, QString::asprintf("%02d", d.day));
        day->setData(0, kDayRole, QString::asprintf("%04d%02d%02d", d.year, d.month, d.day));
    }
    root->setExpanded(true);
    caption_ = name;
    return !days.empty();
}

// Follows the last child at each level, the newest since Child keeps siblings ascending. A root
// without days carries no day value, so nothing is selected.
void CVideoTree::SelectLastDay() {
    QTreeWidgetItem* item = topLevelItemCount() ? topLevelItem(0) : nullptr;
    while (item && item->childCount()) {
        item->setExpanded(true);
        item = item->child(item->childCount() - 1);
    }
    if (item && item->data(0, kDayRole).isValid()) setCurrentItem(item);
}

std::string CVideoTree::SelectedDay() const {
    const QTreeWidgetItem* item = currentItem();
    return item ? item->data(0, kDayRole).toString().toStdString() : std::string();
}

CVideoTableDlg::CVideoTableDlg(int cameraCount, int camera, Hooks hooks, QWidget* parent)
    : QDialog(parent), count_(cameraCount), camera_(camera), hooks_(std::move(hooks)) {
    setWindowTitle(QString::fromStdString(GetDialogText(kSection, kSection, "Video Table")));
    tree_ = new CVideoTree(this);
    list_ = new QTableWidget(0, 3, this);
    list_->setHorizontalHeaderLabels({QString::fromStdString(GetDialogText(kSection, "IDS_TIME", "Time")),
                                      QString::fromStdString(GetDialogText(kSection, "IDS_FILE_NAME", "File Name")),
                                      QString::fromStdString(GetDialogText(kSection, "IDS_PATH", "Path"))});
    list_->setColumnWidth(0, 90);
    list_->setColumnWidth(1, 120);
    list_->setColumnWidth(2, 200);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->verticalHeader()->hide();
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->button(QDialogButtonBox::Close)->setText(QString::fromStdString(GetDialogText(kSection, "IDOK", "Close")));
    // The Close button and the Escape key both end in the reject override below.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* row = new QHBoxLayout;
    row->addWidget(tree_, 1);
    row->addWidget(list_, 2);
    auto* main = new QVBoxLayout(this);
    main->addLayout(row);
    main->addWidget(buttons);
    resize(640, 360);
    connect(tree_, &QTreeWidget::currentItemChanged, this, [this] { fillList(); });
    connect(list_, &QTableWidget::cellClicked, this, [this](int r, int) { OnClickList(r); });
    SetCamera(camera_);
}

void CVideoTableDlg::SetCamera(int camera) {
    camera_ = camera;
    if (camera <= 0) return;
    // Clearing and selecting would otherwise fire currentItemChanged and load rows from a tree
    // still being filled; fillList is called once afterwards instead.
    const QSignalBlocker block(tree_);
    tree_->Fill(camera, count_);
    tree_->SelectLastDay();
    fillList();
}

void CVideoTableDlg::fillList() {
    const std::string day = tree_->SelectedDay();
    rows_ = day.empty() ? std::vector<VideoRow>{} : ListVideoRows(tree_->Table(), camera_, day);
    // The old index means nothing in the new rows, so stepping needs a fresh click first.
    lastRow_ = -1;
    list_->setRowCount(int(rows_.size()));
    for (int i = 0; i < int(rows_.size()); ++i) {
        const VideoRow& r = rows_[size_t(i)];
        list_->setItem(i, 0, new QTableWidgetItem(QString::fromStdString(r.timeText)));
        list_->setItem(i, 1, new QTableWidgetItem(QString::fromStdString(r.fileName)));
        list_->setItem(i, 2, new QTableWidgetItem(QString::fromStdString(r.folder)));
    }
    if (!day.empty())
        setWindowTitle(QString::fromStdString(day.substr(0, 4) + "/" + day.substr(4, 2) + "/" + day.substr(6, 2) +
                                              " [ " + tree_->Caption() + " ]"));
}

bool CVideoTableDlg::OnClickList(int row) {
    if (row < 0 || row >= int(rows_.size())) return false;
    // Remembered before the row is checked, so stepping can carry on past a row that won't play.
    lastRow_ = row;
    list_->selectRow(row);
    const VideoRow& r = rows_[size_t(row)];
    if (r.end == 0 || r.start > r.end) return false;
    PlayerSetSearchMode(0);
    if (PlayerOpenRange(int64_t(r.start), int64_t(r.end)) != 0) return false;
    PlayerSetPosition(0);
    PlayerRefresh();
    played_ = true;
    if (hooks_.played) hooks_.played();
    return true;
}

int CVideoTableDlg::SelectNextFile(bool forward) {
    // With six rows and row 5 last, a forward step gives 6, so the result is -1 and row 5 stays
    // current.
    const int next = lastRow_ + (forward ? 1 : -1);
    if (lastRow_ < 0 || next < 0 || next >= int(rows_.size())) return -1;
    return OnClickList(next) ? next : (lastRow_ = next, -1);
}

// Hides without calling QDialog::reject, so the rows and the last index survive for
// SelectNextFile. The search flag is cleared only if a row was played since the last close.
void CVideoTableDlg::reject() {
    if (played_) SearchResultFlag() = false;
    played_ = false;
    hide();
}
