/*
 * Hosts a stream driver module in user space: it reads the install file, loads the module, matches
 * it to PCI functions and carries requests, register access, interrupts and DPCs between them. The
 * calls go in the order Install, LoadDriver, StartDevices, then either Advance or StartThreads.
 * Advance runs the functions in simulated time on the caller's thread; StartThreads gives each
 * device a thread that follows the steady clock, plus one thread for interrupts and one for DPCs.
 * The driver answers a request through Complete, which wakes a waiting Call or runs the callback
 * given to Submit. The threads walk devices_ without a lock, so the list must not change while
 * they run.
 */
#include "platform/kernel/machine.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/ini/ini.h"
#include "platform/registry/registry.h"
#include "platform/threads/owned_thread.h"

namespace kernel {

namespace {
constexpr int64_t kQuantumNs = 1'000'000;  // functions run in steps of 1 ms
// Bounds ServiceInterrupt when a line stays asserted although the driver keeps claiming it.
constexpr int kMaxInterruptsInARow = 16;
constexpr int64_t kSliceNs = 2'000'000;  // a card runs at most 2 ms at a time

// Rounds up because aligned_alloc wants a multiple of the alignment: 100 bytes become 128. A size
// of 0 still gets 64, so a driver that asks for no extension has a pointer that is not null.
// Release it with std::free.
void* AlignedZero(size_t bytes) {
    const size_t n = (bytes + 63) / 64 * 64;
    void* p = std::aligned_alloc(64, n ? n : 64);
    if (p) std::memset(p, 0, n ? n : 64);
    return p;
}
}  // namespace

// The device whose interrupt or DPC this thread runs (threaded mode): its
// function waits meanwhile, so its time is the time of the event.
static thread_local IPciFunction* tlsServicing = nullptr;
// The interrupt thread runs the DPCs its routines queue as soon as they
// return, as a processor does: the DPC thread is not woken for them.
static thread_local bool tlsIrqThread = false;
// Time an interrupt routine or DPC spent in completion callbacks: the
// requester's own work, not the device's service time.
static thread_local int64_t tlsCallbackNs = 0;

// A synchronous call's completion mark.
struct Machine::Pending {
    // Guarded by completionLock_. The record lives on the stack of Call, so a completion may touch
    // it only under that lock and while kernelContext still points at it.
    bool done = false;
};

// State of one matched device. It is held by unique_ptr because the driver, the streams and the
// card thread keep pointers to it or to its device while devices_ grows.
struct Machine::Dev {
    Device device;
    IPciFunction* fn = nullptr;
    PhysicalMemory::Block common;
    DpcRoutine dpc = nullptr;
    void* dpcContext = nullptr;
    bool dpcQueued = false;  // under signalLock_
    bool dpcRunning = false;  // under signalLock_
    // Held while the interrupt routine runs and by SynchronizeWithInterrupt. It is not recursive,
    // so the interrupt routine must not synchronize with its own device.
    std::mutex irqLock;      // the interrupt's spin lock
    // Its function waits here (under signalLock_) for its interrupt and DPC:
    // one per device, so a serviced device wakes only its own function.
    std::condition_variable serviced;
    // Set by the card thread when the line is raised and cleared by the interrupt thread after
    // servicing; used in threaded mode only.
    std::atomic<bool> irqPending{false};
    std::atomic<uint64_t> handled{0}, dpcs{0};
    std::atomic<int64_t> serviceNs{0};  // spent in its interrupt routine and DPC
    std::vector<FilterInterface> interfaces;
    std::vector<std::unique_ptr<Stream>> streams;
    // Covers a device dropped before StopDevices reached it; StopDevices nulls the pointer after
    // freeing it, so the memory is not freed twice.
    ~Dev() { std::free(device.extension); }
};

Machine::Machine(Options options, PhysicalMemory& memory)
    : options_(std::move(options)), memory_(memory), epoch_(std::chrono::steady_clock::now()) {}

// The module is unloaded last: StopDevices still calls into the driver's code, and the common
// buffers must outlive that call.
Machine::~Machine() {
    StopDevices();
    for (auto& d : devices_) memory_.Free(d->common);
    devices_.clear();
    if (module_) dlclose(module_);
}

void Machine::AddFunction(IPciFunction* fn) { functions_.push_back(fn); }

// Options may supply a registry of their own; otherwise the process-wide one is read and written.
platform::Registry& Machine::Reg() const {
    return options_.registry ? *options_.registry : platform::Registry::instance();
}

// The key follows the position in devices_, not the PCI address: index 0 gives the root plus
// \0000\DriverData. Another order of AddFunction calls can therefore give a card another card's
// settings.
std::string Machine::DeviceKey(size_t i) const {
    char n[16];
    std::snprintf(n, sizeof n, "%04zu", i);
    return options_.deviceKeyRoot + "\\" + n + "\\DriverData";
}

bool Machine::Install(const std::filesystem::path& inf, std::string* error) {
    auto fail = [&](const std::string& what) {
        if (error) *error = inf.string() + ": " + what;
        return false;
    };
    platform::ini::IniFile f;
    if (!f.load(inf)) return fail("cannot be read");
    ids_.clear();
    for (const std::string& key : f.keys("Sentrel.Ids")) {
        unsigned ven = 0, dev = 0;
        // Both numbers are hexadecimal, and the prefix is accepted all in capitals or all in small
        // letters, not mixed.
        if (std::sscanf(key.c_str(), "PCI\\VEN_%4x&DEV_%4x", &ven, &dev) != 2 &&
            std::sscanf(key.c_str(), "pci\\ven_%4x&dev_%4x", &ven, &dev) != 2)
            return fail("bad device id \"" + key + "\"");
        // Packed as PCI configuration dword 0 holds it, vendor in the low half, so StartDevices
        // can compare directly: vendor 1234 and device 5678 give 0x56781234.
        ids_.push_back(ven | dev << 16);
    }
    if (ids_.empty()) return fail("no device ids in [Sentrel.Ids]");
    friendlyName_ = f.get("Sentrel.Device", "FriendlyName", "");
    if (friendlyName_.empty()) return fail("no FriendlyName in [Sentrel.Device]");
    const std::string driver = f.get("Sentrel.Device", "Driver", "");
    // A slash is refused so that the module is looked up beside the install file.
    if (driver.empty() || driver.find('/') != std::string::npos) return fail("no plain Driver file name");
    driverFile_ = inf.parent_path() / driver;
    defaults_.clear();
    for (const std::string& key : f.keys("Sentrel.DriverData")) {
        const std::string v = f.get("Sentrel.DriverData", key, "");
        unsigned long n = 0;
        char* end = nullptr;
        const bool dword = v.rfind("dword:", 0) == 0, byte = v.rfind("byte:", 0) == 0;
        // Base 0 lets the prefix choose the radix: dword:0x10 is 16, dword:16 is 16 and dword:010
        // is 8. The checks below refuse trailing characters and values too wide for the type.
        if (dword || byte) n = std::strtoul(v.c_str() + (dword ? 6 : 5), &end, 0);
        if ((!dword && !byte) || !end || *end || (byte && n > 255) || n > 0xFFFFFFFFul)
            return fail("bad DriverData value " + key + "=" + v);
        // The text is kept, not the number; StartDevices parses it again and relies on the prefix
        // having been checked here.
        defaults_.emplace_back(key, v);
    }
    return true;
}

bool Machine::LoadDriver(std::string* error, const std::filesystem::path& path) {
    const std::filesystem::path file = path.empty() ? driverFile_ : path;
    // RTLD_NOW makes an unresolved symbol fail here, where it can be reported, and not at the
    // first call into the driver.
    module_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module_) {
        if (error) *error = dlerror();
        return false;
    }
    auto entry = reinterpret_cast<DriverEntryFn>(dlsym(module_, kDriverEntryName));
    if (!entry) {
        if (error) *error = file.string() + ": no DriverEntry";
        return false;
    }
    const NTSTATUS s = entry(this);
    // Success from the entry is not enough: the driver must also have called RegisterAdapter
    // during it, or there would be no routines to send requests to.
    if (!NtSuccess(s) || !registered_) {
        if (error) *error = file.string() + ": DriverEntry failed";
        return false;
    }
    return true;
}

