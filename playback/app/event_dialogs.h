#pragma once
// Event search's two windows: the skinned panel where the operator picks
// one event type (nine buttons acting as one radio group), and the Event
// Table, whose worker thread searches the event logs and hands each row to
// the GUI thread, and whose OK merges the chosen rows into the spans that
// result playback shows.

#include "playback/app/skin_controls.h"
#include "playback/core/event_search.h"
#include "playback/core/search_navigator.h"
#include "platform/threads/owned_thread.h"

#include <QDialog>
#include <QWidget>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <string>

class QEventLoop;
class QPushButton;
class QTableWidget;
class SkinLibrary;

// Message boxes of the windows (caption, text, icon 1 error, 2 warning).
using ViewerMessage = std::function<void(const std::string& caption, const std::string& text, int icon)>;

class CEventPanel : public QWidget {
public:
    static constexpr int kButtons = 9;
    // The panel's button k (0..8): command 3058 + k and its event code.
    static int CodeOfButton(int k);
    CEventPanel(const SkinLibrary* skin, std::string layoutPath, ViewerMessage message, QWidget* parent);
    // Place and elements from the layout file; false when a key is missing.
    bool Init();
    // Chooses the code (0..8) of button k; the others unchecked.
    void SelectEventType(int code, int button);
    void OnCommand(int id);
    int Code() const { return code_; }
    CSkinButton& Button(int k) { return buttons_[size_t(k)]; }
    CColorStatic* Label(int k) const { return labels_[size_t(k)]; }
    // Called after the type changed (the main window repaints its bar).
    std::function<void(int code)> changed;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;

private:
    const SkinLibrary* skin_;
    std::string layoutPath_;
    ViewerMessage message_;
    int code_ = 5;
    std::array<CSkinButton, kButtons> buttons_;
    std::array<CColorStatic*, kButtons> labels_{};
};

class CEventTable : public QDialog {
public:
    struct Options {
        std::string folder;     // the event logs (empty: the program folder's EventLog)
        ViewerMessage message;  // default a message box
        std::function<int()> code;          // the panel's event type
        std::function<void()> hidePanel;    // the event panel goes with the table
    };
    CEventTable(Options options, QWidget* parent);
    ~CEventTable() override;

    // Searches the range over the channel bits [firstBit, endBit) on the
    // worker, shows the table and returns when it is closed (OK or Cancel)
    // or aborted.
    SearchResultSet Execute(const CTimeRange& range, int firstBit, int endBit);
    // Shows the table again without a new search, and waits the same way.
    SearchResultSet Continue();
    // The filling ends; the table stays open.
    void StopSearch() { running_ = false; }
    // The filling ends and a waiting Execute returns (the window closes).
    void Abort();

    bool Running() const { return running_.load(); }
    bool Waiting() const { return loop_ != nullptr; }
    QTableWidget* List() const { return list_; }
    QPushButton* OkButton() const { return ok_; }
    void accept() override;
    void reject() override;

private:
    SearchResultSet wait();
    void finish(bool done);
    void addRow(unsigned generation, const std::string& times, const std::string& event, int number);
    void searchEnded(unsigned generation, bool any);

    Options options_;
    QTableWidget* list_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
    std::atomic<bool> running_{false};
    bool done_ = true;
    bool hasResults_ = false;
    SearchResultSet result_;
    QEventLoop* loop_ = nullptr;
    unsigned generation_ = 0;
    platform::OwnedThread worker_;
};
