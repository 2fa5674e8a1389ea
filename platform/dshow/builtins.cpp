// The capture graph's own classes, registered with the COM runtime when the
// library loads, so that CoCreateInstance finds them like plug-in classes.

#include "platform/com/class_factory.h"
#include "platform/com/runtime.h"
#include "platform/dshow/allocator.h"
#include "platform/dshow/graph.h"

namespace dshow {

void RegisterBuiltInClasses() {
    static const bool once = [] {
        com::RegisterClassObject(CLSID_FilterGraph, new com::CClassFactory(&CFilterGraph::CreateInstance, CLSID_FilterGraph));
        com::RegisterClassObject(CLSID_MemoryAllocator,
                                 new com::CClassFactory(&CMemAllocator::CreateInstance, CLSID_MemoryAllocator));
        return true;
    }();
    (void)once;
}

namespace {
const bool registered = (RegisterBuiltInClasses(), true);
}

}  // namespace dshow