NTSTATUS Machine::RegisterAdapter(const HwInitData& init) {
    // Call and Submit point a request's extension at the space inside Request, so a driver that
    // needs more than that is refused here.
    if (!init.receivePacket || !init.interrupt || init.perRequestExtensionSize > sizeof(Request::extensionSpace))
        return STATUS_INVALID_PARAMETER;
    init_ = init;
    registered_ = true;
    return STATUS_SUCCESS;
}

// Starts the functions whose id was listed by Install. A device that fails to initialize keeps its
// place, so later indexes and registry keys do not shift; the others are still started and the
// first failure is returned.
NTSTATUS Machine::StartDevices() {
    if (!registered_) return STATUS_NO_SUCH_DEVICE;
    NTSTATUS first = STATUS_SUCCESS;
    for (IPciFunction* fn : functions_) {
        const uint32_t id = fn->ConfigRead(0);
        bool match = false;
        for (uint32_t want : ids_) match |= want == id;
        if (!match) continue;
        auto dv = std::make_unique<Dev>();
        dv->fn = fn;
        dv->device.services = this;
        dv->device.index = int(devices_.size());
        dv->device.extension = AlignedZero(init_.deviceExtensionSize);
        const uint32_t bar = fn->ConfigRead(0x10);
        // The low 12 bits of the base address register are masked off, which leaves the base of a
        // 4 KiB window: 0xFEB00008 gives 0xFEB00000. Zero means that no address was assigned.
        dv->device.hasMemoryRange = (bar & ~0xFFFu) != 0;
        dv->device.memoryRangePhys = bar & ~0xFFFu;
        dv->device.memoryRangeLength = 0x1000;
        dv->device.interruptLevel = fn->ConfigRead(0x3C) & 0xFF;
        dv->device.physicalDevice = fn;
        if (init_.dmaBufferSize) {
            dv->common = memory_.Allocate(init_.dmaBufferSize, Placement::Contiguous);
            if (!dv->common) return STATUS_INSUFFICIENT_RESOURCES;
        }
        // DriverData defaults where the device has no value yet.
        const std::string key = DeviceKey(devices_.size());
        for (auto& [name, v] : defaults_) {
            platform::RegValue have;
            // A value already present wins, so settings changed by the user or the driver survive
            // the next start.
            if (Reg().getValue(key, name, have)) continue;
            const uint32_t n = uint32_t(std::strtoul(v.c_str() + (v[0] == 'd' ? 6 : 5), nullptr, 0));
            if (v[0] == 'd') {
                Reg().setDword(key, name, n);
            } else {
                const uint8_t b = uint8_t(n);
                Reg().setValue(key, name, platform::RegType::Binary, &b, 1);
            }
        }
        // Added before the first request: while initializing, the driver calls back for registers,
        // registry and DPCs, and Of finds the device by its index in this list.
        devices_.push_back(std::move(dv));
        Request r;
        r.command = Srb::InitializeDevice;
        r.device = &devices_.back()->device;
        NTSTATUS s = Call(r);
        if (NtSuccess(s)) {
            Request c;
            c.command = Srb::InitializationComplete;
            c.device = r.device;
            Call(c);
        } else if (NtSuccess(first)) {
            first = s;
        }
    }
    return first;
}

