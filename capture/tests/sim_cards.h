#pragma once
// Simulated cards for the capture library's tests: the machine with the
// driver and the switch-port filter from the build, a private settings
// store, and the library closed again at the end.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "capture/grabkit.h"
#include "platform/com/runtime.h"
#include "platform/registry/registry.h"
#include "platform/testing/temp_dir.h"
#include "sim/host.h"

namespace gktest {

inline sim::CardDesc Card(int model, int variant, uint32_t base = 0) {
    sim::CardDesc c;
    c.model = model;
    c.variant = variant;
    c.base = base;
    return c;
}

class SimCards {
public:
    explicit SimCards(std::vector<sim::CardDesc> cards) : store_(dir / "registry.dat") {
        com::SetClassStore(&store_);
        sim::SimHost::Options o;
        o.cards = std::move(cards);
        o.driverDir = Env("KX_SENTREL_DIR");
        o.filterModule = Env("KX_PORTMUX");
        o.registry = &store_;
        up = host.Start(o, &error);
    }
    ~SimCards() {
        PIQ_CloseCapture();
        host.Stop();
        com::SetClassStore(nullptr);
    }
    sim::Chip& Chip(int busIndex) { return *host.Chips().at(size_t(busIndex)); }
    sim::SimCard& CardAt(int busIndex) { return host.Bus().CardAt(busIndex); }

    platform::test::TempDir dir{"kx_grabkit"};
    sim::SimHost host;
    bool up = false;
    std::string error;

private:
    static std::filesystem::path Env(const char* name) {
        const char* v = std::getenv(name);
        return v ? std::filesystem::path(v) : std::filesystem::path();
    }
    platform::Registry store_;
};

// Waits up to `bound` for `done`; the machine may be slow, never the test.
inline bool WaitFor(const std::function<bool()>& done, std::chrono::seconds bound = std::chrono::seconds(60)) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace gktest
