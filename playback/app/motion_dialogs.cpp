/*
 * Lets the operator draw a motion mask over a camera picture, runs the search over a time range
 * and collects the spans picked from the list. The table starts the search and passes itself in;
 * the search feeds it rows and progress through hooks, then waits in a nested event loop until the
 * table's OK or Cancel calls Close, or Abort ends it. The panel sends sensitivity, interval and
 * mask changes to the search, and a mask change must be followed by ResetEstimator. Messages are
 * pumped during a run, so the code after it must cope with its window having been destroyed.
 */
#include "playback/app/motion_dialogs.h"

#include "playback/core/language_table.h"
#include "playback/core/player.h"
#include "playback/core/snapshot.h"
#include "shared/skin/skin_library.h"

#include <QApplication>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QToolTip>
#include <QVBoxLayout>

namespace {

QImage PictureImage(const std::vector<uint8_t>& bgr) {
    QImage img = PictureToImage(bgr, 320, 240);
    if (img.isNull()) {
        img = QImage(320, 240, QImage::Format_RGB888);
        img.fill(QColor(200, 200, 200));
    }
    return img;
}

}  // namespace

// ---- the mask window -------------------------------------------------------------

CMaskWnd::CMaskWnd(QWidget* parent) : QWidget(parent), display_(size_t(320) * 240 * 3, 200) {
    setFixedSize(CMotionMask::kWidth, CMotionMask::kHeight);
    setCursor(Qt::ArrowCursor);
}

bool CMaskWnd::SetPicture(const BitmapInfoHeader& info, const std::vector<uint8_t>& pixels, bool overlay) {
    std::vector<uint8_t> p;
    if (!ToMaskPicture(info, pixels, p)) return false;
    SetRawPicture(std::move(p), overlay);
    return true;
}

void CMaskWnd::SetRawPicture(std::vector<uint8_t> picture, bool overlay) {
    picture_ = std::move(picture);
    refresh(overlay);
}

void CMaskWnd::refresh(bool overlay) {
    // The display is rebuilt from the clean picture each time, so overlays do not pile up and a
    // cut area shows the picture again. A picture that is not 320 * 240 * 3 = 230400 bytes long is
    // replaced by flat grey of that size.
    display_ = picture_.size() == size_t(320) * 240 * 3 ? picture_ : std::vector<uint8_t>(size_t(320) * 240 * 3, 200);
    if (overlay) OverlayMask(display_, mask_, colour_);
    update();
}

void CMaskWnd::apply(uint8_t value) {
    // The rectangle is taken before the band is reset, because the reset moves both corners to
    // 0,0. Value 1 adds the area to the mask and 0 cuts it out.
    const BandRect r = BandRectOf(anchor_.x(), anchor_.y(), current_.x(), current_.y(), width(), height());
    band_ = false;
    anchor_ = current_ = QPoint(0, 0);
    mask_.SetRect(r.left, r.top, r.right, r.bottom, value);
    refresh(true);
}

void CMaskWnd::Clear() {
    band_ = false;
    anchor_ = current_ = QPoint(0, 0);
    mask_.Clear();
    refresh(true);
}

void CMaskWnd::BandFrom(int x, int y) {
    band_ = true;
    dragging_ = true;
    anchor_ = current_ = QPoint(x, y);
    update();
}

void CMaskWnd::BandTo(int x, int y) {
    current_ = QPoint(x, y);
    update();
}

void CMaskWnd::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    setCursor(Qt::CrossCursor);
    BandFrom(int(e->position().x()), int(e->position().y()));
}

void CMaskWnd::mouseMoveEvent(QMouseEvent* e) {
    if (dragging_) BandTo(int(e->position().x()), int(e->position().y()));
}

// Only the drag ends here. band_ stays set, so the dotted rectangle remains visible until Add, Cut
// or Clear uses it up.
void CMaskWnd::mouseReleaseEvent(QMouseEvent*) {
    setCursor(Qt::ArrowCursor);
    dragging_ = false;
}

void CMaskWnd::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawImage(0, 0, PictureImage(display_));
    if (band_) {
        p.setPen(QPen(Qt::white, 1, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        // A drag up or to the left, say from 100,80 to 40,30, puts current_ before anchor_;
        // normalized() swaps the corners so the rectangle has a positive size.
        p.drawRect(QRect(anchor_, current_).normalized());
    }
}

// ---- the search ------------------------------------------------------------------------

CMotionSearchDlg::CMotionSearchDlg(Options options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)), mask_(new CMaskWnd(this)) {
    setFixedSize(CMotionMask::kWidth, CMotionMask::kHeight);
    move(200, 265);
    mask_->move(0, 0);
    {
        std::lock_guard<std::recursive_mutex> g(PlayerLock());
        range_ = ThePlayer().Range();
    }
    ResetEstimator();
}