// The threads end first, so no interrupt or DPC is running when the driver is told to
// uninitialize. A null extension marks a device already stopped, which makes a second call, such
// as the destructor's, pass over it.
void Machine::StopDevices() {
    StopThreads(std::chrono::milliseconds(5000));
    if (!registered_) return;
    for (auto& dv : devices_) {
        if (!dv->device.extension) continue;
        Request r;
        r.command = Srb::UninitializeDevice;
        r.device = &dv->device;
        Call(r);
        std::free(dv->device.extension);
        dv->device.extension = nullptr;
    }
}

Device* Machine::DeviceAt(size_t i) { return i < devices_.size() ? &devices_[i]->device : nullptr; }

// Turns the driver's device pointer back into its Dev by index; null for a null device or an index
// out of range, which the services below turn into their own failure values.
Machine::Dev* Machine::Of(Device* d) const {
    if (!d || d->index < 0 || size_t(d->index) >= devices_.size()) return nullptr;
    return devices_[size_t(d->index)].get();
}

// ---- requests ----

NTSTATUS Machine::Call(Request& r) {
    // Sends a request and waits for its completion, at most callBound. The driver may complete it
    // before the dispatch returns; done is then already set and the wait ends at once. Waiting
    // does not advance simulated time, so in that mode the completion has to come from within the
    // dispatch or from another thread.
    Pending p;
    r.kernelContext = &p;
    r.status = STATUS_PENDING;
    if (!r.extension) r.extension = r.extensionSpace;
    if (r.stream && !r.device) r.device = r.stream->device;
    // Commands below ReadData go to the adapter's receivePacket even when they carry a stream.
    if (r.stream && r.command >= Srb::ReadData) {
        if (!r.stream->receiveControl) return STATUS_NOT_IMPLEMENTED;
        r.stream->receiveControl(&r);
    } else {
        init_.receivePacket(&r);
    }
    std::unique_lock g(completionLock_);
    if (!completed_.wait_for(g, options_.callBound, [&] { return p.done; })) {
        r.kernelContext = nullptr;  // a late completion finds nothing to mark
        return STATUS_IO_TIMEOUT;
    }
    r.kernelContext = nullptr;
    return r.status;
}

