#pragma once
// The machine a program's capture cards live in when they are simulated:
// the cards of a card file on the simulated bus, the kernel running the
// capture driver on them (threaded, on the steady clock), its devices shown
// to the process's device enumerator, and the switch-port filter registered
// as the installation's plug-in. What an operating system and an installer
// would have done before the program starts.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "sim/card.h"

namespace kernel {
class Machine;
class PhysicalMemory;
}  // namespace kernel
namespace platform {
class Registry;
}

namespace sim {

class SimHost {
public:
    struct Options {
        // Cards to put on the bus; empty: the card file below.
        std::vector<CardDesc> cards;
        // Empty: $KX_SIM_CARDS, else simcards.ini in the program folder.
        std::filesystem::path cardFile;
        // Folder of sentrel.inf and the driver; empty: the program folder.
        std::filesystem::path driverDir;
        // The filter plug-in to register; empty: libportmux.so in the
        // driver's folder. A path that does not exist registers nothing.
        std::filesystem::path filterModule;
        // Store of the driver's values; null: the installation's.
        platform::Registry* registry = nullptr;
    };

    SimHost();
    ~SimHost();
    SimHost(const SimHost&) = delete;
    SimHost& operator=(const SimHost&) = delete;

    // Brings the machine up; false with the reason when a step fails (what
    // came up before stays, so the program finds no card or fewer).
    bool Start(const Options& options, std::string* error);
    // Takes the devices from the enumerator and stops the kernel's threads
    // within a bound; run once no capture graph uses them.
    void Stop();
    bool Running() const { return running_; }

    SimBus& Bus() { return *bus_; }
    kernel::Machine& Machine() { return *machine_; }
    // Chips of every card in bus order (the tests' way to the card).
    std::vector<Chip*> Chips() { return bus_->ChipsInOrder(); }

private:
    std::unique_ptr<kernel::PhysicalMemory> memory_;
    std::unique_ptr<SimBus> bus_;
    std::unique_ptr<kernel::Machine> machine_;
    bool presented_ = false;
    bool running_ = false;
};

}  // namespace sim
