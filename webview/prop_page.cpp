/*
 * Implements the property page's COM object and builds its widget. CreateInstance is what the
 * library's class factory is given; interface requests are answered here for IPersist and
 * otherwise passed to CUnknown, while the static CreatePage needs no page object.
 */
#include "webview/prop_page.h"

#include <QFontMetrics>
#include <QLineEdit>
#include <QWidget>

#include "webview/linkview_iface.h"

namespace linkview {

com::CUnknown* CLinkviewPropPage::CreateInstance(com::IUnknown* outer, com::HRESULT*) {
    return new CLinkviewPropPage(outer);
}

com::HRESULT CLinkviewPropPage::NonDelegatingQueryInterface(com::REFIID iid, void** out) {
    if (iid == com::IID_IPersist) return com::GetInterface(static_cast<com::IPersist*>(this), out);
    return CUnknown::NonDelegatingQueryInterface(iid, out);
}

com::HRESULT CLinkviewPropPage::GetClassID(com::CLSID* clsid) {
    if (!clsid) return com::E_POINTER;
    *clsid = CLSID_LinkviewPropPage;
    return com::S_OK;
}

QWidget* CLinkviewPropPage::CreatePage(QWidget* parent) {
    // A parent owns the page; with a null parent the caller must delete it. The edit box goes with
    // the page.
    auto* page = new QWidget(parent);
    page->setWindowTitle(Title());
    // Dialog units: a quarter of the average character width, an eighth of its height.
    const QFontMetrics fm(page->font());
    const int cx = fm.averageCharWidth(), cy = fm.height();
    // Multiplying before dividing limits the rounding loss: at an average width of 7, 187 * 7 / 4
    // gives 327, whereas 7 / 4 taken first would give 187.
    page->resize(187 * cx / 4, 98 * cy / 8);
    auto* edit = new QLineEdit(page);
    edit->setObjectName("224");
    edit->setGeometry(7 * cx / 4, 7 * cy / 8, 173 * cx / 4, 14 * cy / 8);
    return page;
}

}  // namespace linkview