// Starts a data request without waiting. The request must stay alive until done has run, which may
// happen before this returns, on this thread, or later on the interrupt or DPC thread.
void Machine::Submit(Request& r, std::function<void(Request&)> done) {
    // The callback travels in the request: no allocation per frame.
    r.completion = std::move(done);
    // The address of the request's own callback doubles as the mark by which Complete tells it
    // from a Pending.
    r.kernelContext = &r.completion;
    r.status = STATUS_PENDING;
    if (!r.extension) r.extension = r.extensionSpace;
    r.device = r.stream->device;
    r.stream->receiveData(&r);
}

void Machine::Cancel(Request& r) {
    if (init_.cancelPacket) init_.cancelPacket(&r);
}

// kernelContext decides the outcome: null means nobody waits and the call is ignored, the
// request's own completion means a callback, anything else is the Pending of a Call. Clearing it
// under the lock makes a second completion of the same request do nothing.
void Machine::Complete(Request* r) {
    std::function<void(Request&)> callback;
    {
        std::lock_guard g(completionLock_);
        void* context = r->kernelContext;
        if (!context) return;
        r->kernelContext = nullptr;
        if (context != &r->completion) {
            static_cast<Pending*>(context)->done = true;
            completed_.notify_all();
            return;
        }
        // Taken out first: the callback may submit the request again.
        callback.swap(r->completion);
    }
    // The callback runs outside completionLock_, so it can use Call or Submit. Inside an interrupt
    // or DPC its time is added up, and the servicing code subtracts it: 50 us of service with 30
    // us of callback count as 20.
    if (tlsServicing) {
        const auto t0 = std::chrono::steady_clock::now();
        callback(*r);
        tlsCallbackNs += (std::chrono::steady_clock::now() - t0).count();
    } else {
        callback(*r);
    }
}

void Machine::CompleteDeviceRequest(Request* r) { Complete(r); }
void Machine::CompleteStreamRequest(Request* r) { Complete(r); }

// The returned stream belongs to the device and is valid until CloseStream. It joins the device's
// list only after the driver has accepted it; on refusal its extension is freed and null is
// returned.
Stream* Machine::OpenStream(size_t dev, uint32_t index, const DataFormatHeader* format, NTSTATUS* status) {
    if (dev >= devices_.size()) {
        if (status) *status = STATUS_NO_SUCH_DEVICE;
        return nullptr;
    }
    Dev& dv = *devices_[dev];
    auto s = std::make_unique<Stream>();
    s->device = &dv.device;
    s->index = index;
    s->extension = AlignedZero(init_.perStreamExtensionSize);
    Request r;
    r.command = Srb::OpenStream;
    r.device = &dv.device;
    r.stream = s.get();
    r.format = format;
    const NTSTATUS st = Call(r);
    if (status) *status = st;
    if (!NtSuccess(st)) {
        std::free(s->extension);
        return nullptr;
    }
    dv.streams.push_back(std::move(s));
    return dv.streams.back().get();
}

