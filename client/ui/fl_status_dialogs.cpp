/*
 * Shows the sensors, relays or alarms of the user's recorders, with a recorder list on the left
 * and an item list on the right. The constructor builds the widgets and ends in OnInitDialog,
 * which fills the recorder list, picks the columns and hooks up the callbacks. A click on a
 * recorder loads its rows into the item list, whose cells take their text from edits_ through a
 * callback. State flips and typed durations go into edits_ too, and OnOK passes them on with
 * Commit, while Cancel closes the dialog without that call.
 */
#include "client/ui/fl_status_dialogs.h"

#include "client/core/control_socket.h"
#include "client/core/messages.h"
#include "client/ui/ez_list.h"
#include "client/ui/fl_dialog_text.h"
#include "shared/skin/skin_library.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace fl {

namespace {

constexpr int kRecorderListId = 1484;
constexpr int kItemListId = 1377;
constexpr int kRowHeight = 18;

}  // namespace

CStatusDlg::CStatusDlg(StatusKind kind, DialogContext& context, const SkinLibrary* skin, QWidget* parent)
    : QDialog(parent), context_(context), skin_(skin), edits_(kind, context.controls) {
    // Section() reads the kind back from edits_, so it works here because the initializer list has
    // already built that member.
    const char* section = Section();
    const char* title = kind == StatusKind::Alarms   ? "Alarm Status"
                        : kind == StatusKind::Relays ? "Relay Status"
                                                     : "Sensor Status";
    setWindowTitle(DlgText(section, section, title));
    auto* top = new QVBoxLayout(this);
    auto* lists = new QHBoxLayout;
    recorders_ = new QListWidget(this);
    recorders_->setObjectName(QString::number(kRecorderListId));
    recorders_->setViewMode(QListView::ListMode);
    recorders_->setSelectionMode(QAbstractItemView::SingleSelection);
    recorders_->setFixedWidth(150);
    items_ = new CEzListCtrl(this, kItemListId);
    lists->addWidget(recorders_);
    lists->addWidget(items_, 1);
    top->addLayout(lists, 1);
    auto* box = new QDialogButtonBox(this);
    ok_ = box->addButton(DlgText(section, "IDOK", "OK"), QDialogButtonBox::AcceptRole);
    ok_->setDefault(true);
    // The sensor dialog gets no Cancel button, so cancel_ stays null there and callers of
    // CancelButton() must expect that.
    if (kind != StatusKind::Sensors)
        cancel_ = box->addButton(DlgText(section, "IDCANCEL", "Cancel"), QDialogButtonBox::RejectRole);
    // OK goes through OnOK so that Commit runs before the dialog closes; Cancel goes straight to
    // reject().
    connect(box, &QDialogButtonBox::accepted, this, [this] { OnOK(); });
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    top->addWidget(box);
    connect(recorders_, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { OnRecorderClick(recorders_->row(item)); });
    connect(recorders_, &QListWidget::itemSelectionChanged, this, [this] { UpdateControls(); });
    resize(kind == StatusKind::Relays ? 460 : 380, 280);
    // Must stay last: OnInitDialog fills recorders_ and items_ and sets the item list's enabled
    // state, so both lists have to exist.
    OnInitDialog();
}

CStatusDlg::~CStatusDlg() = default;

// The section name is the first key of each text lookup in this dialog. Sensors leaves the switch
// and takes the final return.
const char* CStatusDlg::Section() const {
    switch (edits_.Kind()) {
        case StatusKind::Alarms: return "IDD_AlarmStatus";
        case StatusKind::Relays: return "IDD_RelayStatus";
        case StatusKind::Sensors: break;
    }
    return "IDD_SensorStatus";
}

