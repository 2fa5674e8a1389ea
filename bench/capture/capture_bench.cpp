// The capture path's costs against copying one 320x240 YUY2 field
// (153,600 bytes): the card's engine storing a field into scattered pages
// (goal: 1.5x the copy or less), and the driver's interrupt, DPC, port
// switch and completion per frame (goal: 0.05x the copy or less).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "driver/risc.h"
#include "driver/tests/rig.h"
#include "sim/dma_engine.h"

namespace {

constexpr size_t kFieldBytes = 320 * 240 * 2;

void BM_Memcpy153600(benchmark::State& state) {
    std::vector<uint8_t> a(kFieldBytes, 1), b(kFieldBytes);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), kFieldBytes);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFieldBytes));
}
BENCHMARK(BM_Memcpy153600);

// The engine runs the driver's list for one field over prepared lines.
void BM_EngineWritesFieldIntoScatteredPages(benchmark::State& state) {
    kernel::PhysicalMemory mem;
    auto buf = mem.Allocate(kFieldBytes, kernel::Placement::Scattered, 64);
    auto code = mem.Allocate(16 * 1024, kernel::Placement::Contiguous);
    std::vector<sentrel::PageEntry> store(sentrel::CPageList::EntriesNeeded(buf.pieces));
    sentrel::CPageList pages;
    pages.Build(buf.pieces, buf.virt, store.data(), store.size());
    std::vector<uint32_t> list(2195);
    const int n = sentrel::BuildRiscProgram(pages, {320, -240, 16, sentrel::kFccYUY2, 0}, list.data(), 2190);
    // Close with a jump back to the start: the list runs once per field.
    sentrel::EncodeInstruction(list.data() + n, sentrel::risc::kJump, 0, 0, 0, uint32_t(code.Phys()), 0, 0, true,
                               true, true);
    std::memcpy(code.virt, list.data(), size_t(n + 2) * 4);
    std::vector<std::vector<uint8_t>> lines(240, std::vector<uint8_t>(640));
    for (int y = 0; y < 240; ++y) std::memset(lines[size_t(y)].data(), y, 640);
    sim::DmaEngine engine(mem);
    engine.Resume(uint32_t(code.Phys()));
    uint32_t status = 0;
    sim::StreamItem start;
    start.isCode = true;
    start.code = 0x6;
    for (auto _ : state) {
        engine.Feed(start, status);
        for (int y = 0; y < 240; ++y) {
            sim::StreamItem line;
            line.data[0] = lines[size_t(y)].data();
            line.length[0] = 640;
            engine.Feed(line, status);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFieldBytes));
    mem.Free(buf);
    mem.Free(code);
}
BENCHMARK(BM_EngineWritesFieldIntoScatteredPages);

// Host time in the interrupt routine and DPC per delivered frame of a
// 16-port card rotating over its ports (simulated time, measured host work).
void BM_InterruptDpcSwitchCompletionPerFrame(benchmark::State& state) {
    setenv("KX_SENTREL_DIR", KX_SENTREL_BUILD_DIR, 0);
    for (auto _ : state) {
        drvtest::Rig rig({drvtest::Card(27, 16)});
        rig.inspect = false;
        rig.Table(0, 16, 0xFFFF);
        const auto f = drvtest::Rig::VideoFormat(320, -240);
        kernel::Stream* s = rig.Open(0, 1, &f.format);
        rig.SetState(s, kernel::StreamState::Pause);
        rig.AddBuffers(s, 8, uint32_t(kFieldBytes));
        rig.SetState(s, kernel::StreamState::Run);
        rig.Advance(std::chrono::seconds(2));
        const auto frames = rig.Frames().size();
        state.SetIterationTime(double(rig.M().ServiceNs(0)) / 1e9 / double(frames ? frames : 1));
    }
}
BENCHMARK(BM_InterruptDpcSwitchCompletionPerFrame)->UseManualTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
