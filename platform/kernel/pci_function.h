#pragma once
// What a function on the simulated PCI bus offers the kernel: its
// configuration space, its memory window, its interrupt line and its own
// activity in time. The simulated cards in sim/ implement it.

#include <cstdint>

namespace kernel {

class IPciFunction {
public:
    virtual ~IPciFunction() = default;
    // Aligned dwords of the configuration space.
    virtual uint32_t ConfigRead(uint32_t offset) = 0;
    virtual void ConfigWrite(uint32_t offset, uint32_t value) = 0;
    // The memory window behind base address register 0; bytes 1, 2 or 4.
    virtual uint32_t MmioRead(uint32_t offset, int bytes) = 0;
    virtual void MmioWrite(uint32_t offset, int bytes, uint32_t value) = 0;
    virtual bool InterruptAsserted() = 0;
    // Runs the function's own activity up to `untilNs`; returns the time
    // reached, earlier when its interrupt line rose on the way.
    virtual int64_t RunUntil(int64_t untilNs) = 0;
    virtual int64_t NowNs() = 0;
};

}  // namespace kernel
