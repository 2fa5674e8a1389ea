/*
 * Turns a link into a running control in a window. OpenLinkviewHost parses the argument, builds
 * the window and calls Open, which starts COM, creates the control, loads the property bag, asks
 * for the window interface and shows the canvas, in that order. The steps leave their results in
 * members, and Close gives back whichever are set, so a step that fails needs no cleanup of its
 * own. Registration stands apart and makes no window.
 */
#include "webview/host/host_window.h"

#include <QCloseEvent>
#include <QString>

#include <cstdio>

#include "platform/com/runtime.h"
#include "platform/msgbox/message_box.h"
#include "webview/linkview_iface.h"

namespace {

constexpr const char* kCaption = "Linkview";

std::string Hex(com::HRESULT hr) {
    // "0x", eight digits and the terminator take 11 of the 16 bytes.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", unsigned(hr));
    return text;
}

void Refuse(const std::string& text) {
    std::fprintf(stderr, "linkview: %s\n", text.c_str());
    ShowMessageBox(kCaption, text, nullptr, MB_OK | MB_ICONERROR);
}

}  // namespace

com::CPropertyBag* MakeLinkviewPropertyBag(const LinkviewUrl& url) {
    auto* bag = new com::CPropertyBag;
    using com::Variant;
    // Tests whether the link named the property, not its value: Port=0 is written as 0, while a
    // link without Port leaves the bag without that entry.
    if (url.id) bag->Write("id", Variant::Text(*url.id));
    if (url.serverIP) bag->Write("ServerIP", Variant::Text(*url.serverIP));
    if (url.port) bag->Write("Port", Variant::Int(*url.port));
    if (url.quality) bag->Write("Quality", Variant::Int(*url.quality));
    if (url.timeOut) bag->Write("TimeOut", Variant::Int(*url.timeOut));
    // Colours travel as 32-bit integers, the bits as they are.
    if (url.bkgColor) bag->Write("BkgColor", Variant::Int(int32_t(*url.bkgColor)));
    if (url.frgColor) bag->Write("FrgColor", Variant::Int(int32_t(*url.frgColor)));
    return bag;
}

CLinkviewHostWindow::CLinkviewHostWindow(const LinkviewUrl& url) : url_(url) {
    setWindowTitle(QString::fromStdString("Linkview Control - " + LinkviewServerText(url_)));
    setFixedSize(800, 630);
}

CLinkviewHostWindow::~CLinkviewHostWindow() { Close(); }

bool CLinkviewHostWindow::Open(std::string* error) {
    const com::HRESULT init = com::CoInitializeEx(nullptr, com::COINIT_APARTMENTTHREADED);
    if (com::FAILED(init)) {
        *error = "The COM runtime cannot start on this thread (" + Hex(init) + ").";
        return false;
    }
    comReady_ = true;
    com::HRESULT hr = com::CoCreateInstance(linkview::CLSID_Linkview, nullptr, com::CLSCTX_INPROC_SERVER,
                                            com::IID_IPersistPropertyBag, reinterpret_cast<void**>(&persist_));
    if (com::FAILED(hr)) {
        // Close releases a non-null pointer, so a failed creation must leave null here.
        persist_ = nullptr;
        *error = "The Linkview control cannot be created (" + Hex(hr) + ")" +
                 (hr == com::REGDB_E_CLASSNOTREG ? ": it is not registered; run install.sh of Linkview.cab again."
                                                 : ".");
        return false;
    }
    com::CPropertyBag* bag = MakeLinkviewPropertyBag(url_);
    hr = persist_->Load(bag);
    // Drops the reference the bag came with before the result is checked, so the failure return
    // does not leak it.
    bag->Release();
    if (com::FAILED(hr)) {
        *error = "The control refused the link's properties (" + Hex(hr) + ").";
        return false;
    }
    hr = persist_->QueryInterface(linkview::IID_ILinkviewWindow, reinterpret_cast<void**>(&control_));
    if (com::FAILED(hr)) {
        control_ = nullptr;
        *error = "The Linkview control has no window (" + Hex(hr) + ").";
        return false;
    }
    canvas_ = control_->CreateControlWindow(this);
    if (!canvas_) {
        *error = "The Linkview control could not make its window.";
        return false;
    }
    canvas_->setGeometry(0, 0, 800, 630);
    show();
    canvas_->show();
    // Comes last because showing starts the connection, which needs the properties loaded above.
    hr = control_->ShowControl(1);
    if (com::FAILED(hr)) {
        *error = "The Linkview control did not start (" + Hex(hr) + ").";
        return false;
    }
    return true;
}

void CLinkviewHostWindow::closeEvent(QCloseEvent* e) {
    Close();
    e->accept();
}

// Stops the control's worker and frees it before the window goes.
void CLinkviewHostWindow::Close() {
    // Runs from closeEvent and again from the destructor; clearing each member makes the second
    // run do nothing. The canvas goes with the control's window, so its pointer is dropped here
    // too.
    if (control_) {
        control_->DestroyControlWindow();
        control_->Release();
        control_ = nullptr;
        canvas_ = nullptr;
    }
    if (persist_) {
        persist_->Release();
        persist_ = nullptr;
    }
    // Balances only a CoInitializeEx that succeeded, and comes after both interface pointers are
    // released, since they need the runtime.
    if (comReady_) {
        com::CoUninitialize();
        comReady_ = false;
    }
}

std::unique_ptr<CLinkviewHostWindow> OpenLinkviewHost(const std::string& argument, int* exitCode) {
    LinkviewUrl url;
    LinkviewUrlError why;
    if (!ParseLinkviewUrl(argument, &url, &why)) {
        Refuse("This link cannot be opened: " + why.Text() + ".");
        *exitCode = 2;
        return nullptr;
    }
    auto window = std::make_unique<CLinkviewHostWindow>(url);
    std::string error;
    if (!window->Open(&error)) {
        // The half-opened window and its control are gone before the message box appears; the text
        // survives because it is a local string.
        window.reset();
        Refuse(error);
        *exitCode = 1;
        return nullptr;
    }
    *exitCode = 0;
    return window;
}

int RegisterLinkviewControl(const std::filesystem::path& programDir, bool unregister) {
    std::string message;
    const com::HRESULT hr = com::RegisterServerModule(programDir / "liblinkview.so", unregister, &message);
    if (com::FAILED(hr)) {
        std::fprintf(stderr, "linkview: %s failed: %s (%s)\n", unregister ? "unregistration" : "registration",
                     message.c_str(), Hex(hr).c_str());
        return 1;
    }
    return 0;
}