// The stream is freed whatever the driver answers, so the pointer is dead after this call even
// when the status is a failure.
NTSTATUS Machine::CloseStream(Stream* s) {
    Dev* dv = s ? Of(s->device) : nullptr;
    if (!dv) return STATUS_INVALID_PARAMETER;
    Request r;
    r.command = Srb::CloseStream;
    r.device = s->device;
    r.stream = s;
    const NTSTATUS st = Call(r);
    for (auto it = dv->streams.begin(); it != dv->streams.end(); ++it)
        if (it->get() == s) {
            std::free(s->extension);
            dv->streams.erase(it);
            break;
        }
    return st;
}

// ---- registers, bus, memory ----

uint32_t Machine::ReadRegister(Device* d, uint32_t offset, int bytes) {
    Dev* dv = Of(d);
    // An unknown device reads as all ones, as a PCI read that nothing answers does.
    return dv ? dv->fn->MmioRead(offset, bytes) : 0xFFFFFFFFu;
}

void Machine::WriteRegister(Device* d, uint32_t offset, int bytes, uint32_t value) {
    if (Dev* dv = Of(d)) dv->fn->MmioWrite(offset, bytes, value);
}

NTSTATUS Machine::CallBus(Device* d, BusRequest& q) {
    Dev* dv = Of(d);
    if (!dv || !q.buffer || q.offset + q.length > 256 || q.length == 0) return STATUS_INVALID_PARAMETER;
    auto* b = static_cast<uint8_t*>(q.buffer);
    for (uint32_t i = 0; i < q.length; ++i) {
        // Configuration space is accessed by whole dwords, so each byte is picked out of its own:
        // offset 6 lies in dword 4 at shift 16. A write reads the dword, replaces that byte and
        // writes the dword back, so 4 bytes cost four writes.
        const uint32_t at = q.offset + i, dw = at & ~3u, shift = (at & 3) * 8;
        uint32_t v = dv->fn->ConfigRead(dw);
        if (q.write) {
            v = (v & ~(0xFFu << shift)) | (uint32_t(b[i]) << shift);
            dv->fn->ConfigWrite(dw, v);
        } else {
            b[i] = uint8_t(v >> shift);
        }
    }
    return STATUS_SUCCESS;
}

void* Machine::CommonBuffer(Device* d, uint64_t* phys) {
    Dev* dv = Of(d);
    if (!dv || !dv->common) return nullptr;
    if (phys) *phys = dv->common.Phys();
    return dv->common.virt;
}

// While failPool_ is positive, each call uses up one count and fails: a value of 2 makes two
// allocations return null and lets the third through. The exchange loop keeps concurrent callers
// from using the same count; f holds the value from before the decrement.
void* Machine::AllocatePool(size_t bytes) {
    int f = failPool_.load();
    while (f > 0 && !failPool_.compare_exchange_weak(f, f - 1)) {
    }
    if (f > 0) return nullptr;
    void* p = AlignedZero(bytes);
    // Counts live blocks, not bytes; FreePool takes them off again, so only pointers from
    // AllocatePool may go there.
    if (p) ++poolInUse_;
    return p;
}

void Machine::FreePool(void* p) {
    if (!p) return;
    --poolInUse_;
    std::free(p);
}

NTSTATUS Machine::RegisterFilterInterface(Device* d, const FilterInterface& fi) {
    Dev* dv = Of(d);
    if (!dv) return STATUS_INVALID_PARAMETER;
    dv->interfaces.push_back(fi);
    return STATUS_SUCCESS;
}

const std::vector<FilterInterface>& Machine::FilterInterfaces(size_t dev) const {
    // Throws std::out_of_range for an unknown device, unlike the services called by the driver.
    return devices_.at(dev)->interfaces;
}

// ---- registry ----

bool Machine::RegistryReadDword(Device* d, const char* name, uint32_t* value) {
    if (!Of(d)) return false;
    auto v = Reg().getDword(DeviceKey(size_t(d->index)), name);
    if (!v) return false;
    *value = *v;
    return true;
}

