// The plug-in's class table, setup data and exports.

#include "filter/pages.h"
#include "filter/portmux.h"
#include "platform/com/runtime.h"
#include "platform/dshow/factory.h"

namespace portmux {
namespace {

using namespace dshow;

// GUID_NULL as the subtype stands for video of any format.
const REGPINTYPES kInTypes = {&MEDIATYPE_Video, &com::GUID_NULL};
const REGFILTERPINS kPins[2] = {
    {u"In", 0, 0, 0, 0, &com::GUID_NULL, u"Out1", 1, &kInTypes},
    {u"In", 0, 0, 0, 0, &com::GUID_NULL, u"Out2", 1, &kInTypes},
};
// This merit keeps the graph builder from choosing the filter by itself when it connects pins; an
// application has to add it.
const AMOVIESETUP_FILTER kSetup = {&CLSID_SwitchPortFilter, u"Switch Port Filter", MERIT_DO_NOT_USE, 2, kPins};

// One row per class a host can create. The filter alone has setup data, so the pages are
// registered as plain COM classes. The row count 3 is repeated in the calls below and has to
// change with the table.
const CFactoryTemplate kTemplates[3] = {
    {u"Switch Port Filter", &CLSID_SwitchPortFilter, &CSwitchPortFilter::CreateInstance, nullptr, &kSetup},
    {u"TwoOutProperty2", &CLSID_ColorPropertyPage, &CColorPropertyPage::CreateInstance, nullptr, nullptr},
    {u"TwoOutProperty5", &CLSID_SensorRelayPropertyPage, &CSensorRelayPropertyPage::CreateInstance, nullptr, nullptr},
};

}  // namespace
}  // namespace portmux

// C linkage and default visibility keep the plain name exported, which is how a host finds the
// entry point.
extern "C" __attribute__((visibility("default"))) com::HRESULT DllGetClassObject(const com::GUID& clsid,
                                                                                  const com::GUID& iid, void** out) {
    return dshow::FactoryGetClassObject(portmux::kTemplates, 3, clsid, iid, out);
}

extern "C" __attribute__((visibility("default"))) com::HRESULT DllCanUnloadNow() { return dshow::FactoryCanUnloadNow(); }

extern "C" __attribute__((visibility("default"))) com::HRESULT DllRegisterServer() {
    // The path is looked up from the address of a function in this module, so the module itself is
    // registered and not the program that loaded it. The last argument is true to register and
    // false to remove.
    return dshow::FactoryRegisterServer(portmux::kTemplates, 3,
                                        com::ModulePathOf(reinterpret_cast<const void*>(&DllGetClassObject)), true);
}

extern "C" __attribute__((visibility("default"))) com::HRESULT DllUnregisterServer() {
    return dshow::FactoryRegisterServer(portmux::kTemplates, 3,
                                        com::ModulePathOf(reinterpret_cast<const void*>(&DllGetClassObject)), false);
}
