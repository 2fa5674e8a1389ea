// CLinkviewCtrl: the COM object, its properties, show and destroy.

#include "webview/linkview_ctrl.h"

#include <QFont>

#include "webview/camera_decoder.h"
#include "webview/view.h"

namespace linkview {

com::CUnknown* CLinkviewCtrl::CreateInstance(com::IUnknown* outer, com::HRESULT*) {
    return new CLinkviewCtrl(outer);
}

CLinkviewCtrl::CLinkviewCtrl(com::IUnknown* outer) : CUnknown(outer) {
    for (int p = 0; p < kMaxCameras; ++p) cameraMap_[size_t(p)] = p;
    frameBuffer_.resize(kFrameBufferInitial);
}

CLinkviewCtrl::~CLinkviewCtrl() {
    // A host that releases the control without destroying its window.
    DestroyControlWindow();
}

com::HRESULT CLinkviewCtrl::NonDelegatingQueryInterface(com::REFIID iid, void** out) {
    if (iid == com::IID_IDispatch || iid == DIID__DLinkview)
        return com::GetInterface(static_cast<com::IDispatch*>(this), out);
    if (iid == com::IID_IPersist || iid == com::IID_IPersistPropertyBag)
        return com::GetInterface(static_cast<com::IPersistPropertyBag*>(this), out);
    if (iid == IID_ILinkviewWindow) return com::GetInterface(static_cast<ILinkviewWindow*>(this), out);
    return CUnknown::NonDelegatingQueryInterface(iid, out);
}

// ---- dispatch ----

com::HRESULT CLinkviewCtrl::GetIDsOfNames(const char* name, com::DISPID* id) {
    if (!name || !id) return com::E_POINTER;
    *id = PropertyDispId(name);
    if (*id == 0) {
        *id = com::DISPID_UNKNOWN;
        return com::DISP_E_UNKNOWNNAME;
    }
    return com::S_OK;
}

com::HRESULT CLinkviewCtrl::Invoke(com::DISPID id, uint16_t flags, const com::Variant* args, int argCount,
                                   com::Variant* result) {
    // The type library names AboutBox (-552) but the control has no entry for it.
    if (id < 1 || id > 7) return com::DISP_E_MEMBERNOTFOUND;
    if (flags & com::DISPATCH_PROPERTYPUT) {
        if (argCount != 1 || !args) return com::DISP_E_BADPARAMCOUNT;
        const com::HRESULT hr = PutProperty(props_, id, args[0]);
        // A change marks the control modified; it acts at the next show.
        if (com::SUCCEEDED(hr)) modified_ = true;
        return hr;
    }
    if (flags & com::DISPATCH_PROPERTYGET) {
        if (argCount != 0) return com::DISP_E_BADPARAMCOUNT;
        if (!result) return com::E_POINTER;
        return GetProperty(props_, id, result);
    }
    return com::DISP_E_MEMBERNOTFOUND;
}

// ---- persistence ----

com::HRESULT CLinkviewCtrl::GetClassID(com::CLSID* clsid) {
    if (!clsid) return com::E_POINTER;
    *clsid = CLSID_Linkview;
    return com::S_OK;
}

com::HRESULT CLinkviewCtrl::InitNew() {
    props_ = LinkviewProperties{};
    modified_ = false;
    return com::S_OK;
}

com::HRESULT CLinkviewCtrl::DoPropExchange(com::IPropertyBag* bag) {
    if (!bag) return com::E_POINTER;
    LinkviewProperties next = props_;
    for (com::DISPID id = 1; id <= 7; ++id) {
        com::Variant v;
        if (com::FAILED(bag->Read(kPropertyNames[id - 1], &v))) continue;  // missing: keeps its value
        const com::HRESULT hr = PutProperty(next, id, v);
        if (com::FAILED(hr)) return hr;
    }
    props_ = std::move(next);
    return com::S_OK;
}

com::HRESULT CLinkviewCtrl::Load(com::IPropertyBag* bag) {
    const com::HRESULT hr = DoPropExchange(bag);
    if (com::SUCCEEDED(hr)) modified_ = false;
    return hr;
}

com::HRESULT CLinkviewCtrl::Save(com::IPropertyBag* bag, int clearDirty, int) {
    if (!bag) return com::E_POINTER;
    for (com::DISPID id = 1; id <= 7; ++id) {
        com::Variant v;
        GetProperty(props_, id, &v);
        const com::HRESULT hr = bag->Write(kPropertyNames[id - 1], v);
        if (com::FAILED(hr)) return hr;
    }
    if (clearDirty) modified_ = false;
    return com::S_OK;
}

com::HRESULT CLinkviewCtrl::IsDirty() { return modified_ ? com::S_OK : com::S_FALSE; }

// ---- window ----

QWidget* CLinkviewCtrl::CreateControlWindow(QWidget* parent) {
    if (canvas_) return canvas_;
    // Message boxes go through the process's one router, which the host
    // points at its GUI thread: a presenter set from here would be left
    // pointing into this library once it is unloaded.
    canvas_ = new LinkviewCanvas(this, parent);
    canvas_->resize(800, 630);
    surface_ = QImage(800, 630, QImage::Format_RGB32);
    OnDraw();
    return canvas_;
}

com::HRESULT CLinkviewCtrl::ShowControl(int show) {
    if (!canvas_) return com::E_UNEXPECTED;
    OnShowWindow(show != 0);
    return com::S_OK;
}

com::HRESULT CLinkviewCtrl::DestroyControlWindow() {
    OnDestroy();
    if (LinkviewCanvas* c = canvas_) {
        canvas_ = nullptr;
        c->Detach();
        delete c;
    }
    return com::S_OK;
}

void CLinkviewCtrl::OnShowWindow(bool show) {
    QFont font("Arial");
    font.setPointSize(8);
    font.setWeight(QFont::Normal);
    if (canvas_) canvas_->setFont(font);
    if (!show) return;
    CreateToolbarButtons();
    timeoutMs_ = TimeOutMilliseconds(props_);
    if (!props_.serverIp.empty()) hostName_ = props_.serverIp;
    if (props_.port != 0) serverPort_ = props_.port;
    OnDraw();
    StartConnection();
}

void CLinkviewCtrl::OnDestroy() {
    if (connState_.load() == kStateConnected) {
        SetBusy();
        connState_.store(kStateDisconnected);
    }
    // Stop request, socket shutdown, bounded join: nothing is freed under a running worker.
    StopWorker();
    connState_.store(kStateDisconnected);
    for (auto& d : decoders_) d.Close();
    if (codecStarted_.exchange(false)) CodecLibraryStop();
}

}  // namespace linkview
