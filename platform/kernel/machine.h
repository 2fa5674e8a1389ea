#pragma once
// The kernel that runs a capture driver on the simulated PCI bus.
//
// One device per bus function that the installation data file names; the
// driver is loaded with dlopen and registers itself from its DriverEntry.
// Two modes run the same driver code:
//  - Deterministic: one thread. Simulated time moves only in Advance (and in
//    the driver's stalls); interrupts and DPCs run inside it, in order.
//  - Threaded: a thread per function on the steady clock ("kx-card-NN"), an
//    interrupt thread ("kx-irq") and a DPC thread ("kx-dpc"); requests come
//    from any thread. A function whose interrupt line rose waits (1 s at
//    most) until its interrupt and DPC have run before it goes on, so a host
//    slowed by the scheduler behaves as a quick one: the card never writes
//    into a buffer the DPC is about to hand back.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/pci_function.h"
#include "platform/kernel/phys_memory.h"
#include "platform/kernel/stream_class.h"
#include "platform/threads/wake_signal.h"

namespace platform {
class Registry;
class OwnedThread;
}

namespace kernel {

class Machine final : public Services {
public:
    enum class Mode { Deterministic, Threaded };
    struct Options {
        Mode mode = Mode::Deterministic;
        platform::Registry* registry = nullptr;  // null: the installation's store
        // Device i keeps its values under <root>\NNNN\DriverData.
        std::string deviceKeyRoot = "SYSTEM\\CurrentControlSet\\Control\\Class\\KestraCapture";
        // Bound of a synchronous request (a driver that never completes).
        std::chrono::milliseconds callBound{30000};
    };

    Machine(Options options, PhysicalMemory& memory);
    ~Machine() override;
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // Bus functions in bus order (kept, not owned).
    void AddFunction(IPciFunction* fn);
    // Reads the installation data file: the ids it serves, the friendly
    // name, the driver file and the DriverData defaults (written where a
    // device has no value yet). False with a message when it is unusable.
    bool Install(const std::filesystem::path& inf, std::string* error);
    // Loads the driver (the file the data file names, beside it, unless a
    // path is given) and calls its DriverEntry.
    bool LoadDriver(std::string* error, const std::filesystem::path& path = {});
    // Initialises a device per matching function; the first failure.
    NTSTATUS StartDevices();
    // Uninitialises every device (threads stopped first).
    void StopDevices();

    size_t DeviceCount() const { return devices_.size(); }
    Device* DeviceAt(size_t i);
    const std::string& FriendlyName() const { return friendlyName_; }
    std::string DeviceKey(size_t i) const;

    // Sends a request and waits for its completion; its status.
    NTSTATUS Call(Request& r);
    // Data requests: `done` runs when the driver completes it (on the
    // thread that completes it).
    void Submit(Request& r, std::function<void(Request&)> done);
    void Cancel(Request& r);

    // Opens stream `index` of device `dev` with a format; null on failure.
    Stream* OpenStream(size_t dev, uint32_t index, const DataFormatHeader* format, NTSTATUS* status);
    NTSTATUS CloseStream(Stream* s);

    // Deterministic mode: moves time on, running functions, interrupts and DPCs.
    void Advance(std::chrono::nanoseconds d);
    // Threaded mode.
    void StartThreads();
    // Stops and joins the threads within the bound; false when one was late.
    bool StopThreads(std::chrono::milliseconds bound);

    int64_t NowNs();
    void FailNextPoolAllocations(int n) { failPool_.store(n); }
    size_t PoolBlocksInUse() const { return poolInUse_.load(); }
    // Interrupts serviced (handled) and DPCs run, per device.
    uint64_t InterruptsHandled(size_t dev) const;
    uint64_t DpcsRun(size_t dev) const;
    // Host time spent in the device's interrupt routine and DPCs (benches),
    // without the completion callbacks they run: those are the requester's.
    int64_t ServiceNs(size_t dev) const;

    // Services
    NTSTATUS RegisterAdapter(const HwInitData& init) override;
    uint32_t ReadRegister(Device* d, uint32_t offset, int bytes) override;
    void WriteRegister(Device* d, uint32_t offset, int bytes, uint32_t value) override;
    void CompleteDeviceRequest(Request* r) override;
    void CompleteStreamRequest(Request* r) override;
    void* CommonBuffer(Device* d, uint64_t* phys) override;
    void InitializeDpc(Device* d, DpcRoutine routine, void* context) override;
    bool QueueDpc(Device* d) override;
    bool RemoveDpc(Device* d) override;
    bool SynchronizeWithInterrupt(Device* d, SyncRoutine routine, void* context) override;
    int64_t ReadPerfTime() override;
    int64_t SystemTime() override;
    void Stall(uint32_t microseconds) override;
    int64_t QueryMasterClock(void* clock) override;
    bool RegistryReadDword(Device* d, const char* name, uint32_t* value) override;
    bool RegistryReadByte(Device* d, const char* name, uint8_t* value) override;
    bool RegistryWriteDword(Device* d, const char* name, uint32_t value) override;
    NTSTATUS CallBus(Device* d, BusRequest& request) override;
    void* AllocatePool(size_t bytes) override;
    void FreePool(void* p) override;
    NTSTATUS RegisterFilterInterface(Device* d, const FilterInterface& fi) override;

    const std::vector<FilterInterface>& FilterInterfaces(size_t dev) const;

private:
    struct Dev;
    struct Pending;
    Dev* Of(Device* d) const;
    void Complete(Request* r);
    void RunFunction(Dev& dv, int64_t until);
    void ServiceInterrupt(Dev& dv);
    void RunQueuedDpcs();
    platform::Registry& Reg() const;
    void CardThread(Dev& dv, std::stop_token stop);
    void IrqThread(std::stop_token stop);
    void DpcThread(std::stop_token stop);

    Options options_;
    PhysicalMemory& memory_;
    std::vector<IPciFunction*> functions_;
    std::vector<std::unique_ptr<Dev>> devices_;
    HwInitData init_{};
    bool registered_ = false;
    void* module_ = nullptr;
    std::string friendlyName_;
    std::filesystem::path driverFile_;
    std::vector<uint32_t> ids_;  // vendor | device << 16
    std::vector<std::pair<std::string, std::string>> defaults_;  // name, "dword:N" / "byte:N"

    std::mutex completionLock_;
    std::condition_variable completed_;

    // time
    std::atomic<int64_t> simNs_{0};
    bool inAdvance_ = false;
    std::chrono::steady_clock::time_point epoch_;
    std::atomic<bool> threaded_{false};

    // interrupt and DPC threads
    std::mutex signalLock_;
    std::condition_variable dpcSignal_;
    platform::WakeSignal irqSignal_;  // a function raised its line
    std::mutex dpcRunLock_;  // one runner of DPCs at a time
    std::vector<std::unique_ptr<platform::OwnedThread>> threads_;
    std::atomic<int> failPool_{0};
    std::atomic<size_t> poolInUse_{0};
};

}  // namespace kernel
