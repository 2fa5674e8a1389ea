#pragma once
// Registration of the control in the class store (com::ClassStore()):
//
//   SOFTWARE\Classes\TypeLib\{LIBID}\1.0          (default) "Linkview ActiveX Control module"
//                                  \1.0\0\linux   (default) the library's path
//                                  \1.0\FLAGS     "0"
//                                  \1.0\HELPDIR   the library's folder
//   SOFTWARE\Classes\Interface\{DIID}             (default) "_DLinkview" / "_DLinkviewEvents",
//                                  \TypeLib       (default) {LIBID}, Version "1.0"
//   SOFTWARE\Classes\CLSID\{control}              (default) "Linkview Control"
//        \InprocServer32 (path, ThreadingModel "Apartment"), \ProgID, \Insertable, \Control,
//        \MiscStatus "0" and \MiscStatus\1 "131473" (0x20191), \ToolboxBitmap32 "<path>, 1",
//        \TypeLib {LIBID}, \Version "1.0",
//        \Implemented Categories\{7DD95801-...} and \{7DD95802-...}
//   SOFTWARE\Classes\LINKVIEW.LinkviewCtrl.1      (default) "Linkview Control", \CLSID {control}
//   SOFTWARE\Classes\CLSID\{page}                 (default) "Linkview Property Page", \InprocServer32, \ProgID
//   SOFTWARE\Classes\LINKVIEW.LinkviewPropPage.1  (default) "Linkview Property Page", \CLSID {page}
//   SOFTWARE\Classes\Component Categories\{cat}   "409" = the category's description (created when missing)
//
// Unregistration removes the type library, the interfaces, both classes and
// ProgIDs; the categories stay.

#include <filesystem>

#include "platform/com/dispatch.h"

namespace linkview {

// SELFREG_E_TYPELIB (0x80040200) when the type library cannot be written,
// SELFREG_E_CLASS (0x80040201) when a class cannot; the categories' result
// does not change the answer.
com::HRESULT RegisterLinkview(const std::filesystem::path& module);
com::HRESULT UnregisterLinkview();

}  // namespace linkview