// The alive flag goes false before Abort quits the waiting loop. Execute and wait hold their own
// copy of it, and when control comes back to them they return an empty result without touching
// members that no longer exist.
CMotionSearchDlg::~CMotionSearchDlg() {
    *alive_ = false;
    Abort();
}

void CMotionSearchDlg::ResetEstimator() { estimator_.Init(320, 240, mask_->Mask().Bytes(), sensitivity_); }

void CMotionSearchDlg::SetSensitivity(int s) {
    sensitivity_ = std::clamp(s, 0, 100);
    ResetEstimator();
}

void CMotionSearchDlg::LoadChannelPicture(int camera) {
    {
        std::lock_guard<std::recursive_mutex> g(PlayerLock());
        range_ = ThePlayer().Range();
    }
    camera_ = std::clamp(camera, 0, 15);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    auto fetch = options_.fetch ? options_.fetch : FetchSearchFrame;
    noPicture_ = true;
    const int64_t steps = range_.LengthSeconds();
    // Tries one picture per second, both ends included, until one can be fetched and converted: a
    // length of 10 gives at most 11 tries, at offsets 0 to 10. The wait cursor covers this
    // blocking loop.
    for (int64_t k = 0; k <= steps; ++k) {
        BitmapInfoHeader info;
        const PlayTime t = range_.Start() + PlayTime(k, 0);
        const std::vector<uint8_t> p = fetch(camera_, t, &info);
        if (!p.empty() && mask_->SetPicture(info, p, false)) {
            noPicture_ = false;
            pictureTime_ = t.seconds;
            break;
        }
    }
    if (noPicture_) mask_->SetRawPicture(MotionPlaceholderPicture(), false);
    mask_->Clear();
    // Shown without the (empty) overlay.
    mask_->update();
    ResetEstimator();
    QApplication::restoreOverrideCursor();
}

SearchResultSet CMotionSearchDlg::Execute(const CTimeRange& range, CIntelligentTable* table) {
    range_ = range;
    result_ = SearchResultSet{};
    done_ = false;
    // What the loop touches stays alive through the messages it pumps, even
    // if a message takes this window away.
    const std::shared_ptr<bool> alive = alive_;
    QPointer<CIntelligentTable> out(table);
    QPointer<CMaskWnd> mask(mask_);
    const int n = CMotionSearch::SampleCount(range, interval_);
    if (out) out->Begin(n);
    // The run works on its own copy, so ResetEstimator, called when the slider moves during the
    // search, changes estimator_ and not the object in use.
    CMotionEstimator estimator = estimator_;
    // The local pointer keeps the run object alive until Run returns, even when the destructor
    // drops search_.
    const std::shared_ptr<CMotionSearch> run = search_ = std::make_shared<CMotionSearch>();
    CMotionSearch::Hooks hooks;
    hooks.fetch = options_.fetch;
    hooks.sample = [out](int done, int) {
        if (out) out->Step(done);
        QCoreApplication::processEvents();
    };
    hooks.motion = [mask](const BitmapInfoHeader& info, const std::vector<uint8_t>& p) {
        if (mask) mask->SetPicture(info, p, true);
    };
    hooks.row = [out](const std::string& row) {
        if (out) out->AddRow(row);
    };
    const std::vector<std::string> rows = run->Run(camera_, range, interval_, estimator, hooks);
    if (!*alive) return {};
    if (out) out->End(n);
    // done_ is already true when Cancel or Abort ended the run, so the warning about an empty
    // result appears just for a search that was neither cancelled nor aborted.
    if (rows.empty() && !done_) {
        const std::string caption = GetLocalisedText(IDX_WARNING), text = GetLocalisedText(IDX_IS_ERROR);
        if (options_.message)
            options_.message(caption, text, 2);
        else
            QMessageBox::warning(this, QString::fromStdString(caption), QString::fromStdString(text));
    }
    if (!*alive) return {};
    return wait();
}

// Waits for another OK or Cancel without a new search. Begin is not called, so the rows of the
// last run are still in the table to choose from.
SearchResultSet CMotionSearchDlg::Continue(CIntelligentTable*) {
    result_ = SearchResultSet{};
    done_ = false;
    return wait();
}

