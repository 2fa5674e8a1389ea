// The shared object's one export is DriverEntry (adapter.cpp); this unit
// keeps it in the link.
#include "platform/kernel/stream_class.h"

extern "C" kernel::NTSTATUS DriverEntry(kernel::Services* services);
extern "C" __attribute__((visibility("default"), used)) void* SentrelEntryAnchor() {
    return reinterpret_cast<void*>(&DriverEntry);
}
