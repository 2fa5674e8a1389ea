/*
 * Runs property pages as COM objects inside a Qt dialog. The frame creates each page from its
 * class id, then gives it a site, the object and a host widget in that order, and takes these back
 * in reverse when it closes. Qt signals of a page's controls become dialog messages to
 * OnReceiveMessage; a page that marks itself dirty tells the site, which enables the Apply button.
 * Apply and OK then go through the dirty pages.
 */
#include "platform/dshow/property_page.h"

#include <QAbstractButton>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QVBoxLayout>
#include <cstring>

#include "platform/com/runtime.h"

namespace dshow {

using namespace com;

CBasePropertyPage::CBasePropertyPage(const std::string&, IUnknown* outer, int dialogId, QString title)
    : CUnknown(outer), dialogId_(dialogId), title_(std::move(title)) {}

CBasePropertyPage::~CBasePropertyPage() {
    delete widget_;
    if (site_) site_->Release();
}

HRESULT CBasePropertyPage::NonDelegatingQueryInterface(REFIID iid, void** out) {
    if (iid == IID_IPropertyPage) return GetInterface(static_cast<IPropertyPage*>(this), out);
    return CUnknown::NonDelegatingQueryInterface(iid, out);
}

// A site cannot be replaced directly: the old one must first be cleared with null, and clearing
// twice is an error too.
HRESULT CBasePropertyPage::SetPageSite(IPropertyPageSite* site) {
    if (site) {
        if (site_) return E_UNEXPECTED;
        site->AddRef();
        site_ = site;
    } else {
        if (!site_) return E_UNEXPECTED;
        site_->Release();
        site_ = nullptr;
    }
    return S_OK;
}

// Takes one object, or none to disconnect; a larger count is refused. A new object disconnects the
// previous one first and drops its dirty mark, so edits made for the old object are not applied to
// the new one.
HRESULT CBasePropertyPage::SetObjects(ULONG count, IUnknown** objects) {
    if (count == 1) {
        if (!objects || !objects[0]) return E_POINTER;
        dirty_ = false;
        if (objectSet_) OnDisconnect();
        const HRESULT hr = OnConnect(objects[0]);
        // After a failed connect the page counts as having no object: Apply refuses, and a later
        // SetObjects(0) returns without calling OnDisconnect.
        objectSet_ = SUCCEEDED(hr);
        return hr;
    }
    if (count == 0) {
        if (!objectSet_) return S_OK;
        objectSet_ = false;
        return OnDisconnect();
    }
    return E_UNEXPECTED;
}

HRESULT CBasePropertyPage::Activate(void* parent) {
    if (widget_) return E_UNEXPECTED;
    // Cleared before the dialog is built, since controls registered during CreateDialog would
    // otherwise be lost.
    controls_.clear();
    widget_ = CreateDialog(static_cast<QWidget*>(parent));
    if (!widget_) return E_OUTOFMEMORY;
    // Sent once widget_ is set and the dialog is built, so the handler can already look up
    // registered controls.
    OnReceiveMessage(WM_INITDIALOG, 0, 0);
    const HRESULT hr = OnActivate();
    if (FAILED(hr)) {
        Deactivate();
        return hr;
    }
    return S_OK;
}

HRESULT CBasePropertyPage::Deactivate() {
    if (!widget_) return E_UNEXPECTED;
    const HRESULT hr = OnDeactivate();
    // A page that refuses to deactivate keeps its widget and stays active.
    if (FAILED(hr)) return hr;
    // The map does not own the controls; its pointers would dangle once the widget is deleted.
    controls_.clear();
    delete widget_;
    widget_ = nullptr;
    return S_OK;
}

// The title is returned as UTF-8 in task memory that the caller frees. The extra byte copies the
// terminating zero QByteArray keeps after its data.
HRESULT CBasePropertyPage::GetTitle(char** title) {
    if (!title) return E_POINTER;
    const QByteArray t = title_.toUtf8();
    *title = static_cast<char*>(CoTaskMemAlloc(size_t(t.size()) + 1));
    if (!*title) return E_OUTOFMEMORY;
    std::memcpy(*title, t.constData(), size_t(t.size()) + 1);
    return S_OK;
}

HRESULT CBasePropertyPage::Show(int show) {
    if (!widget_) return E_UNEXPECTED;
    widget_->setVisible(show != 0);
    return S_OK;
}

HRESULT CBasePropertyPage::IsPageDirty() { return dirty_ ? S_OK : S_FALSE; }

HRESULT CBasePropertyPage::Apply() {
    if (!objectSet_) return E_UNEXPECTED;
    if (!dirty_) return S_OK;
    const HRESULT hr = OnApplyChanges();
    // A failed apply leaves the page dirty, so it can be tried again.
    if (SUCCEEDED(hr)) dirty_ = false;
    return hr;
}

HRESULT CBasePropertyPage::Help(const char16_t*) { return E_NOTIMPL; }
HRESULT CBasePropertyPage::TranslateAccelerator(void*) { return E_NOTIMPL; }
void* CBasePropertyPage::PageWidget() { return widget_; }

intptr_t CBasePropertyPage::OnReceiveMessage(uint32_t, uintptr_t, intptr_t) { return 0; }

QWidget* CBasePropertyPage::Control(int id) const {
    auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second;
}

void CBasePropertyPage::AddControl(int id, QWidget* w) {
    w->setObjectName(QString::number(id));
    controls_[id] = w;
    // The control itself is the context object of its connections, so they end when it is
    // destroyed.
    if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        QObject::connect(b, &QAbstractButton::clicked, b, [this, id] { SendMessage(WM_COMMAND, uintptr_t(id), 0); });
    } else if (auto* s = qobject_cast<QSlider*>(w)) {
        // What the user did to the trackbar: the thumb dragged or let go
        // carries the position; keyboard and page steps do not.
        QObject::connect(s, &QSlider::sliderMoved, s,
                         [this, id](int pos) { SendMessage(WM_HSCROLL, uintptr_t(TB_THUMBTRACK | (pos << 16)), id); });
        // The low 16 bits of wParam carry the code and the bits above them the position: letting
        // go at 100 sends 100 << 16 | 4 = 6553604. The control id travels in lParam here, whereas
        // WM_COMMAND has it in wParam.
        QObject::connect(s, &QSlider::sliderReleased, s, [this, id, s] {
            SendMessage(WM_HSCROLL, uintptr_t(TB_THUMBPOSITION | (s->sliderPosition() << 16)), id);
        });
        // Qt emits actionTriggered after sliderPosition has moved but before value has, so a
        // handler that wants the new position must read sliderPosition.
        QObject::connect(s, &QSlider::actionTriggered, s, [this, id](int action) {
            uint32_t code = TB_ENDTRACK;
            switch (action) {
            case QAbstractSlider::SliderSingleStepAdd: code = TB_LINEDOWN; break;
            case QAbstractSlider::SliderSingleStepSub: code = TB_LINEUP; break;
            case QAbstractSlider::SliderPageStepAdd: code = TB_PAGEDOWN; break;
            case QAbstractSlider::SliderPageStepSub: code = TB_PAGEUP; break;
            case QAbstractSlider::SliderToMinimum: code = TB_TOP; break;
            case QAbstractSlider::SliderToMaximum: code = TB_BOTTOM; break;
            default: return;  // moves are reported by sliderMoved
            }
            SendMessage(WM_HSCROLL, uintptr_t(code), id);
        });
    }
}

