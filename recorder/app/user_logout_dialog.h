#pragma once
// The log-in/log-out dialog that the exit command opens: Exit leaves the
// program, Login makes another user the current one, Minimize hides the
// surveillance window; each behind the password prompt. It shows the
// product, its branding lines, the current user with the level icon, the
// version, the operating system and the free memory.

#include "recorder/core/current_user.h"

#include <QDialog>

#include <functional>
#include <string>

class QLabel;
class QTimer;

// The resource line's figure: 100 minus the memory load in percent, from
// the text of /proc/meminfo; -1 when it holds no total.
int FreeMemoryPercent(const std::string& meminfo);
// The operating-system line ("Linux 6.1.0 (Build: #1 SMP ...)").
std::string OperatingSystemLine();

class CUserLogOutDlg : public QDialog {
public:
    static constexpr int kResourceTimer = 1001;
    static constexpr int kResourceMs = 5000;

    struct Routes {
        // The password prompt with the user ID preset; true and the user on success.
        std::function<bool(const std::string& presetId, UserRecord* user)> prompt;
        // After a log-in: Recycle follows the new user's level.
        std::function<void()> updateRecycleButton;
        std::function<void()> minimizeMainWindow;
        std::string productVersion;
        std::string meminfoFile = "/proc/meminfo";
    };
    explicit CUserLogOutDlg(Routes routes, QWidget* parent = nullptr);

    // IDOK (1): Exit; IDCANCEL (2) otherwise.
    int DoModal();
    void OnExit();
    void OnLogin();
    void OnMinimize();
    void RefreshResources();
    std::string Text(int id) const;

private:
    QLabel* label(int id) const;
    Routes routes_;
    QTimer* resources_ = nullptr;
};
