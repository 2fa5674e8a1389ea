/*
 * Lets the operator choose an event type and then find and select logged events of that type. The
 * panel draws its buttons itself, forwards the mouse to them and keeps one current code, which the
 * table fetches through a hook when a search starts. The table's search runs on a worker that
 * posts rows to the GUI thread, while the caller waits in a nested event loop that delivers them.
 * Closing or aborting the table stores a result and ends that loop. A generation number ties
 * posted rows to their search, so leftovers of an earlier one are dropped.
 */
#include "playback/app/event_dialogs.h"

#include "playback/core/language_table.h"
#include "shared/skin/skin_library.h"

#include <QApplication>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

struct PanelButton {
    int label;         // label control
    const char* text;  // its text
    int code;
    const char* bitmap;  // stem of "<stem>1" (chosen) and "<stem>2"
};
// The row index is the button index, and the codes do not follow it: row 0 has code 5 and row 7
// has code 0. Each code from 0 to 8 appears once.
constexpr PanelButton kPanel[CEventPanel::kButtons] = {
    {1056, "Motion Detection", 5, "MOTIONDETECTION"}, {1061, "Video Loss", 4, "VIDEOLOSS"},
    {1062, "Recording", 6, "RECORDING"},              {1063, "Sensor", 2, "SENSOR"},
    {1064, "Relay", 3, "RELAY"},                      {1065, "Audio", 7, "AUDIO"},
    {1066, "Call Out", 8, "CALLOUT"},                 {1067, "All", 0, "ALL"},
    {1068, "Alarm Recording", 1, "ALARMREC"}};
// The third button ("Recording") is neither painted nor given the mouse.
constexpr int kHiddenButton = 2;

void ShowMessage(const ViewerMessage& m, QWidget* parent, const std::string& caption, const std::string& text,
                 int icon) {
    // A hook that is set replaces the box entirely. Without one, any icon other than 1 gives a
    // warning.
    if (m) return m(caption, text, icon);
    if (icon == 1)
        QMessageBox::critical(parent, QString::fromStdString(caption), QString::fromStdString(text));
    else
        QMessageBox::warning(parent, QString::fromStdString(caption), QString::fromStdString(text));
}

}  // namespace

// An index outside the table gives 0, which is also the code of the "All" button, so callers
// cannot tell the two apart.
int CEventPanel::CodeOfButton(int k) { return k >= 0 && k < kButtons ? kPanel[k].code : 0; }

CEventPanel::CEventPanel(const SkinLibrary* skin, std::string layoutPath, ViewerMessage message, QWidget* parent)
    : QWidget(parent), skin_(skin), layoutPath_(std::move(layoutPath)), message_(std::move(message)) {
    // Without tracking, Qt sends move events only while a button is held, and the buttons would
    // get no plain hover.
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
}

// Meant to be called once, since each call creates nine new labels. A missing key does not stop
// the set-up; it only turns the return value false.
bool CEventPanel::Init() {
    QRect place;
    bool ok = ReadLayoutRect(layoutPath_, "rcPan", QRect(0, 0, 1024, 768), &place);
    setGeometry(place);
    const QImage face = skin_ ? skin_->bitmap("PANEL") : QImage();
    // The picture's size overrides the one from the layout. This comes before the buttons are
    // placed, because their rectangles are read against rect() and the labels use width().
    if (!face.isNull()) setFixedSize(face.size());
    // Queued, so the command runs after the button's own mouse handling has returned. The guarded
    // pointer covers a panel deleted in between.
    auto post = [this](int id) {
        QPointer<CEventPanel> self(this);
        QMetaObject::invokeMethod(this, [self, id] { if (self) self->OnCommand(id); }, Qt::QueuedConnection);
    };
    for (int k = 0; k < kButtons; ++k) {
        QRect r;
        // The read stands before "&& ok" so that it still happens after an earlier key has failed.
        ok = ReadLayoutRect(layoutPath_, "p" + std::to_string(k + 1), rect(), &r) && ok;
        CSkinButton& b = buttons_[size_t(k)];
        b.Setup(this, skin_, r, 3058 + k, post);
        const std::string first = std::string(kPanel[k].bitmap) + "1", second = std::string(kPanel[k].bitmap) + "2";
        b.SetBitmaps(second, first, second, second);
        auto* label = new CColorStatic(this);
        label->setText(QString::fromStdString(
            GetDialogText("IDD_EventPan", "IDC_STATIC" + std::to_string(k + 1), kPanel[k].text)));
        label->SetFontStyle(2);
        label->SetTextColour(QColor(220, 220, 220));
        // The label starts 6 pixels past the button's right edge and stops 2 short of the panel's.
        // With a right edge of 29 and a width of 200 it starts at 35 and is 163 wide, ending at
        // 198.
        label->setGeometry(r.right() + 6, r.top(), width() - r.right() - 8, r.height());
        label->setVisible(k != kHiddenButton);
        labels_[size_t(k)] = label;
    }
    // The initial code 5 belongs to button 0, so the two arguments agree.
    SelectEventType(code_, 0);
    return ok;
}

