/*
 * Lets the driver's objects run on a bare simulated chip with no machine around it. Register calls
 * go straight to the chip and are counted, and time is the chip's own, which Stall moves forward.
 * The remaining services are stubs: allocations return null, registry calls fail, and queued DPCs
 * are accepted but never run.
 */
#pragma once
// Kernel services over one simulated chip alone: register access for the
// driver's objects under test, time that the test moves.

#include "platform/kernel/stream_class.h"
#include "sim/chip.h"

namespace drvtest {

class ChipServices final : public kernel::Services {
public:
    // Keeps only a reference, so the chip must outlive this object.
    explicit ChipServices(sim::Chip& c) : chip_(c) {}
    kernel::NTSTATUS RegisterAdapter(const kernel::HwInitData&) override { return 0; }
    uint32_t ReadRegister(kernel::Device*, uint32_t o, int b) override {
        ++reads;
        return chip_.MmioRead(o, b);
    }
    void WriteRegister(kernel::Device*, uint32_t o, int b, uint32_t v) override {
        ++writes;
        chip_.MmioWrite(o, b, v);
    }
    void CompleteDeviceRequest(kernel::Request*) override {}
    void CompleteStreamRequest(kernel::Request*) override {}
    void* CommonBuffer(kernel::Device*, uint64_t*) override { return nullptr; }
    void InitializeDpc(kernel::Device*, kernel::DpcRoutine, void*) override {}
    bool QueueDpc(kernel::Device*) override { return true; }
    bool RemoveDpc(kernel::Device*) override { return false; }
    // Runs the routine at once in the caller, as there is no interrupt here to hold off.
    bool SynchronizeWithInterrupt(kernel::Device*, kernel::SyncRoutine r, void* c) override { return r(c); }
    // Nanoseconds / 100 gives units of 100 ns. A test can shift the driver's clock through
    // timeOffset without moving the chip.
    int64_t ReadPerfTime() override { return chip_.NowNs() / 100 + timeOffset; }
    int64_t SystemTime() override { return 1; }
    // Widened to 64 bits before the multiplication, so long stalls do not overflow.
    void Stall(uint32_t us) override { chip_.RunUntil(chip_.NowNs() + int64_t(us) * 1000); }
    int64_t QueryMasterClock(void*) override { return 0; }
    bool RegistryReadDword(kernel::Device*, const char*, uint32_t*) override { return false; }
    bool RegistryReadByte(kernel::Device*, const char*, uint8_t*) override { return false; }
    bool RegistryWriteDword(kernel::Device*, const char*, uint32_t) override { return false; }
    kernel::NTSTATUS CallBus(kernel::Device*, kernel::BusRequest&) override { return 0; }
    void* AllocatePool(size_t) override { return nullptr; }
    void FreePool(void*) override {}
    kernel::NTSTATUS RegisterFilterInterface(kernel::Device*, const kernel::FilterInterface&) override { return 0; }

    int reads = 0, writes = 0;
    int64_t timeOffset = 0;  // 100 ns

private:
    sim::Chip& chip_;
};

}  // namespace drvtest
