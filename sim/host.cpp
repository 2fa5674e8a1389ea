/*
 * Builds a simulated computer in dependency order: physical memory, the card bus over it, then a
 * threaded kernel that takes the bus's PCI functions, installs and loads the driver and starts the
 * devices. Start returns at the first failing step and leaves what it built in place. Because
 * machine_ then stays set and blocks another Start, Stop has to run before a new attempt.
 */
#include "sim/host.h"

#include <chrono>

#include "platform/appdir/app_dir.h"
#include "platform/com/runtime.h"
#include "platform/dshow/ks_proxy.h"
#include "platform/kernel/machine.h"
#include "platform/kernel/phys_memory.h"

namespace sim {

SimHost::SimHost() = default;

SimHost::~SimHost() { Stop(); }

bool SimHost::Start(const Options& options, std::string* error) {
    auto fail = [&](const std::string& what) {
        if (error) *error = what;
        return false;
    };
    if (machine_) return fail("the simulated machine runs already");
    memory_ = std::make_unique<kernel::PhysicalMemory>();
    bus_ = std::make_unique<SimBus>(*memory_);
    kernel::Machine::Options mo;
    mo.mode = kernel::Machine::Mode::Threaded;
    mo.registry = options.registry;
    machine_ = std::make_unique<kernel::Machine>(mo, *memory_);

    std::string why;
    if (!options.cards.empty()) {
        uint32_t base = 0xE0000000u;
        for (CardDesc c : options.cards) {
            // A card without a base goes 64 KiB after the one before it: bases 0, 0xE8000000, 0
            // become 0xE0000000, 0xE8000000, 0xE8010000.
            if (!c.base) c.base = base;
            base = c.base + 0x10000u;
            bus_->AddCard(c);
        }
    } else if (!(options.cardFile.empty() ? bus_->LoadDefault(&why) : bus_->LoadFile(options.cardFile, &why))) {
        return fail("simulated cards: " + why);
    }
    for (kernel::IPciFunction* f : bus_->Functions()) machine_->AddFunction(f);

    const std::filesystem::path dir = options.driverDir.empty() ? platform::appDirPath() : options.driverDir;
    if (!machine_->Install(dir / "sentrel.inf", &why) || !machine_->LoadDriver(&why))
        return fail("capture driver: " + why);
    if (const kernel::NTSTATUS st = machine_->StartDevices(); st != kernel::STATUS_SUCCESS) {
        char code[16];
        std::snprintf(code, sizeof code, "%08X", unsigned(st));
        return fail(std::string("capture driver: a device did not start (status 0x") + code + ")");
    }
    machine_->StartThreads();
    running_ = true;
    dshow::SetKernelSystem(machine_.get(), memory_.get());
    presented_ = true;

    const std::filesystem::path filter = options.filterModule.empty() ? dir / "libportmux.so" : options.filterModule;
    std::error_code ec;
    if (std::filesystem::exists(filter, ec)) {
        std::string message;
        if (com::FAILED(com::RegisterServerModule(filter, false, &message)))
            return fail("switch-port filter: " + message);
    }
    return true;
}

void SimHost::Stop() {
    // The enumerator was given raw pointers, so they are withdrawn before the objects behind them
    // go.
    if (presented_) dshow::SetKernelSystem(nullptr, nullptr);
    presented_ = false;
    if (machine_ && running_) machine_->StopThreads(std::chrono::milliseconds(5000));
    running_ = false;
    // Reverse order of creation: the machine was handed the bus's functions, and both were built
    // on a reference to *memory_.
    machine_.reset();
    bus_.reset();
    memory_.reset();
}

}  // namespace sim