// The code and the button are not checked against each other, so the caller must pass a matching
// pair. A button outside 0..8 leaves all of them unchecked. The changed hook runs even when the
// code stays the same.
void CEventPanel::SelectEventType(int code, int button) {
    code_ = std::clamp(code, 0, 8);
    for (int k = 0; k < kButtons; ++k) buttons_[size_t(k)].SetCheck(k == button);
    update();
    if (changed) changed(code_);
}

// Command 3061 is button 3 and selects code 2. Command 3060 would be the hidden button and is
// ignored, as are ids outside the panel's block.
void CEventPanel::OnCommand(int id) {
    const int k = id - 3058;
    if (k >= 0 && k < kButtons && k != kHiddenButton) SelectEventType(kPanel[k].code, k);
}

void CEventPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QImage face = skin_ ? skin_->bitmap("PANEL") : QImage();
    if (!face.isNull())
        p.drawImage(0, 0, face);
    else
        p.fillRect(rect(), QColor(50, 50, 56));
    for (int k = 0; k < kButtons; ++k)
        if (k != kHiddenButton) buttons_[size_t(k)].Draw(p);
}

// Each visible button is offered the point in panel coordinates; the panel itself does no hit
// test.
void CEventPanel::mousePressEvent(QMouseEvent* e) {
    for (int k = 0; k < kButtons; ++k)
        if (k != kHiddenButton) buttons_[size_t(k)].Press(int(e->position().x()), int(e->position().y()));
}

void CEventPanel::mouseReleaseEvent(QMouseEvent* e) {
    for (int k = 0; k < kButtons; ++k)
        if (k != kHiddenButton) buttons_[size_t(k)].Release(int(e->position().x()), int(e->position().y()));
}

void CEventPanel::mouseMoveEvent(QMouseEvent* e) {
    const bool held = e->buttons() & Qt::LeftButton;
    for (int k = 0; k < kButtons; ++k)
        if (k != kHiddenButton) buttons_[size_t(k)].Hover(held, int(e->position().x()), int(e->position().y()));
}

void CEventPanel::keyPressEvent(QKeyEvent* e) {
    // Returning without the base call leaves the event accepted, so it does not travel on to the
    // parent widget either.
    if (e->key() == Qt::Key_Escape) return;  // swallowed: the panel stays
    QWidget::keyPressEvent(e);
}

// ---- the Event Table ---------------------------------------------------------------

namespace {
constexpr const char* kTable = "IDD_EventTable";
}