SearchResultSet CMotionSearchDlg::wait() {
    const std::shared_ptr<bool> alive = alive_;
    QEventLoop loop;
    loop_ = &loop;
    // Close or Abort may have come during the search, when there was no loop to quit; entering the
    // loop then would wait for a click that has already happened.
    if (!done_) loop.exec();
    if (!*alive) return {};
    loop_ = nullptr;
    return result_;
}

// Sets the result before quitting the loop, because wait returns result_ once it wakes. During a
// run loop_ is null; Stop then ends the run and done_ keeps wait from blocking.
void CMotionSearchDlg::Close(int status, const std::vector<std::string>& rows, const std::vector<int>& chosen) {
    result_ = status == 0 ? CollectMotionRows(rows, chosen) : SearchResultSet{};
    Stop();
    done_ = true;
    if (loop_) loop_->quit();
}

void CMotionSearchDlg::Abort() {
    Stop();
    result_ = SearchResultSet{};
    done_ = true;
    if (loop_) loop_->quit();
}

// ---- the intelligent table ---------------------------------------------------------------

namespace {
constexpr const char* kTable = "IDD_IntelligentTable";
constexpr const char* kPan = "IDD_IntelligentPan";
QString Text(const char* section, const std::string& key, const std::string& def) {
    return QString::fromStdString(GetDialogText(section, key, def));
}
}  // namespace