bool Machine::RegistryReadByte(Device* d, const char* name, uint8_t* value) {
    if (!Of(d)) return false;
    platform::RegValue v;
    if (!Reg().getValue(DeviceKey(size_t(d->index)), name, v) || v.data.empty()) return false;
    *value = v.data[0];
    return true;
}

bool Machine::RegistryWriteDword(Device* d, const char* name, uint32_t value) {
    return Of(d) && Reg().setDword(DeviceKey(size_t(d->index)), name, value);
}

// ---- time ----

int64_t Machine::NowNs() {
    if (threaded_.load())
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - epoch_)
            .count();
    return simNs_.load();
}

// In units of 100 ns, so 1 ms is 10000. On a thread that services an interrupt or DPC in threaded
// mode it is the card's own time, so host scheduling delay does not show in the driver's
// timestamps.
int64_t Machine::ReadPerfTime() {
    if (threaded_.load() && tlsServicing) return tlsServicing->NowNs() / 100;
    return NowNs() / 100;
}

// Wall-clock time in units of 100 ns. Its starting point differs from that of ReadPerfTime and it
// can jump when the clock is set, so the two cannot be subtracted.
int64_t Machine::SystemTime() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
               .count() /
           100;
}

void Machine::Stall(uint32_t us) {
    if (threaded_.load()) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(us);
        // Sleeping may overshoot, so the sleep ends 100 us early and the rest is spent yielding: a
        // stall of 250 us sleeps for about 150. Below 200 us it does not sleep at all.
        if (us >= 200) std::this_thread::sleep_until(until - std::chrono::microseconds(100));
        while (std::chrono::steady_clock::now() < until) std::this_thread::yield();
        return;
    }
    if (inAdvance_) {
        // A stall inside an interrupt or DPC cannot run the functions again;
        // the time still passes for whoever reads it.
        simNs_ += int64_t(us) * 1000;
        return;
    }
    Advance(std::chrono::microseconds(us));
}

// The clock serves only as a yes or no: without one the answer is 0, otherwise the performance
// time.
int64_t Machine::QueryMasterClock(void* clock) { return clock ? ReadPerfTime() : 0; }

// ---- interrupts and DPCs ----

void Machine::InitializeDpc(Device* d, DpcRoutine routine, void* context) {
    if (Dev* dv = Of(d)) {
        dv->dpc = routine;
        dv->dpcContext = context;
    }
}

// A DPC already queued is not queued twice, so several interrupts may share one run and the
// routine has to handle all the work it finds. False also when no routine was set.
bool Machine::QueueDpc(Device* d) {
    Dev* dv = Of(d);
    if (!dv || !dv->dpc) return false;
    {
        std::lock_guard g(signalLock_);
        if (dv->dpcQueued) return false;
        dv->dpcQueued = true;
    }
    // Only the threaded kernel has a DPC thread to wake.
    if (!tlsIrqThread && threaded_.load()) dpcSignal_.notify_all();
    return true;
}

// Takes back a DPC that has not begun. One already running is neither stopped nor waited for.
bool Machine::RemoveDpc(Device* d) {
    Dev* dv = Of(d);
    if (!dv) return false;
    std::lock_guard g(signalLock_);
    const bool was = dv->dpcQueued;
    dv->dpcQueued = false;
    return was;
}

bool Machine::SynchronizeWithInterrupt(Device* d, SyncRoutine routine, void* context) {
    Dev* dv = Of(d);
    if (!dv) return false;
    std::lock_guard g(dv->irqLock);
    return routine(context);
}

// Calls the driver's interrupt routine until the line drops, the driver says the interrupt is not
// its own, or the limit is reached. Only claimed interrupts are counted.
void Machine::ServiceInterrupt(Dev& dv) {
    for (int n = 0; n < kMaxInterruptsInARow && dv.fn->InterruptAsserted(); ++n) {
        bool mine;
        {
            std::lock_guard g(dv.irqLock);
            tlsServicing = dv.fn;
            tlsCallbackNs = 0;
            const auto t0 = std::chrono::steady_clock::now();
            mine = init_.interrupt(&dv.device);
            dv.serviceNs += (std::chrono::steady_clock::now() - t0).count() - tlsCallbackNs;
            tlsServicing = nullptr;
        }
        if (!mine) break;
        ++dv.handled;
    }
}