void CStatusDlg::OnInitDialog() {
    const char* section = Section();
    const StatusKind kind = edits_.Kind();
    // Recorders are added in the order of the user's vector, so a list row is also the recorder's
    // index, which OnRecorderClick hands to ShowRecorder. Without a user the count is 0 and the
    // list stays empty.
    const size_t count = context_.user ? context_.user->recorders.size() : 0;
    for (size_t j = 0; j < count; ++j)
        recorders_->addItem(QString::fromStdString(context_.user->recorders[j].name));
    edits_.RequestLists(count);

    CColumnSet& set = items_->NewColumnSet();
    // The state column has the same id in all three cases, which lets one OnCellClick serve each
    // dialog. Relays alone get a Duration column, the one column made with kColTextEdit.
    switch (kind) {
        case StatusKind::Alarms:
            set.AddColumn(kStatusNameColumn, DlgText(section, "AlarmNo", "Alarm No."), {}, kFmtLeft, 100, 0);
            set.AddColumn(kStatusStateColumn, DlgText(section, "Status", "Status"), {}, kFmtCenter, 83, kColImage);
            set.SetOrder({kStatusNameColumn, kStatusStateColumn});
            break;
        case StatusKind::Relays:
            set.AddColumn(kStatusNameColumn, DlgText(section, "RelayNo", "Relay No."), {}, kFmtCenter, 100, 0);
            set.AddColumn(kStatusStateColumn, DlgText(section, "Status", "Status"), {}, kFmtCenter, 70, kColImage);
            set.AddColumn(kStatusDurationColumn, DlgText(section, "Duration", "Duration"), {}, kFmtCenter, 88,
                          kColTextEdit);
            set.SetOrder({kStatusNameColumn, kStatusStateColumn, kStatusDurationColumn});
            break;
        case StatusKind::Sensors:
            set.AddColumn(kStatusNameColumn, DlgText(section, "SensorNo", "Sensor No."), {}, kFmtLeft, 100, 0);
            set.AddColumn(kStatusStateColumn, DlgText(section, "Status", "Status"), {}, kFmtCenter, 83, kColImage);
            set.SetOrder({kStatusNameColumn, kStatusStateColumn});
            break;
    }
    items_->SetOptions(kEzScrollBarsAlways, kEzRowToRightEdge | kEzVerticalGrid | kEzHorizontalGrid);
    items_->ApplyColumns();
    items_->SetRowHeight(kRowHeight);
    items_->SetTextCallback([this](int row, int columnId, std::uint32_t, QString& text) {
        text = QString::fromStdString(GetCellText(row, columnId));
    });
    items_->SetClickCallback([this](int row, int column) { return OnCellClick(row, column); });
    // After an accepted edit the text is read back from edits_, so the cell takes the value as it
    // is kept there and not the characters typed.
    items_->SetCellInfoCallback([this](CCellInfo& info) {
        if (info.kind != kCellEdited) return 0;
        if (!OnCellEdited(info.row, info.columnId, info.text.toStdString())) return 0;
        info.text = QString::fromStdString(GetCellText(info.row, info.columnId));
        return 1;
    });
    std::vector<QPixmap> images;
    if (skin_)
        for (const QImage& icon : SkinLibrary::splitIconStrip(skin_->bitmap(kStatusImagesBitmap), kStatusImageSize))
            images.push_back(QPixmap::fromImage(icon));
    items_->SetImages(images);
    // No recorder is selected yet, so the item list starts out disabled.
    UpdateControls();
}

void CStatusDlg::UpdateControls() {
    const int row = recorders_->currentRow();
    // The current row alone is not enough: in Qt a Ctrl+click can deselect an item that stays
    // current, so the item's own flag is tested too. Row -1 means there is no current item.
    const bool selected = row >= 0 && recorders_->item(row) && recorders_->item(row)->isSelected();
    items_->setEnabled(selected);
}

// Rows are rebuilt when the clicked item is both current and selected. A click that deselects it
// leaves the old rows in place, and UpdateControls disables them. ShowRecorder comes first because
// the row count read after it belongs to the recorder being shown.
void CStatusDlg::OnRecorderClick(int index) {
    QListWidgetItem* item = index >= 0 ? recorders_->item(index) : nullptr;
    if (item && item->isSelected() && recorders_->currentRow() == index) {
        edits_.ShowRecorder(index);
        items_->DeleteAllRows();
        for (int r = 0; r < edits_.RowCount(); ++r) items_->AddRow(r, std::uint32_t(r));
    }
    UpdateControls();
}

std::string CStatusDlg::GetCellText(int row, int columnId) const { return edits_.CellText(row, columnId); }

// The position is turned into a column id first, so the test holds whatever order the columns
// stand in. Toggle decides whether the row may change, and the row is redrawn just when it did.
int CStatusDlg::OnCellClick(int row, int column) {
    if (items_->ColumnId(column) != kStatusStateColumn) return 0;
    if (edits_.Toggle(row)) items_->UpdateRow(row);
    return 0;
}

int CStatusDlg::OnCellEdited(int row, int columnId, const std::string& text) {
    switch (edits_.SetDuration(row, columnId, text)) {
        case StatusEdits::Edit::Accepted: return 1;
        case StatusEdits::Edit::NotEditable: return 0;
        case StatusEdits::Edit::Refused: break;
    }
    // Shown once the editor has gone: the box runs its own event loop.
    const std::string message = GetDialogText(Section(), "IDS_BadDuration",
                                              "Please enter a duration from 0 to 65535 seconds.");
    // The lambda holds its own copy of the message. With the dialog as context object, Qt drops
    // the call if the dialog is destroyed before the timer fires.
    QTimer::singleShot(0, this, [this, message] { AppMessageBox(message, this, MB_ICONEXCLAMATION); });
    items_->UpdateRow(row);
    return 0;
}

// Commit has to come before accept(), which ends the modal loop in RunStatusDialog and so leads to
// the dialog's destruction.
void CStatusDlg::OnOK() {
    const size_t count = context_.user ? context_.user->recorders.size() : 0;
    edits_.Commit(count);
    accept();
}

// exec() blocks until the dialog closes, and the unique_ptr then destroys it at once instead of
// leaving it to its parent widget.
void RunStatusDialog(QWidget* owner, DialogContext& context, const SkinLibrary* skin, int command) {
    std::unique_ptr<CStatusDlg> dialog;
    switch (command) {
        case kSensorStatusCommand: dialog = std::make_unique<CSensorStatusDlg>(context, skin, owner); break;
        case kRelayStatusCommand: dialog = std::make_unique<CRelayStatusDlg>(context, skin, owner); break;
        case kAlarmStatusCommand: dialog = std::make_unique<CAlarmStatusDlg>(context, skin, owner); break;
        default: return;
    }
    dialog->exec();
}

}  // namespace fl