CIntelligentTable::CIntelligentTable(CMotionSearchDlg* search, Options options, QWidget* parent)
    : QDialog(parent), search_(search), options_(std::move(options)) {
    setWindowTitle(Text(kTable, kTable, "Intelligent Table"));
    list_ = new QTableWidget(0, 1, this);
    list_->setAccessibleName(Text(kTable, "IDC_IS_LISTCTRL_RESULT", ""));
    list_->setHorizontalHeaderLabels({QString::fromStdString(GetLocalisedText(IDX_TIME))});
    list_->horizontalHeader()->setStretchLastSection(true);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->verticalHeader()->hide();
    searching_ = new QLabel(Text(kTable, "IDC_STATIC_SEARCH", "Searching....."), this);
    searching_->hide();
    progress_ = new QProgressBar(this);
    progress_->setRange(0, 1);
    progress_->setValue(0);
    ok_ = new QPushButton(Text(kTable, "IDOK", "OK"), this);
    cancel_ = new QPushButton(Text(kTable, "IDCANCEL", "Cancel"), this);
    connect(ok_, &QPushButton::clicked, this, [this] { accept(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(searching_);
    buttons->addStretch();
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_);
    layout->addWidget(progress_);
    layout->addLayout(buttons);
    resize(380, 360);
}

SearchResultSet CIntelligentTable::Execute(const CTimeRange& range) {
    show();
    raise();
    return search_->Execute(range, this);
}

SearchResultSet CIntelligentTable::Continue() {
    show();
    raise();
    return search_->Continue(this);
}

void CIntelligentTable::Begin(int samples) {
    searching_->show();
    // OK stays disabled until End, so a half-filled list cannot be accepted with it; Cancel stays
    // enabled and stops the search.
    ok_->setEnabled(false);
    list_->setRowCount(0);
    // Qt shows a busy animation for a range of 0 to 0. With 0 samples the maximum therefore
    // becomes 1 and the bar stays empty; with 30 samples it runs from 0 to 30.
    progress_->setRange(0, std::max(samples, 1));
    progress_->setValue(0);
}

void CIntelligentTable::Step(int done) { progress_->setValue(done); }

void CIntelligentTable::AddRow(const std::string& text) {
    const int row = list_->rowCount();
    list_->insertRow(row);
    list_->setItem(row, 0, new QTableWidgetItem(QString::fromStdString(text)));
}

void CIntelligentTable::End(int samples) {
    progress_->setValue(std::max(samples, 0));
    searching_->hide();
    ok_->setEnabled(true);
}

std::vector<std::string> CIntelligentTable::Rows() const {
    std::vector<std::string> rows;
    // A missing item yields an empty string rather than being skipped, since the chosen row
    // numbers index into this list.
    for (int r = 0; r < list_->rowCount(); ++r)
        rows.push_back(list_->item(r, 0) ? list_->item(r, 0)->text().toStdString() : std::string());
    return rows;
}

// Does not call QDialog::accept: the dialog is merely hidden and its rows stay for Continue. Close
// asks the waiting loop to quit, but the loop returns only after this handler, so the flag is set
// before Execute's caller gets the result.
void CIntelligentTable::accept() {
    std::vector<int> chosen;
    for (const QModelIndex& i : list_->selectionModel()->selectedRows()) chosen.push_back(i.row());
    // Qt does not promise the selection in row order; picking row 5 and then row 2 is passed on as
    // 2, 5.
    std::sort(chosen.begin(), chosen.end());
    search_->Close(0, Rows(), chosen);
    if (options_.hideSearch) options_.hideSearch();
    hide();
    SearchResultFlag() = true;
}

// Cancel, Escape and the close box all end here. Status 1 yields an empty result, and the result
// flag is left as it was.
void CIntelligentTable::reject() {
    search_->Close(1, {}, {});
    if (options_.hideSearch) options_.hideSearch();
    hide();
}

// ---- the intelligent panel ---------------------------------------------------------------

namespace {
// The mask colours the colour button steps through (0xRRGGBB).
constexpr uint32_t kMaskColours[3] = {0x640A0A, 0x0A640A, 0x0A0A64};
}  // namespace

CIntelligentPanel::CIntelligentPanel(const SkinLibrary* skin, std::string layoutPath, CMotionSearchDlg* search,
                                     QWidget* parent)
    : QWidget(parent), skin_(skin), layoutPath_(std::move(layoutPath)), search_(search) {
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
}

bool CIntelligentPanel::Init() {
    QRect place, maskRect;
    bool ok = ReadLayoutRect(layoutPath_, "rcPan", QRect(0, 0, 1024, 768), &place);
    setGeometry(place);
    const QImage face = skin_ ? skin_->bitmap("PANEL") : QImage();
    if (!face.isNull()) setFixedSize(face.size());
    // The read stands left of && so that it runs even if rcPan failed; a failure makes Init return
    // false, but the controls are built all the same. The default is rect(), so the panel must
    // have its size by now.
    ok = ReadLayoutRect(layoutPath_, "rcMask", rect(), &maskRect) && ok;
    auto label = [this](const std::string& key, const char* def, QRect r) {
        auto* l = new CColorStatic(this);
        l->setText(Text(kPan, key, def));
        l->SetFontStyle(5);
        l->SetTextColour(QColor(220, 220, 220));
        l->setGeometry(r);
        return l;
    };
    label("IDC_STATIC1", "Search Interval", QRect(6, 4, 136, 20));
    intervalEdit_ = new QLineEdit("1", this);
    intervalEdit_->setGeometry(6, 26, 40, 20);
    label("IDC_IS_STATIC_SEARCH_INTERVAL", " sec. ", QRect(50, 26, 60, 20));
    label("IDC_STATIC2", "Sensitivity", QRect(6, 52, 136, 20));
    slider_ = new CBackdropSlider(Qt::Horizontal, this);
    slider_->setAccessibleName(Text(kPan, "IDC_IS_SLIDER_SENSITIVITY", ""));
    slider_->setGeometry(6, 74, 136, 22);
    slider_->setRange(0, 100);
    slider_->setPageStep(10);
    slider_->setSingleStep(1);
    // Set before valueChanged is connected, because setSensitivity writes to sensitivityEdit_,
    // which does not exist yet.
    slider_->setValue(sensitivity_);
    if (!face.isNull()) slider_->SetBackdrop(face.copy(slider_->geometry()));
    sensitivityEdit_ = new QLineEdit(QString::number(sensitivity_), this);
    sensitivityEdit_->setGeometry(6, 100, 40, 20);
    label("IDC_IS_STATIC_SEARCH_PERCENT", " % ", QRect(50, 100, 40, 20));
    label("IDC_STATIC3", "Mask Area", QRect(6, 128, 136, 20));
    add_ = new QPushButton(Text(kPan, "IDC_IS_BTN_MASK_ADD", "Add"), this);
    add_->setGeometry(6, 150, 66, 22);
    cut_ = new QPushButton(Text(kPan, "IDC_IS_BTN_MASK_CUT", "Cut"), this);
    cut_->setGeometry(76, 150, 66, 22);
    clear_ = new QPushButton(Text(kPan, "IDC_IS_BTN_MASK_CLEAR", "Clear All"), this);
    clear_->setGeometry(6, maskRect.isEmpty() ? 176 : maskRect.top(), 104, 22);
    connect(add_, &QPushButton::clicked, this, [this] { maskAction(0); });
    connect(cut_, &QPushButton::clicked, this, [this] { maskAction(1); });
    connect(clear_, &QPushButton::clicked, this, [this] { maskAction(2); });
    // textEdited fires for typing but not for setText, so a corrected value written back does not
    // call the handler again.
    connect(sensitivityEdit_, &QLineEdit::textEdited, this, [this](const QString& t) { SetSensitivityText(t); });
    connect(intervalEdit_, &QLineEdit::textEdited, this, [this](const QString& t) { SetIntervalText(t); });
    connect(slider_, &QSlider::valueChanged, this, [this](int v) { setSensitivity(v); });
    auto post = [this](int id) {
        QPointer<CIntelligentPanel> self(this);
        QMetaObject::invokeMethod(this, [self, id] { if (self) self->OnCommand(id); }, Qt::QueuedConnection);
    };
    colourButton_.Setup(this, skin_, maskRect, 3067, post);
    colourButton_.SetBitmaps("MASK_COLOR-up", "MASK_COLOR-dw", "MASK_COLOR-on", "MASK_COLOR-un");
    return ok;
}

// Keeps slider, edit box and search on one value. The slider's signals are blocked while it is
// moved, or valueChanged would call this method again. The text is rewritten just when it differs,
// so typing 75 leaves the cursor alone while 075 becomes 75.
void CIntelligentPanel::setSensitivity(int s) {
    s = std::clamp(s, 0, 100);
    sensitivity_ = s;
    if (slider_->value() != s) {
        const QSignalBlocker block(slider_);
        slider_->setValue(s);
    }
    if (sensitivityEdit_->text() != QString::number(s)) sensitivityEdit_->setText(QString::number(s));
    if (search_) search_->SetSensitivity(s);
}

// Text that is no number, such as an empty box during retyping, changes nothing. 150 is cut to 100
// here, and -5 becomes 0 in setSensitivity.
void CIntelligentPanel::SetSensitivityText(const QString& text) {
    bool ok = false;
    const int v = text.toInt(&ok);
    if (!ok) return;
    setSensitivity(std::min(v, 100));
}

// 0 becomes 1 and 15 becomes 10, and the box shows the corrected number. The value is kept in the
// panel until maskAction passes it to the search.
void CIntelligentPanel::SetIntervalText(const QString& text) {
    bool ok = false;
    int v = text.toInt(&ok);
    if (!ok) return;
    v = std::clamp(v, 1, 10);
    interval_ = v;
    if (intervalEdit_->text() != QString::number(v)) intervalEdit_->setText(QString::number(v));
}

void CIntelligentPanel::maskAction(int which) {
    if (!search_) return;
    search_->SetInterval(interval_);
    CMaskWnd* m = search_->MaskWindow();
    if (which == 0) m->Add();
    if (which == 1) m->Cut();
    if (which == 2) m->Clear();
    search_->ResetEstimator();
}

void CIntelligentPanel::OnCommand(int id) {
    if (id != 3067 || !search_) return;
    // The index starts at 1, so clicks give 2, 0, 1 and so on. SetMaskColor only stores the
    // colour; the Add that follows redraws the overlay in it.
    colourIndex_ = (colourIndex_ + 1) % 3;
    search_->MaskWindow()->SetMaskColor(kMaskColours[colourIndex_]);
    maskAction(0);
}

void CIntelligentPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QImage face = skin_ ? skin_->bitmap("PANEL") : QImage();
    if (!face.isNull())
        p.drawImage(0, 0, face);
    else
        p.fillRect(rect(), QColor(50, 50, 56));
    colourButton_.Draw(p);
}

void CIntelligentPanel::mousePressEvent(QMouseEvent* e) {
    colourButton_.Press(int(e->position().x()), int(e->position().y()));
}

void CIntelligentPanel::mouseReleaseEvent(QMouseEvent* e) {
    colourButton_.Release(int(e->position().x()), int(e->position().y()));
}

void CIntelligentPanel::mouseMoveEvent(QMouseEvent* e) {
    colourButton_.Hover(e->buttons() & Qt::LeftButton, int(e->position().x()), int(e->position().y()));
}

void CIntelligentPanel::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) return;  // swallowed
    QWidget::keyPressEvent(e);
}

bool CIntelligentPanel::event(QEvent* e) {
    if (e->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(e);
        // The colour button is painted and is not a widget of its own, so the panel must decide by
        // hit test whether its tooltip applies.
        if (colourButton_.HitTest(help->pos().x(), help->pos().y()))
            QToolTip::showText(help->globalPos(), QString::fromStdString(GetLocalisedText(IDX_MASK_COLOR)), this);
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(e);
}