// Runs queued DPCs until none is left, including those queued by a DPC on the way. dpcRunLock_
// lets one thread do this at a time, so the interrupt and DPC threads never run two routines
// together, even for different devices.
void Machine::RunQueuedDpcs() {
    std::lock_guard runner(dpcRunLock_);
    for (;;) {
        Dev* run = nullptr;
        {
            std::lock_guard g(signalLock_);
            for (auto& dv : devices_)
                if (dv->dpcQueued) {
                    // Both flags change under one lock, so a waiting card thread cannot see the
                    // moment between queued and running as finished. Clearing the queued flag
                    // before the run lets the routine queue itself again.
                    dv->dpcQueued = false;
                    dv->dpcRunning = true;
                    run = dv.get();
                    break;
                }
        }
        if (!run) return;
        tlsServicing = run->fn;
        tlsCallbackNs = 0;
        const auto t0 = std::chrono::steady_clock::now();
        run->dpc(&run->device, run->dpcContext);
        run->serviceNs += (std::chrono::steady_clock::now() - t0).count() - tlsCallbackNs;
        tlsServicing = nullptr;
        ++run->dpcs;
        {
            std::lock_guard g(signalLock_);
            run->dpcRunning = false;
        }
        run->serviced.notify_all();
    }
}

uint64_t Machine::InterruptsHandled(size_t dev) const { return devices_.at(dev)->handled.load(); }
uint64_t Machine::DpcsRun(size_t dev) const { return devices_.at(dev)->dpcs.load(); }
int64_t Machine::ServiceNs(size_t dev) const { return devices_.at(dev)->serviceNs.load(); }

// Runs one function up to the given simulated time. RunUntil may return earlier, so its interrupt
// and DPCs are served at the time it reached before the function goes on.
void Machine::RunFunction(Dev& dv, int64_t until) {
    for (;;) {
        const int64_t t = dv.fn->RunUntil(until);
        simNs_ = t;
        if (dv.fn->InterruptAsserted()) {
            ServiceInterrupt(dv);
            RunQueuedDpcs();
        }
        if (t >= until) return;
    }
}

// Moves all functions forward in steps of at most 1 ms, so that no card gets further ahead of the
// others: 2.5 ms runs as 1, 1 and 0.5. Does nothing in threaded mode, where the clock drives the
// cards.
void Machine::Advance(std::chrono::nanoseconds d) {
    if (threaded_.load()) return;
    // Only the outermost call clears the flag; a nested one would otherwise let Stall run the
    // functions again from inside an interrupt.
    const bool outer = !inAdvance_;
    inAdvance_ = true;
    const int64_t start = simNs_.load(), target = start + d.count();
    for (int64_t now = start; now < target;) {
        const int64_t step = std::min(target, now + kQuantumNs);
        for (auto& dv : devices_) RunFunction(*dv, step);
        now = step;
        simNs_ = now;
    }
    if (outer) inAdvance_ = false;
}

// ---- threaded mode ----

