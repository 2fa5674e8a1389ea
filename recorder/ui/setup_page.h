#pragma once
// The setup frame's page protocol: when an item of the setup tree is
// selected the frame sends the page message 1038 with wParam 3012 and the
// item's record; before it leaves the page it sends the same with 0 (the
// page's save prompt). Pages register under their page number; the setup
// frame builds its page table from them (a number nobody registered shows
// the blank page).
//
// CSetupPage is the common base: it turns the message into typed calls and
// holds the Update / Restore / Default pattern with the save prompt. A page
// that edits tree records tells the tree after an Update through
// SendToSetupTree, which finds the frame among the page's ancestors.

#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class QPushButton;

namespace setuppage {
inline constexpr uint32_t kMessage = 1038;  // WM_USER + 14
inline constexpr uintptr_t kSelect = 3012;  // SETUP_SYNC
inline constexpr uintptr_t kMoved = 3022;   // SETUP_MOVED
inline constexpr uintptr_t kChanged = 3024; // SETUP_CHANGED
// lParam of kSelect from the tree: load the page's own settings.
inline constexpr intptr_t kLoadSettings = 1;
// Common buttons.
inline constexpr int kUpdateId = 1084;
inline constexpr int kUpdateIdAlt = 1215;  // templates 158, 159, 161, 162, 178
inline constexpr int kRestoreId = 1216;
inline constexpr int kDefaultId = 1218;
// "Do you want to save the change?"
inline constexpr int kLangSureUpdate = 247;
}  // namespace setuppage

// A setup page: the protocol's one entry.
class ISetupPage {
public:
    virtual ~ISetupPage() = default;
    // Always 1 for the page message; other messages 0.
    virtual long OnPageMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) = 0;
};

// What a page reaches of the frame that holds it.
class ISetupHost {
public:
    virtual ~ISetupHost() = default;
    // The page message to the setup tree (SETUP_SYNC with a category).
    virtual long SendToTree(uint32_t msg, uintptr_t wParam, intptr_t lParam) = 0;
};

// The first ancestor of `page` that is a setup host; null outside a frame.
ISetupHost* FindSetupHost(QWidget* page);
// SETUP_SYNC with the category to the tree of the page's frame; 0 outside one.
long SendToSetupTree(QWidget* page, int category);

// The base of the recorder's setup pages.
class CSetupPage : public QWidget, public ISetupPage {
public:
    // `section`: the language file section of the page's captions.
    CSetupPage(int pageNumber, std::string section, QWidget* parent = nullptr);
    ~CSetupPage() override;

    int PageNumber() const { return page_; }
    long OnPageMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) override;

    // The typed calls. `arg` of OnSync is the record pointer or a category.
    virtual void OnSync(intptr_t arg) = 0;
    // Update: false when the page refused (nothing written).
    virtual bool OnUpdate() = 0;
    virtual void OnRestore() = 0;
    virtual void OnDefault() {}
    // The page is being left, after the save prompt.
    virtual void OnLeaving() {}
    virtual void OnMoved() {}

    // The save prompt: with unsaved changes asks "Do you want to save the
    // change?"; Yes runs Update, No Restore.
    void SavePrompt();
    // A control changed: once initialised, Update and Restore are enabled.
    void MarkChanged();
    // Update and Restore together; Update's state is the changed mark.
    void SetChangedButtons(bool on);
    bool Modified() const;
    bool Initialised() const { return initialised_; }
    // Update and Restore disabled after a successful Update.
    void RunUpdate();
    void RunRestore();
    void RunDefault();

    // A child control by its id (its object name); null when none.
    QWidget* Control(int id) const;
    template <class T>
    T* ControlAs(int id) const {
        return qobject_cast<T*>(Control(id));
    }
    QPushButton* UpdateButton() const { return update_; }
    QPushButton* RestoreButton() const { return restore_; }
    QPushButton* DefaultButton() const { return default_; }
    const std::string& Section() const { return section_; }
    QImage Render();

protected:
    // The three common buttons with their ids and captions; Update and
    // Restore start disabled.
    QWidget* MakeCommonButtons(int updateId = setuppage::kUpdateId);
    // `w` gets object name `id` and the caption of `key` (or its text) at
    // SetLanguageTexts.
    template <class T>
    T* Named(T* w, int id, const char* key = nullptr) {
        w->setObjectName(QString::number(id));
        if (key) captions_.emplace_back(w, key);
        return w;
    }
    void AddCaption(QWidget* w, const char* key) { captions_.emplace_back(w, key); }
    // Captions from the language file: the page's section key by key, the
    // current text as fallback.
    void SetLanguageTexts();
    void SetInitialised() { initialised_ = true; }

private:
    int page_;
    std::string section_;
    bool initialised_ = false;
    QPushButton* update_ = nullptr;
    QPushButton* restore_ = nullptr;
    QPushButton* default_ = nullptr;
    std::vector<std::pair<QWidget*, const char*>> captions_;
};

// Captions of widgets from a language section, by key; each widget's
// current text (or title) is the fallback. Also for dialogs: a widget that
// is no label, button or group gets its window title.
void ApplyLanguageCaptions(const std::string& section,
                           const std::vector<std::pair<QWidget*, const char*>>& captions);

using SetupPageFactory = std::function<QWidget*(QWidget* parent)>;
void RegisterSetupPage(int page, SetupPageFactory factory);
// Empty when no page has that number.
SetupPageFactory FindSetupPage(int page);
