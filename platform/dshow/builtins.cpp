// The capture graph's own classes, registered with the COM runtime when the
// library loads, so that CoCreateInstance finds them like plug-in classes.

#include "platform/com/class_factory.h"
#include "platform/com/runtime.h"
#include "platform/dshow/allocator.h"
#include "platform/dshow/capture_builder.h"
#include "platform/dshow/filter_mapper.h"
#include "platform/dshow/graph.h"
#include "platform/dshow/ks_proxy.h"

namespace dshow {

// The work sits in the initializer of a function-local static, so the five registrations happen
// once however often this is called, and a second thread arriving meanwhile waits until they are
// finished. A new built-in class needs its own line here, pairing its class id with its creation
// function.
void RegisterBuiltInClasses() {
    static const bool once = [] {
        com::RegisterClassObject(CLSID_FilterGraph, new com::CClassFactory(&CFilterGraph::CreateInstance, CLSID_FilterGraph));
        com::RegisterClassObject(CLSID_MemoryAllocator,
                                 new com::CClassFactory(&CMemAllocator::CreateInstance, CLSID_MemoryAllocator));
        com::RegisterClassObject(CLSID_SystemDeviceEnum,
                                 new com::CClassFactory(&CreateDeviceEnumerator, CLSID_SystemDeviceEnum));
        com::RegisterClassObject(CLSID_CaptureGraphBuilder2,
                                 new com::CClassFactory(&CreateCaptureGraphBuilder, CLSID_CaptureGraphBuilder2));
        com::RegisterClassObject(CLSID_FilterMapper2, new com::CClassFactory(&CreateFilterMapper, CLSID_FilterMapper2));
        return true;
    }();
    (void)once;
}

namespace {
// Initializing this constant makes the call during the library's static initialization; the comma
// expression gives the void call a value to store.
const bool registered = (RegisterBuiltInClasses(), true);
}

}  // namespace dshow