void CBasePropertyPage::SetDirty() {
    dirty_ = true;
    // Without a site the page is still marked dirty; only the notice is skipped.
    if (site_) site_->OnStatusChange(PROPPAGESTATUS_DIRTY);
}

// --- frame ---------------------------------------------------------------------------

class CPropertyFrame::Site final : public CUnknown, public IPropertyPageSite {
public:
    explicit Site(QPushButton* apply) : CUnknown(nullptr), apply_(apply) {}
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IPropertyPageSite) return GetInterface(static_cast<IPropertyPageSite*>(this), out);
        return CUnknown::NonDelegatingQueryInterface(iid, out);
    }
    HRESULT OnStatusChange(uint32_t flags) override {
        if ((flags & PROPPAGESTATUS_DIRTY) && apply_) apply_->setEnabled(true);
        return S_OK;
    }
    // The site is counted, so a page could hold it longer than the button lives; after this a
    // status change no longer touches the button.
    void Detach() { apply_ = nullptr; }

private:
    QPushButton* apply_;
};

// A page that cannot be created, or that refuses the object or its activation, is noted in error_
// and left out, so the frame can open with fewer tabs than ids were given.
CPropertyFrame::CPropertyFrame(QWidget* parent, const QString& caption, IUnknown* object, const CAUUID& pages)
    : dialog_(new QDialog(parent)), tabs_(new QTabWidget(dialog_)) {
    dialog_->setWindowTitle(caption);
    auto* layout = new QVBoxLayout(dialog_);
    layout->addWidget(tabs_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply,
                                         dialog_);
    layout->addWidget(buttons);
    QPushButton* apply = buttons->button(QDialogButtonBox::Apply);
    apply->setEnabled(false);
    site_ = new Site(apply);
    // The frame's own reference, given back by NonDelegatingRelease in the destructor.
    site_->NonDelegatingAddRef();
    QObject::connect(apply, &QPushButton::clicked, dialog_, [this, apply] {
        ApplyAll();
        apply->setEnabled(false);
    });
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog_, [this] {
        ApplyAll();
        dialog_->accept();
    });
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog_, &QDialog::reject);
    for (uint32_t i = 0; i < pages.cElems; ++i) {
        IPropertyPage* page = nullptr;
        HRESULT hr = CoCreateInstance(pages.pElems[i], nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                                      reinterpret_cast<void**>(&page));
        if (FAILED(hr)) {
            error_ += QStringLiteral("page %1: 0x%2\n").arg(QString::fromStdString(FormatGuid(pages.pElems[i])))
                          .arg(uint32_t(hr), 8, 16, QLatin1Char('0'));
            continue;
        }
        // The site comes before the object, so a page that turns dirty while connecting can
        // already enable Apply.
        page->SetPageSite(static_cast<IPropertyPageSite*>(site_));
        hr = page->SetObjects(1, &object);
        // The host has no parent until addTab takes it over, so the failure path has to delete it
        // itself.
        auto* host = new QWidget;
        if (SUCCEEDED(hr)) hr = page->Activate(host);
        if (FAILED(hr)) {
            error_ += QStringLiteral("page %1 refused the object: 0x%2\n")
                          .arg(QString::fromStdString(FormatGuid(pages.pElems[i])))
                          .arg(uint32_t(hr), 8, 16, QLatin1Char('0'));
            // Harmless for a page that never connected. The page is released before its host is
            // deleted, because its destructor may still delete a widget that lives inside the
            // host.
            page->SetObjects(0, nullptr);
            page->SetPageSite(nullptr);
            page->Release();
            delete host;
            continue;
        }
        auto* inner = new QVBoxLayout(host);
        inner->addWidget(static_cast<QWidget*>(page->PageWidget()));
        inner->addStretch();
        char* title = nullptr;
        page->GetTitle(&title);
        tabs_->addTab(host, QString::fromUtf8(title ? title : ""));
        CoTaskMemFree(title);
        pages_.push_back(page);
    }
}