void Machine::CardThread(Dev& dv, std::stop_token stop) {
    while (!stop.stop_requested()) {
        // Small slices: a card that lags (a loaded machine) still sees a
        // stop request soon.
        const int64_t now = std::min(NowNs(), dv.fn->NowNs() + kSliceNs);
        for (int64_t t = dv.fn->RunUntil(now);; t = dv.fn->RunUntil(now)) {
            if (dv.fn->InterruptAsserted()) {
                // Set before the notification, because the interrupt thread looks at this flag
                // when it wakes.
                dv.irqPending = true;
                irqSignal_.Notify();
                std::unique_lock g(signalLock_);
                // The card does not run ahead of the host's interrupt and DPC:
                // a host slowed by the scheduler acts as a quick one would.
                dv.serviced.wait_for(g, std::chrono::milliseconds(1000), [&] {
                    return stop.stop_requested() || (!dv.irqPending && !dv.dpcQueued && !dv.dpcRunning);
                });
            }
            if (t >= now || stop.stop_requested()) break;
        }
        // A card within 2 ms of the clock rests for half a millisecond. One further behind goes
        // straight to its next slice until it has caught up.
        if (dv.fn->NowNs() >= NowNs() - kSliceNs) std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
}

void Machine::IrqThread(std::stop_token stop) {
    while (!stop.stop_requested()) {
        // A raised line wakes this thread without a lock to take back.
        for (;;) {
            // The ticket is taken before the flags are read, so a line raised between the check
            // and the wait is not slept through.
            const uint32_t ticket = irqSignal_.Ticket();
            bool raised = stop.stop_requested();
            for (auto& dv : devices_) raised = raised || dv->irqPending.load();
            if (raised) break;
            irqSignal_.Wait(ticket);
        }
        for (auto& dv : devices_) {
            if (!dv->irqPending.load()) continue;
            ServiceInterrupt(*dv);
            bool done;
            {
                std::lock_guard g(signalLock_);
                // Cleared under signalLock_, which the card thread holds while it tests its
                // condition; otherwise the change and the wake-up could fall between its test and
                // its sleep and be missed.
                dv->irqPending = false;
                done = !dv->dpcQueued && !dv->dpcRunning;
            }
            // A DPC the routine queued runs below and wakes the function
            // after it; waking it now would only put it back to sleep.
            if (done) dv->serviced.notify_all();
        }
        RunQueuedDpcs();
    }
}

// Serves DPCs queued from threads other than the interrupt thread, which runs its own. If that one
// has taken the work first, RunQueuedDpcs finds nothing and returns.
void Machine::DpcThread(std::stop_token stop) {
    while (!stop.stop_requested()) {
        {
            std::unique_lock g(signalLock_);
            dpcSignal_.wait(g, [&] {
                if (stop.stop_requested()) return true;
                for (auto& dv : devices_)
                    if (dv->dpcQueued) return true;
                return false;
            });
        }
        RunQueuedDpcs();
    }
}

void Machine::StartThreads() {
    // The exchange makes a second start do nothing.
    if (threaded_.exchange(true)) return;
    // Backdated so that time goes on from the simulated value: after 5 s of Advance, NowNs starts
    // at 5 s and the cards do not see time go back.
    epoch_ = std::chrono::steady_clock::now() - std::chrono::nanoseconds(simNs_.load());
    for (auto& dv : devices_) {
        auto t = std::make_unique<platform::OwnedThread>();
        Dev* p = dv.get();
        t->Start(platform::numberedThreadName("kx-card-", p->device.index),
                 [this, p](std::stop_token s) { CardThread(*p, s); });
        threads_.push_back(std::move(t));
    }
    auto irq = std::make_unique<platform::OwnedThread>();
    irq->Start("kx-irq", [this](std::stop_token s) {
        tlsIrqThread = true;
        IrqThread(s);
    });
    threads_.push_back(std::move(irq));
    auto dpc = std::make_unique<platform::OwnedThread>();
    dpc->Start("kx-dpc", [this](std::stop_token s) { DpcThread(s); });
    threads_.push_back(std::move(dpc));
}

// Returns whether the threads ended within the bound. They are joined in either case, so none
// still uses the machine afterwards.
bool Machine::StopThreads(std::chrono::milliseconds bound) {
    if (!threaded_.load()) return true;
    // All are asked to stop before the first join, so they wind down together and share one
    // deadline.
    for (auto& t : threads_) t->RequestStop();
    {
        irqSignal_.Notify();
        // Notifying under the lock reaches a thread that has just tested its condition and is
        // about to sleep.
        std::lock_guard g(signalLock_);
        dpcSignal_.notify_all();
        for (auto& dv : devices_) dv->serviced.notify_all();
    }
    const auto deadline = std::chrono::steady_clock::now() + bound;
    bool all = true;
    for (auto& t : threads_) all &= t->JoinUntil(deadline);
    for (auto& t : threads_) t->Join();  // none of them blocks for long
    threads_.clear();
    // Read while threaded_ is still set, so NowNs uses the steady clock; after the switch it would
    // return the old simNs_ and the time spent in threads would be lost.
    simNs_ = NowNs();
    threaded_ = false;
    return all;
}

}  // namespace kernel
