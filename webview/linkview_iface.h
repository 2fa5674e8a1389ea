#pragma once
// What a host needs to create and drive the Linkview control: its class and
// interface ids, the dispatch ids of its properties, and the window
// interface through which the host places, shows and destroys it.
//
// A host (GUI thread only):
//   com::CoInitializeEx(nullptr, com::COINIT_APARTMENTTHREADED);
//   com::CoCreateInstance(CLSID_Linkview, nullptr, com::CLSCTX_INPROC_SERVER,
//                         com::IID_IPersistPropertyBag, &persist);
//   persist->Load(bag);                  // the page's parameters (names as below)
//   persist->QueryInterface(IID_ILinkviewWindow, &window);
//   QWidget* w = window->CreateControlWindow(parent);   // 800 x 630, owned by parent
//   window->ShowControl(true);           // starts the connection
//   ...
//   window->DestroyControlWindow();      // stops the worker, deletes the widget
//   release both interfaces
// The class is registered by the library's DllRegisterServer (in the
// installation's store); IID__DLinkview / com::IID_IDispatch reach the
// properties by dispatch id.

#include <QtGlobal>

#include "platform/com/dispatch.h"
#include "platform/com/property_bag.h"

class QWidget;

namespace linkview {

// type library LINKVIEWLib, version 1.0
inline constexpr com::GUID LIBID_LINKVIEWLib =
    com::MakeGuid(0x98B169AA, 0x2DCC, 0x498C, 0x8A, 0xC1, 0x7C, 0x64, 0x26, 0x6A, 0x50, 0xF7);
inline constexpr com::IID DIID__DLinkview =
    com::MakeGuid(0xC57A3CE8, 0x8B89, 0x4181, 0xBB, 0x73, 0xF0, 0xD6, 0x14, 0x26, 0x90, 0x41);
inline constexpr com::IID DIID__DLinkviewEvents =
    com::MakeGuid(0x000B0E73, 0x20A2, 0x4C85, 0x9D, 0x32, 0xB1, 0xD5, 0x6F, 0x7B, 0x75, 0x3D);
inline constexpr com::CLSID CLSID_Linkview =
    com::MakeGuid(0xFA4BCAEA, 0x3952, 0x488E, 0xB9, 0x0A, 0x0F, 0xD4, 0xC4, 0xC3, 0x59, 0xEC);
inline constexpr com::CLSID CLSID_LinkviewPropPage =
    com::MakeGuid(0x1C4E75FF, 0x7A95, 0x4042, 0xB4, 0xF0, 0xED, 0x18, 0x1C, 0x55, 0xA7, 0x21);
// The window interface below (ours; no counterpart in the type library).
inline constexpr com::IID IID_ILinkviewWindow =
    com::MakeGuid(0x6E1C2B40, 0x5A3D, 0x4F7E, 0x9C, 0x11, 0x2D, 0x8B, 0x7A, 0x5E, 0x4F, 0x01);

inline constexpr const char* kLinkviewProgId = "LINKVIEW.LinkviewCtrl.1";
inline constexpr const char* kLinkviewPropPageProgId = "LINKVIEW.LinkviewPropPage.1";

// _DLinkview: dispatch ids and the property names a bag carries.
//   1 id (text)   2 ServerIP (text)   3 Port (integer 0..65535)
//   4 Quality (integer, short)   5 TimeOut (integer seconds, short)
//   6 BkgColor (integer 0x00BBGGRR)   7 FrgColor (integer 0x00BBGGRR)
enum : com::DISPID {
    DISPID_ID = 1,
    DISPID_SERVERIP = 2,
    DISPID_PORT = 3,
    DISPID_QUALITY = 4,
    DISPID_TIMEOUT = 5,
    DISPID_BKGCOLOR = 6,
    DISPID_FRGCOLOR = 7,
};

class ILinkviewWindow : public com::IUnknown {
public:
    // Creates the control's canvas (800 x 630) as a child of `parent`, or a
    // top-level widget when parent is null; the same widget on a second call.
    virtual QWidget* CreateControlWindow(QWidget* parent) = 0;
    // Show: applies the properties and starts the connection (a running
    // worker is stopped first). Hide: nothing else.
    virtual com::HRESULT ShowControl(int show) = 0;
    // Stops the worker within a bound, closes the connection and the codec
    // library and deletes the canvas. The object stays usable for a new
    // CreateControlWindow.
    virtual com::HRESULT DestroyControlWindow() = 0;

protected:
    ~ILinkviewWindow() = default;
};

}  // namespace linkview
