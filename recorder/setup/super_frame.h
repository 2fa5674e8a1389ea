#pragma once
// CSuperFrame: the recorder's setup window. A fixed-size window with the
// setup tree on the left and one setup page at a time on the right; each
// page is made on first use from the page table (the pages registered with
// RegisterSetupPage, the blank page for any other number) and kept. The
// frame never closes: its close box is the panel's setup command 3005,
// which hides it; hiding gives the shown page its save prompt, writes every
// record (once setup was shown) and has the operator view re-apply the
// settings (3012).

#include "recorder/setup/setup_env.h"
#include "recorder/ui/panel_host.h"
#include "recorder/ui/setup_page.h"

#include <QWidget>

#include <map>

class CConfigItem;
class CMainView;
class QSplitter;
class QStackedWidget;

namespace setupframe {
inline constexpr int kBlankPage = 14;
inline constexpr int kViewPage = 8;
inline constexpr uint32_t kPanelSetupCommand = 3005;
inline constexpr uint32_t kApplySettings = 3012;
inline constexpr int kLangCaption = 32;  // "System Configuration"
}  // namespace setupframe

class CSuperFrame : public QWidget, public ISetupHost, public IPanelSetup {
public:
    explicit CSuperFrame(SetupEnv env, QWidget* owner = nullptr);
    ~CSuperFrame() override;

    // The window's size for a screen: min(w - 100, 800) x min(h - 80, 700).
    static QSize FrameSize(const QSize& screen);

    void ShowPage(int page);
    void ShowRecordPage(CConfigItem* record);
    long SendToShownPage(uintptr_t wParam, intptr_t lParam);
    // Menu commands of the tree (Add, Remove, bulk commands).
    void OnCommand(uint32_t id);
    // Shown and hidden directly (not by the owner being minimised).
    void OnShowFrame();
    void OnHideFrame();

    CMainView* Tree() const { return tree_; }
    QWidget* ShownPage() const { return shown_; }
    int ShownPageNumber() const { return shownNumber_; }
    // The page of that number when it was made already.
    QWidget* PageIfMade(int page) const;
    bool ShownOnce() const { return shownOnce_; }
    SetupEnv& Env() { return env_; }
    QImage Render();

    // ISetupHost
    long SendToTree(uint32_t msg, uintptr_t wParam, intptr_t lParam) override;
    // IPanelSetup
    bool Exists() override { return true; }
    long SendCommand(uint32_t id) override;
    void LoadUserItems() override;
    void Show() override;
    void Hide() override;

protected:
    void closeEvent(QCloseEvent* e) override;
    void moveEvent(QMoveEvent* e) override;

private:
    QWidget* MakePage(int page);
    static long SendPage(QWidget* page, uintptr_t wParam, intptr_t lParam);

    SetupEnv env_;
    QSplitter* splitter_ = nullptr;
    CMainView* tree_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QWidget* shown_ = nullptr;
    int shownNumber_ = setupframe::kBlankPage;
    std::map<int, QWidget*> pages_;
    bool shownOnce_ = false;
};
