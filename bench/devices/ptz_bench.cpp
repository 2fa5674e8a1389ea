// A PTZ move as the pad sends it: CPtzDevice::Execute of the Pelco-D
// "Tilt Up" press (script look-up, parse, two variables, checksum, write)
// against the least any implementation does: one ini look-up of that key
// and a plain write of the same 7 bytes to the same port. Goal: 1.5x or less.

#include "bench/common/ratio_reporter.h"
#include "platform/ini/ini.h"
#include "platform/serial/serial_port.h"
#include "platform/testing/pseudo_terminal.h"
#include "platform/testing/temp_dir.h"
#include "recorder/core/history_log.h"
#include "recorder/devices/ptz_device.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace fs = std::filesystem;

namespace {

struct Setup {
    platform::test::TempDir dir{"kx_bench_ptz"};
    platform::test::PseudoTerminal camera;
    std::string path;
    std::unique_ptr<CPtzDevice> device;

    Setup() {
        setenv("KX_REGISTRY_FILE", (dir.path() / "registry.dat").c_str(), 1);
        SetHistoryLogPath((dir.path() / "history.log").string());
        platform::serial::setDevicePath(1, camera.slavePath());
        path = (dir.path() / "PelcoD.ini").string();
        fs::copy_file(fs::path(KX_BENCH_PTZ_ASSETS) / "PelcoD.ini", path);
        device = std::make_unique<CPtzDevice>(0, path, "ini_AddString1", (dir.path() / "ztmap.ini").string(),
                                              ComOpenReport::HistoryLog);
    }
    // The camera reads what came, so the line never fills.
    void Drain() {
        uint8_t buf[4096];
        while (::read(camera.masterFd(), buf, sizeof buf) > 0) {
        }
    }
};

Setup& S() {
    static Setup s;
    return s;
}

void BM_Execute(benchmark::State& state) {
    Setup& s = S();
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.device->Execute("Tilt Up", "Down"));
        s.Drain();
    }
    if (s.device->LastResult() != 0) state.SkipWithError("script failed");
}
BENCHMARK(BM_Execute)->Name("Execute Pelco-D Tilt Up");

void BM_LookupAndWrite(benchmark::State& state) {
    Setup& s = S();
    const uint8_t message[7] = {0xFF, 0x01, 0x00, 0x08, 0x00, 0x28, 0x31};
    for (auto _ : state) {
        benchmark::DoNotOptimize(platform::ini::getString(s.path, "Tilt Up", "Down", "", ptz::kMaxScriptChars));
        s.device->WriteBytes(message, 7);
        s.Drain();
    }
}
BENCHMARK(BM_LookupAndWrite)->Name("one look-up and a plain write of 7 bytes");

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nExecute / look-up and write: %.2fx (goal <= 1.5)\n",
                reporter.Ratio("Execute Pelco-D Tilt Up", "one look-up and a plain write of 7 bytes"));
    benchmark::Shutdown();
    S().device.reset();
    return 0;
}
