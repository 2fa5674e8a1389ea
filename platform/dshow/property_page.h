#pragma once
// Property pages as Qt widgets. A page is a COM object; the frame hosts the
// pages an object names through ISpecifyPropertyPages, one tab each, with
// OK / Cancel / Apply.
//
// A page's controls reach it as dialog messages with the numeric control
// ids of its dialog: WM_INITDIALOG when it is shown, WM_COMMAND with the id
// of a button or radio button, WM_HSCROLL with a trackbar's id and what the
// user did: dragging the thumb (TB_THUMBTRACK) and letting it go
// (TB_THUMBPOSITION) carry the position; keyboard and page steps carry
// other codes.

#include <QString>
#include <map>

#include "platform/com/unknown.h"
#include "platform/dshow/interfaces.h"

class QWidget;
class QDialog;
class QTabWidget;

namespace dshow {

inline constexpr uint32_t WM_INITDIALOG = 0x0110, WM_COMMAND = 0x0111, WM_HSCROLL = 0x0114;
inline constexpr uint32_t TB_LINEUP = 0, TB_LINEDOWN = 1, TB_PAGEUP = 2, TB_PAGEDOWN = 3, TB_THUMBPOSITION = 4,
                          TB_THUMBTRACK = 5, TB_TOP = 6, TB_BOTTOM = 7, TB_ENDTRACK = 8;

class CBasePropertyPage : public com::CUnknown, public IPropertyPage {
public:
    CBasePropertyPage(const std::string& name, IUnknown* outer, int dialogId, QString title);
    ~CBasePropertyPage() override;
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

    HRESULT SetPageSite(IPropertyPageSite* site) override;
    HRESULT Activate(void* parent) override;
    HRESULT Deactivate() override;
    HRESULT GetTitle(char** title) override;
    HRESULT SetObjects(ULONG count, IUnknown** objects) override;
    HRESULT Show(int show) override;
    HRESULT IsPageDirty() override;
    HRESULT Apply() override;
    HRESULT Help(const char16_t* dir) override;
    HRESULT TranslateAccelerator(void* message) override;
    void* PageWidget() override;

    // The page's dialog as a widget (controls named by their ids, see Control).
    virtual QWidget* CreateDialog(QWidget* parent) = 0;
    virtual HRESULT OnConnect(IUnknown*) { return com::S_OK; }
    virtual HRESULT OnDisconnect() { return com::S_OK; }
    virtual HRESULT OnActivate() { return com::S_OK; }
    virtual HRESULT OnDeactivate() { return com::S_OK; }
    virtual HRESULT OnApplyChanges() { return com::S_OK; }
    // A dialog message; the base handling answers 0.
    virtual intptr_t OnReceiveMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);

    // Sends a message to the page as its controls do.
    intptr_t SendMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
        return OnReceiveMessage(message, wParam, lParam);
    }
    // The widget of a control id, null when none.
    QWidget* Control(int id) const;

protected:
    // Registers a control and wires its signals to messages: buttons give
    // WM_COMMAND, trackbars (QSlider) WM_HSCROLL.
    void AddControl(int id, QWidget* w);
    void SetDirty();

    int dialogId_;
    QString title_;
    QWidget* widget_ = nullptr;
    IPropertyPageSite* site_ = nullptr;  // counted
    bool dirty_ = false;
    bool objectSet_ = false;
    std::map<int, QWidget*> controls_;
};

// The frame that shows an object's pages. Modal use calls exec() on the
// dialog; tests drive it without a loop.
class CPropertyFrame {
public:
    CPropertyFrame(QWidget* parent, const QString& caption, IUnknown* object, const CAUUID& pages);
    ~CPropertyFrame();
    CPropertyFrame(const CPropertyFrame&) = delete;
    CPropertyFrame& operator=(const CPropertyFrame&) = delete;

    QDialog* Dialog() const { return dialog_; }
    int PageCount() const { return int(pages_.size()); }
    IPropertyPage* Page(int i) const { return pages_.at(size_t(i)); }
    // Applies every dirty page (the Apply and OK buttons).
    void ApplyAll();
    // What failed while the pages were made (empty when all were).
    const QString& Error() const { return error_; }

private:
    class Site;
    QDialog* dialog_;
    QTabWidget* tabs_;
    std::vector<IPropertyPage*> pages_;  // counted
    Site* site_;
    QString error_;
};

// Shows the pages of `object` in a modal frame.
HRESULT ShowPropertyFrame(QWidget* parent, const QString& caption, IUnknown* object);

}  // namespace dshow
