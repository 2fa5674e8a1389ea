/*
 * Builds the log-out dialog and carries out its four buttons. Widgets are named by their number,
 * and later code finds the labels again through that name. Exit, Login and Minimize first go
 * through the prompt in routes_, and the dialog ends with 1 for Exit and 2 for the rest. The
 * remembered user and the logout mark go to the registry under LastGood, while a timer keeps the
 * memory line current.
 */
#include "recorder/app/user_logout_dialog.h"

#include "platform/appdir/app_dir.h"
#include "platform/ini/ini.h"
#include "platform/registry/registry.h"
#include "recorder/core/app_globals.h"
#include "recorder/core/lang_format.h"
#include "recorder/core/language_table.h"
#include "recorder/core/message_box.h"
#include "recorder/core/reg_values.h"
#include "recorder/setup/users_page.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <sys/utsname.h>

#include <fstream>
#include <sstream>

namespace {
constexpr const char* kSection = "IDD_UserLogOut";
constexpr const char* kRunOnceKey = "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
constexpr int kLangSystemResource = 132;

QString Q(const std::string& s) { return QString::fromStdString(s); }
QString caption(const char* key, const char* def) { return Q(GetLangText(kSection, key, def)); }

// The current user becomes the one remembered for the next start.
void rememberUser() {
    RegSetString("LastGood", "name", g_currentUser.name);
    RegSetInt("LastGood", "level", g_currentUser.level);
}
}  // namespace

// Scans line by line for the two keys, so their order and the lines between them do not matter.
// With a total of 1000 and 600 available, the load is 400 * 100 / 1000 = 40 and the result 60.
int FreeMemoryPercent(const std::string& meminfo) {
    std::istringstream in(meminfo);
    std::string key;
    long long value = 0, total = -1, available = -1;
    std::string unit;
    for (std::string line; std::getline(in, line);) {
        std::istringstream l(line);
        // A line without a number after its key is skipped, so "MemTotal: x" leaves the total at
        // -1.
        if (!(l >> key >> value)) continue;
        if (key == "MemTotal:") total = value;
        if (key == "MemAvailable:") available = value;
    }
    // Also keeps a zero total out of the division below.
    if (total <= 0 || available < 0) return -1;
    // The division rounds the load down and so the free share up: 555 of 1000 gives a load of 44
    // and a result of 56. The min keeps the load from going negative when available exceeds total.
    const long long load = std::clamp((total - std::min(available, total)) * 100 / total, 0LL, 100LL);
    return int(100 - load);
}

std::string OperatingSystemLine() {
    utsname u{};
    if (uname(&u) != 0) return {};
    return std::string(u.sysname) + " " + u.release + " (Build: " + u.version + ")";
}

