/*
 * Keeps a lock-guarded table from page numbers to factories, finds the frame around a page, and
 * implements the common page base. A page message enters through OnPageMessage and leaves as one
 * of the virtual calls. The enabled state of the Update button doubles as the changed mark:
 * MarkChanged sets it, SavePrompt reads it, and a successful Update or any Restore clears it.
 * Captions gathered while the controls are built are applied together by SetLanguageTexts.
 */
#include "recorder/ui/setup_page.h"

#include "recorder/core/language_table.h"
#include "recorder/core/message_box.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include <map>
#include <mutex>

namespace {
// Created on first use, so a page may register from a static initialiser in another source file
// whatever the initialisation order.
std::mutex& lock() {
    static std::mutex m;
    return m;
}
std::map<int, SetupPageFactory>& pages() {
    static std::map<int, SetupPageFactory> p;
    return p;
}
QString Q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

// An empty factory removes the entry; registering a number again replaces the earlier factory.
void RegisterSetupPage(int page, SetupPageFactory factory) {
    std::lock_guard g(lock());
    if (factory)
        pages()[page] = std::move(factory);
    else
        pages().erase(page);
}

// Returns a copy, so the caller runs the factory after the lock is released and a factory may
// itself use the table.
SetupPageFactory FindSetupPage(int page) {
    std::lock_guard g(lock());
    auto it = pages().find(page);
    return it == pages().end() ? SetupPageFactory() : it->second;
}

ISetupHost* FindSetupHost(QWidget* page) {
    // The walk starts at the parent, so a page that is itself a host does not find itself. The
    // dynamic_cast crosses from QWidget to an interface unrelated to it.
    for (QWidget* w = page ? page->parentWidget() : nullptr; w; w = w->parentWidget())
        if (auto* host = dynamic_cast<ISetupHost*>(w)) return host;
    return nullptr;
}

long SendToSetupTree(QWidget* page, int category) {
    ISetupHost* host = FindSetupHost(page);
    return host ? host->SendToTree(setuppage::kMessage, setuppage::kSelect, category) : 0;
}

// ---- CSetupPage ------------------------------------------------------------------------

CSetupPage::CSetupPage(int pageNumber, std::string section, QWidget* parent)
    : QWidget(parent), page_(pageNumber), section_(std::move(section)) {
    setObjectName(QString("page%1").arg(pageNumber));
}

CSetupPage::~CSetupPage() = default;

long CSetupPage::OnPageMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    if (msg != setuppage::kMessage) return 0;
    switch (wParam) {
        case setuppage::kSelect:
            if (lParam != 0) {
                OnSync(lParam);
            } else {
                // The prompt must come first: OnLeaving may rely on the changes being already
                // saved or restored.
                SavePrompt();
                OnLeaving();
            }
            break;
        case setuppage::kMoved: OnMoved(); break;
        case setuppage::kChanged: MarkChanged(); break;
        default: break;
    }
    // An unknown wParam is still answered with 1; only a different message number gives 0.
    return 1;
}

void CSetupPage::SavePrompt() {
    if (!Modified()) return;
    if (AppMessageBox(GetLangString(setuppage::kLangSureUpdate), this, MB_YESNO | MB_ICONQUESTION) == IDYES)
        RunUpdate();
    else
        RunRestore();
}

void CSetupPage::MarkChanged() {
    // Filling the controls while the page is being built must not count as a change by the user.
    if (initialised_) SetChangedButtons(true);
}

void CSetupPage::SetChangedButtons(bool on) {
    if (update_) update_->setEnabled(on);
    if (restore_) restore_->setEnabled(on);
}

// A page without the common buttons has no Update button, so it never counts as modified and is
// left without a prompt.
bool CSetupPage::Modified() const { return update_ && update_->isEnabled(); }

void CSetupPage::RunUpdate() {
    if (OnUpdate()) SetChangedButtons(false);
}

void CSetupPage::RunRestore() {
    // The mark is cleared after the reload, because setting the controls back can itself call
    // MarkChanged.
    OnRestore();
    SetChangedButtons(false);
}

void CSetupPage::RunDefault() { OnDefault(); }

QWidget* CSetupPage::Control(int id) const {
    // The search is recursive, so controls nested in group boxes or in the button row are found
    // too.
    return findChild<QWidget*>(QString::number(id));
}

QWidget* CSetupPage::MakeCommonButtons(int updateId) {
    auto* box = new QWidget(this);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    update_ = Named(new QPushButton("Update", box), updateId, "IDC_Save");
    restore_ = Named(new QPushButton("Restore", box), setuppage::kRestoreId, "IDC_Restore");
    default_ = Named(new QPushButton("Default", box), setuppage::kDefaultId, "IDC_Default");
    row->addStretch(1);
    for (QPushButton* b : {update_, restore_, default_}) {
        b->setMinimumWidth(80);
        row->addWidget(b);
    }
    update_->setEnabled(false);
    restore_->setEnabled(false);
    connect(update_, &QPushButton::clicked, this, [this] { RunUpdate(); });
    connect(restore_, &QPushButton::clicked, this, [this] { RunRestore(); });
    connect(default_, &QPushButton::clicked, this, [this] { RunDefault(); });
    return box;
}

void CSetupPage::SetLanguageTexts() { ApplyLanguageCaptions(section_, captions_); }

QImage CSetupPage::Render() {
    QImage img(size(), QImage::Format_ARGB32);
    // A new QImage has undefined pixels, and whatever the widgets do not paint would show them.
    img.fill(Qt::white);
    render(&img);
    return img;
}

void ApplyLanguageCaptions(const std::string& section, const std::vector<std::pair<QWidget*, const char*>>& captions) {
    for (auto& [w, key] : captions) {
        QString def;
        if (auto* b = qobject_cast<QAbstractButton*>(w)) def = b->text();
        else if (auto* l = qobject_cast<QLabel*>(w)) def = l->text();
        else if (auto* g = qobject_cast<QGroupBox*>(w)) def = g->title();
        else def = w->windowTitle();
        const QString text = Q(GetLangText(section, key, def.toStdString()));
        if (auto* b = qobject_cast<QAbstractButton*>(w)) b->setText(text);
        else if (auto* l = qobject_cast<QLabel*>(w)) l->setText(text);
        else if (auto* g = qobject_cast<QGroupBox*>(w)) g->setTitle(text);
        else w->setWindowTitle(text);
    }
}
