/*
 * Builds the setup window, switches its pages and relays messages between the tree, the shown page
 * and the panel. Pages are made when first asked for, kept in a map by number and owned by the
 * stack widget. A switch first sends the shown page a select message with no record, its chance to
 * prompt for saving, and then brings the next page forward. Showing the frame reloads the tree and
 * hiding it saves the records, and both go to the blank page first.
 */
#include "recorder/setup/super_frame.h"

#include "recorder/alarms/alarm_config.h"
#include "recorder/core/language_table.h"
#include "recorder/setup/blank_pages.h"
#include "recorder/setup/main_view.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QScreen>
#include <QSplitter>
#include <QStackedWidget>

using namespace setupframe;

CSuperFrame::CSuperFrame(SetupEnv env, QWidget* owner) : QWidget(owner, Qt::Window), env_(std::move(env)) {
    setObjectName("superFrame");
    // Caption and close box only: no sizing border, no minimise or maximise.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    splitter_ = new QSplitter(Qt::Horizontal, this);
    splitter_->setObjectName(QString::number(0xE900));
    splitter_->setChildrenCollapsible(false);
    layout->addWidget(splitter_);
    tree_ = new CMainView(this, &env_, splitter_);
    tree_->setMinimumWidth(150);
    stack_ = new QStackedWidget(splitter_);
    stack_->setMinimumWidth(200);
    splitter_->addWidget(tree_);
    splitter_->addWidget(stack_);
    splitter_->setStretchFactor(1, 1);
    splitter_->setSizes({170, 630});
    // shownNumber_ already starts at the blank page's number, so ShowPage would return early and
    // leave shown_ null; the page is made directly instead.
    shown_ = MakePage(kBlankPage);
    stack_->setCurrentWidget(shown_);
    const QScreen* screen = QGuiApplication::primaryScreen();
    setFixedSize(FrameSize(screen ? screen->size() : QSize(1024, 768)));
    move(0, 0);
    setWindowTitle(QString::fromStdString(GetLangString(kLangCaption)));
    tree_->OnInitialUpdate();
}

CSuperFrame::~CSuperFrame() = default;

QSize CSuperFrame::FrameSize(const QSize& screen) {
    // A 1920x1080 screen gives the full 800x700, a 1024x768 one gives 800x688.
    return QSize(std::min(screen.width() - 100, 800), std::min(screen.height() - 80, 700));
}

QWidget* CSuperFrame::PageIfMade(int page) const {
    auto it = pages_.find(page);
    return it == pages_.end() ? nullptr : it->second;
}

// Returns null, with nothing stored, when the number has no factory or the factory makes nothing.
// The built-in view page is used only while no page is registered under its number.
QWidget* CSuperFrame::MakePage(int page) {
    QWidget* w = nullptr;
    if (page == kBlankPage) {
        w = new CSetupView(env_.title, env_.appDir, stack_);
    } else if (page == kViewPage && !FindSetupPage(page)) {
        w = new FViewSetting(stack_);
    } else if (SetupPageFactory f = FindSetupPage(page)) {
        w = f(stack_);
    }
    if (!w) return nullptr;
    w->setParent(stack_);
    stack_->addWidget(w);
    pages_[page] = w;
    return w;
}

long CSuperFrame::SendPage(QWidget* page, uintptr_t wParam, intptr_t lParam) {
    // The cast goes across from the widget to its message interface; a null widget or one without
    // the interface answers 0.
    auto* p = dynamic_cast<ISetupPage*>(page);
    return p ? p->OnPageMessage(setuppage::kMessage, wParam, lParam) : 0;
}

long CSuperFrame::SendToShownPage(uintptr_t wParam, intptr_t lParam) { return SendPage(shown_, wParam, lParam); }

void CSuperFrame::ShowPage(int page) {
    // The save prompt, also when the page asked for is the one shown.
    SendPage(shown_, setuppage::kSelect, 0);
    // A number without a page of its own is the blank page.
    if (page != kBlankPage && page != kViewPage && !FindSetupPage(page)) page = kBlankPage;
    if (page == shownNumber_) return;
    QWidget* next = PageIfMade(page);
    if (!next) next = MakePage(page);
    // A page that could not be made leaves the old one shown and its number unchanged.
    if (!next) return;
    shown_ = next;
    shownNumber_ = page;
    stack_->setCurrentWidget(next);
}

// A record's kind doubles as its page number. ShowPage sends the select message without a record,
// then the page now shown gets the record's address as an integer, so the record has to outlive
// the page's use of it.
void CSuperFrame::ShowRecordPage(CConfigItem* record) {
    if (!record) return;
    ShowPage(record->kind);
    SendPage(shown_, setuppage::kSelect, reinterpret_cast<intptr_t>(record));
}

void CSuperFrame::OnCommand(uint32_t id) {
    using namespace setuptree;
    switch (id) {
        case kAdd: tree_->OnEditAdd(); break;
        case kRemove: tree_->OnEditRemove(); break;
        case kEnableCameras: tree_->SetAllCameras(1); break;
        case kDisableCameras: tree_->SetAllCameras(0); break;
        case kRecordAlways: tree_->SetAllRecordModes(2); break;
        case kRecordMotion: tree_->SetAllRecordModes(1); break;
        case kRecordNever: tree_->SetAllRecordModes(0); break;
        case kIoEnable: tree_->SetAllIo(1); break;
        case kIoDisable: tree_->SetAllIo(0); break;
        case kSaveConfig: tree_->OnSaveAll(); break;
        default: break;
    }
}

void CSuperFrame::OnShowFrame() {
    shownOnce_ = true;
    ShowPage(kBlankPage);
    tree_->ReloadAll();
    setWindowTitle(QString::fromStdString(GetLangString(kLangCaption)));
}

void CSuperFrame::OnHideFrame() {
    ShowPage(kBlankPage);
    // A frame that was never shown writes no records, but the operator view is still told to apply
    // the settings.
    if (shownOnce_) tree_->OnSaveAll();
    if (env_.postToOpView) env_.postToOpView(kApplySettings);
}

long CSuperFrame::SendToTree(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    return tree_->OnPageMessage(msg, wParam, lParam);
}

long CSuperFrame::SendCommand(uint32_t id) {
    OnCommand(id);
    return 0;
}

void CSuperFrame::LoadUserItems() { tree_->LoadUserItems(); }

void CSuperFrame::Show() {
    // The size follows the whole screen, but the position centres in the available area, which
    // leaves out task bars. Without a screen the earlier size and place stay.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        setFixedSize(FrameSize(screen->size()));
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
    show();
    raise();
    OnShowFrame();
}

void CSuperFrame::Hide() {
    if (isHidden()) return;
    // The page's save prompt and the save run while the page still shows.
    OnHideFrame();
    hide();
}

void CSuperFrame::closeEvent(QCloseEvent* e) {
    // The close box leaves setup through the panel, which hides the frame.
    e->ignore();
    if (env_.panelCommand) env_.panelCommand(kPanelSetupCommand);
    else Hide();
}

void CSuperFrame::moveEvent(QMoveEvent* e) {
    QWidget::moveEvent(e);
    // Only the camera page (1) and the recording page (3) are told that the window moved.
    if (shownNumber_ == 1 || shownNumber_ == 3) SendPage(shown_, setuppage::kMoved, 0);
}

QImage CSuperFrame::Render() {
    QImage img(size(), QImage::Format_ARGB32);
    img.fill(Qt::white);
    render(&img);
    return img;
}