CUserLogOutDlg::CUserLogOutDlg(Routes routes, QWidget* parent) : QDialog(parent), routes_(std::move(routes)) {
    setObjectName("633");
    setWindowTitle(Q(AppTitle()));
    // The number as object name is what label() and Text() search for, and the parent makes the
    // label findable and owned by the dialog.
    const auto make = [this](int id, const QString& text) {
        auto* l = new QLabel(text, this);
        l->setObjectName(QString::number(id));
        return l;
    };
    const auto button = [this](int id, const QString& text) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QString::number(id));
        return b;
    };
    auto* title = make(1074, Q(AppTitle()));
    QFont big = title->font();
    big.setBold(true);
    big.setPointSize(big.pointSize() + 4);
    title->setFont(big);
    auto* company = make(1075, caption("IDC_Title2", "Quillon Systems"));
    auto* phone = make(1076, caption("IDC_Title3", "Digital Video Surveillance System"));
    auto* site = make(1078, QString());
    const std::filesystem::path branding = platform::appDirPath() / "kxm.ini";
    // Once the file exists it replaces all three lines, so a key it lacks leaves a blank line and
    // not the default caption.
    if (std::filesystem::exists(branding)) {
        company->setText(Q(platform::ini::getString(branding, "OEM", "CompanyName", "")));
        phone->setText(Q(platform::ini::getString(branding, "OEM", "TelephoneNumber", "")));
        site->setText(Q(platform::ini::getString(branding, "OEM", "WebSite", "")));
    }
    auto* idLabel = make(1422, caption("IDC_STATIC_CurrentID", "Current User ID:"));
    auto* id = make(1045, Q(g_currentUser.name));
    auto* icon = make(1052, QString());
    icon->setPixmap(UserLevelIcon(g_currentUser.level).pixmap(20, 20));
    auto* version = make(1238, Q(routes_.productVersion));
    auto* os = make(404, Q(OperatingSystemLine()));
    // Kept in no variable: the layout code and RefreshResources fetch it by its number, so it must
    // exist before either runs.
    make(1285, QString());
    auto* exitBtn = button(1, caption("IDOK", "Exit"));
    auto* loginBtn = button(1047, caption("IDC_LogIn", "Login"));
    auto* cancelBtn = button(2, caption("IDCANCEL", "Cancel"));
    auto* minBtn = button(3, caption("ID_Minimize", "Minimize"));
    auto* grid = new QGridLayout;
    const struct {
        QPushButton* b;
        int id;
        const char* key;
        const char* def;
    } rows[] = {{exitBtn, 1423, "IDC_STATIC_Exit", "Exit the surveillance system."},
                {loginBtn, 1424, "IDC_STATIC_Login", "Log in as another user."},
                {minBtn, 1426, "IDC_STATIC_Min", "Minimize the surveillance window."},
                {cancelBtn, 1425, "IDC_STATIC_Cancel", "Return to the surveillance system."}};
    int r = 0;
    for (const auto& row : rows) {
        grid->addWidget(row.b, r, 0);
        grid->addWidget(make(row.id, caption(row.key, row.def)), r, 1);
        ++r;
    }
    auto* user = new QHBoxLayout;
    user->addWidget(idLabel);
    user->addWidget(icon);
    user->addWidget(id, 1);
    auto* all = new QVBoxLayout(this);
    all->addWidget(title);
    all->addWidget(company);
    all->addWidget(phone);
    all->addWidget(site);
    all->addWidget(make(406, caption("IDC_LABEL", "")));
    all->addLayout(user);
    all->addLayout(grid);
    all->addWidget(version);
    all->addWidget(os);
    all->addWidget(label(1285));
    connect(exitBtn, &QPushButton::clicked, this, [this] { OnExit(); });
    connect(loginBtn, &QPushButton::clicked, this, [this] { OnLogin(); });
    connect(minBtn, &QPushButton::clicked, this, [this] { OnMinimize(); });
    // Cancel is the one button that closes without the prompt.
    connect(cancelBtn, &QPushButton::clicked, this, [this] { done(2); });
    resources_ = new QTimer(this);
    resources_->setInterval(kResourceMs);
    connect(resources_, &QTimer::timeout, this, [this] { RefreshResources(); });
    resources_->start();
    // The timer first fires after a full interval; this call fills the line at once.
    RefreshResources();
}

// Only QLabel children match, so a button's number gives null here, and Text() then returns an
// empty string.
QLabel* CUserLogOutDlg::label(int id) const { return findChild<QLabel*>(QString::number(id)); }

std::string CUserLogOutDlg::Text(int id) const {
    QLabel* l = label(id);
    return l ? l->text().toStdString() : std::string();
}

// An unreadable file gives empty text, hence -1, and the line goes blank instead of showing a
// wrong figure.
void CUserLogOutDlg::RefreshResources() {
    std::ifstream in(routes_.meminfoFile);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    const int free = FreeMemoryPercent(text);
    label(1285)->setText(free < 0 ? QString() : Q(FormatLangText(GetLangString(kLangSystemResource), {free})));
}

// Closing the window by other means yields 0 from Qt, which is reported as 2 like Cancel.
int CUserLogOutDlg::DoModal() { return exec() == 1 ? 1 : 2; }

// The prompt only confirms: the user it returns is dropped and the current one is remembered. A
// missing prompt counts as a refusal and keeps the dialog open.
void CUserLogOutDlg::OnExit() {
    UserRecord user;
    if (!routes_.prompt || !routes_.prompt(g_currentUser.name, &user)) return;
    rememberUser();
    platform::Registry::instance().deleteValue(kRunOnceKey, "KxmPro");
    RegSetInt("LastGood", "logout", 1);
    done(1);
}

// Unlike Exit and Minimize, this closes the dialog even when the prompt is refused; only the
// switch of user is skipped.
void CUserLogOutDlg::OnLogin() {
    UserRecord user;
    if (routes_.prompt && routes_.prompt(g_currentUser.name, &user)) {
        // Must come before rememberUser, which stores whatever the global holds, and before the
        // Recycle update, which follows the new user's level.
        g_currentUser = user;
        rememberUser();
        RegSetInt("LastGood", "logout", 0);
        if (routes_.updateRecycleButton) routes_.updateRecycleButton();
    }
    done(2);
}

void CUserLogOutDlg::OnMinimize() {
    UserRecord user;
    if (!routes_.prompt || !routes_.prompt(g_currentUser.name, &user)) return;
    // The dialog is ended before the main window is minimized.
    done(2);
    if (routes_.minimizeMainWindow) routes_.minimizeMainWindow();
}