CEventTable::CEventTable(Options options, QWidget* parent) : QDialog(parent), options_(std::move(options)) {
    setWindowTitle(QString::fromStdString(GetDialogText(kTable, kTable, "Event Table")));
    list_ = new QTableWidget(0, 3, this);
    list_->setAccessibleName(QString::fromStdString(GetDialogText(kTable, "IDC_EVENT_SEARCH_LIST", "")));
    list_->setHorizontalHeaderLabels({QString::fromStdString(GetLocalisedText(IDX_TIME)),
                                      QString::fromStdString(GetLocalisedText(IDX_EVENT)),
                                      QString::fromStdString(GetLocalisedText(IDX_NUMBER))});
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setShowGrid(true);
    list_->verticalHeader()->hide();
    ok_ = new QPushButton(QString::fromStdString(GetDialogText(kTable, "IDOK", "OK")), this);
    cancel_ = new QPushButton(QString::fromStdString(GetDialogText(kTable, "IDCANCEL", "Cancel")), this);
    connect(ok_, &QPushButton::clicked, this, [this] { accept(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
    // A double click counts as OK only once a row has arrived.
    connect(list_, &QTableWidget::cellDoubleClicked, this, [this] {
        if (hasResults_) accept();
    });
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_);
    layout->addLayout(buttons);
    resize(520, 360);
    // Columns of 5/8, 2/8 and 1/8 of the list.
    const int w = 520 - 30;
    // Integer division of 490 gives widths of 306, 122 and 61.
    list_->setColumnWidth(0, w * 5 / 8);
    list_->setColumnWidth(1, w * 2 / 8);
    list_->setColumnWidth(2, w / 8);
}

// The flag is cleared first because the worker's loop tests it between events, which lets the wait
// end early.
CEventTable::~CEventTable() {
    running_ = false;
    worker_.StopFor(std::chrono::milliseconds(2000));
}

SearchResultSet CEventTable::Execute(const CTimeRange& range, int firstBit, int endBit) {
    // A search still filling from before ends first.
    running_ = false;
    worker_.StopFor(std::chrono::milliseconds(2000));
    list_->setRowCount(0);
    hasResults_ = false;
    result_ = SearchResultSet{};
    // Has to be set before the worker starts, since its loop ends as soon as it reads false.
    running_ = true;
    done_ = false;
    ok_->setEnabled(false);
    cancel_->setEnabled(false);
    // Rows of an earlier search may still be queued for the GUI thread. They carry the old number,
    // and addRow and searchEnded ignore them.
    const unsigned generation = ++generation_;
    // The hook is called here on the GUI thread, and the worker gets only the copied number.
    const int code = options_.code ? options_.code() : 0;
    const int64_t start = range.Start().seconds, end = range.End().seconds;
    const std::string folder = options_.folder;
    QPointer<CEventTable> self(this);
    // The worker never touches a widget: each row travels to the GUI thread.
    const bool started = worker_.Start("rw-eventtable", [=, this](std::stop_token stop) {
        CEventLogSearch search;
        if (!folder.empty()) search.SetFolder(folder);
        search.Search(start, end, MakeEventSelection(code, firstBit, endBit));
        bool any = false;
        for (EventInterval i = search.First(); i.valid && running_.load() && !stop.stop_requested(); i = search.Next()) {
            any = true;
            const std::string times = EventRowTimes(i), name = EventCodeName(i.code);
            // Channel bits count from 0 and the table shows them from 1, so bit 0 appears as 1.
            const int number = i.bit + 1;
            // Posted to the application object, not the table, which may be gone by then; the
            // guarded pointer is tested on the GUI thread when the call runs.
            QMetaObject::invokeMethod(
                qApp, [self, generation, times, name, number] {
                    if (self) self->addRow(generation, times, name, number);
                },
                Qt::QueuedConnection);
        }
        // Posted to the same receiver as the rows, so it arrives after all of them.
        QMetaObject::invokeMethod(
            qApp, [self, generation, any] { if (self) self->searchEnded(generation, any); }, Qt::QueuedConnection);
    });
    // An earlier search still stuck in its files: this one finds nothing,
    // and the table can be closed.
    if (!started) searchEnded(generation, false);
    show();
    raise();
    return wait();
}

// Keeps the rows and leaves a running search alone; only the result of the last closing is reset.
SearchResultSet CEventTable::Continue() {
    done_ = false;
    result_ = SearchResultSet{};
    show();
    raise();
    return wait();
}

SearchResultSet CEventTable::wait() {
    QEventLoop loop;
    loop_ = &loop;
    // The table may have been closed before the loop starts, for example by Abort while a message
    // box was up. There was no loop to quit then, and entering one now would wait for a second
    // close.
    if (!done_) loop.exec();
    loop_ = nullptr;
    return result_;
}

void CEventTable::addRow(unsigned generation, const std::string& times, const std::string& event, int number) {
    // The running test also drops rows that were already queued when StopSearch or Abort cleared
    // the flag.
    if (generation != generation_ || !running_.load()) return;
    const int row = list_->rowCount();
    list_->insertRow(row);
    list_->setItem(row, 0, new QTableWidgetItem(QString::fromStdString(times)));
    list_->setItem(row, 1, new QTableWidgetItem(QString::fromStdString(event)));
    list_->setItem(row, 2, new QTableWidgetItem(QString::number(number)));
    hasResults_ = true;
}

void CEventTable::searchEnded(unsigned generation, bool any) {
    // A late end of an old search must not enable the buttons or clear the flag of the new one.
    if (generation != generation_) return;
    running_ = false;
    ok_->setEnabled(true);
    cancel_->setEnabled(true);
    // The box belongs to the GUI thread, which is here.
    if (!any && !done_)
        ShowMessage(options_.message, this, GetLocalisedText(IDX_WARNING), GetLocalisedText(IDX_ES_ERROR), 2);
}

void CEventTable::finish(bool done) {
    // Recorded even when nobody is waiting, because wait() checks it before entering its loop.
    done_ = done;
    if (loop_) loop_->quit();
}

void CEventTable::accept() {
    std::vector<std::string> rows;
    // A missing item still adds an empty string, so that indices in this list stay equal to row
    // numbers.
    for (int r = 0; r < list_->rowCount(); ++r)
        rows.push_back(list_->item(r, 0) ? list_->item(r, 0)->text().toStdString() : std::string());
    std::vector<int> chosen;
    for (const QModelIndex& i : list_->selectionModel()->selectedRows()) chosen.push_back(i.row());
    // The selection model promises no order, so rows picked as 4 then 1 are passed on as 1, 4.
    std::sort(chosen.begin(), chosen.end());
    result_ = hasResults_ ? MergeEventRows(rows, chosen) : SearchResultSet{};
    if (options_.hidePanel) options_.hidePanel();
    hide();
    // The flag is only ever raised here; a merge with another status leaves it as it was.
    if (result_.status == 0) SearchResultFlag() = true;
    finish(true);
}

// Does not end a running search. Rows keep arriving in the hidden table, and Continue can show
// them.
void CEventTable::reject() {
    result_ = SearchResultSet{};
    if (options_.hidePanel) options_.hidePanel();
    hide();
    finish(true);
}

// Unlike reject, this stops the filling and leaves the event panel alone. It does not wait for the
// worker to finish.
void CEventTable::Abort() {
    running_ = false;
    result_ = SearchResultSet{};
    hide();
    finish(true);
}
