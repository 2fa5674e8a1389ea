#pragma once
// The kernel-streaming proxy: each device of the process's kernel (a driver
// instance of platform/kernel) as a capture filter, and the system device
// enumerator that lists them in the video input category.
//
// Pins follow the driver's streams in order (capture, preview, VBI, analog
// in) with the stream's category. Output pins offer the media types the
// driver's data intersection makes of its ranges; they stream through an
// allocator of the framing the stream asks (8 buffers of the frame size)
// whose buffers are simulated physical pages the card writes into, so a
// frame is never copied. A running output pin owns a thread ("kx-ks-DD-S":
// device, stream) that keeps read requests queued with the driver and
// delivers each completed buffer downstream as a sample.
//
// Property requests carry the 24-byte property header (set, id, flags) that
// the proxy fills at the start of the buffer; the filter and each pin are
// separate open handles of the device, so the driver keeps per-handle state
// apart.

#include <cstdint>

#include "platform/com/unknown.h"
#include "platform/dshow/interfaces.h"

namespace kernel {
class Machine;
class PhysicalMemory;
}

namespace dshow {

// The kernel whose devices the enumerator presents (null: none). The
// machine's devices must be started; the caller keeps both alive while any
// proxy filter exists.
void SetKernelSystem(kernel::Machine* machine, kernel::PhysicalMemory* memory);

// A proxy filter for device `index` of the current kernel, or an error.
HRESULT CreateKsProxy(size_t index, IBaseFilter** out);

com::CUnknown* CreateDeviceEnumerator(IUnknown* outer, HRESULT* hr);

// Frames the pins' streaming threads delivered and dropped (tests and benches).
struct KsPinCounters {
    int64_t delivered = 0, dropped = 0;
};

}  // namespace dshow