CPropertyFrame::~CPropertyFrame() {
    // Detached first, so a status change sent while the pages shut down is ignored. The dialog
    // goes last: deactivating the pages deletes widgets that live inside it.
    site_->Detach();
    for (IPropertyPage* p : pages_) {
        p->Deactivate();
        p->SetObjects(0, nullptr);
        p->SetPageSite(nullptr);
        p->Release();
    }
    site_->NonDelegatingRelease();
    delete dialog_;
}

void CPropertyFrame::ApplyAll() {
    for (IPropertyPage* p : pages_)
        if (p->IsPageDirty() == S_OK) p->Apply();
}

HRESULT ShowPropertyFrame(QWidget* parent, const QString& caption, IUnknown* object) {
    if (!object) return E_POINTER;
    ComPtr<ISpecifyPropertyPages> spp;
    HRESULT hr = object->QueryInterface(IID_ISpecifyPropertyPages, spp.PutVoid());
    if (FAILED(hr)) return hr;
    CAUUID pages;
    hr = spp->GetPages(&pages);
    if (FAILED(hr)) return hr;
    {
        // The scope ends the frame, and with it the pages' hold on the object, before the id list
        // is freed. Which button closed the dialog is not reported: Cancel gives S_OK as well.
        CPropertyFrame frame(parent, caption, object, pages);
        frame.Dialog()->exec();
    }
    CoTaskMemFree(pages.pElems);
    return S_OK;
}

}  // namespace dshow
