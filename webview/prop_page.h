#pragma once
// The control's property page "General" (dialog 200): one unlabelled edit
// box (id 224) bound to no property, so it shows and changes nothing.

#include "platform/com/unknown.h"

class QWidget;

namespace linkview {

class CLinkviewPropPage final : public com::CUnknown, public com::IPersist {
public:
    static com::CUnknown* CreateInstance(com::IUnknown* outer, com::HRESULT* hr);
    explicit CLinkviewPropPage(com::IUnknown* outer) : CUnknown(outer) {}
    DECLARE_IUNKNOWN
    com::HRESULT NonDelegatingQueryInterface(com::REFIID iid, void** out) override;
    com::HRESULT GetClassID(com::CLSID* clsid) override;

    // The page's widget, 187 x 98 dialog units of the system font.
    static QWidget* CreatePage(QWidget* parent);
    static const char* Title() { return "General"; }
};

}  // namespace linkview
