// Parsing time per entry over growing inputs: the settings store with many
// values in one key, ini files with many sections, and crash recovery over
// files packed with headers that lead nowhere. Each should stay flat (within
// 2x) from 1,000 to 100,000 entries: the parsers are linear.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <zlib.h>

#include "platform/ini/ini.h"
#include "platform/registry/registry.h"
#include "platform/testing/temp_dir.h"
#include "shared/storage/storage.h"

namespace fs = std::filesystem;

namespace {

// Each iteration builds and frees a parse of the whole input. Left alone,
// the allocator hands the freed top of the heap back to the system after
// every iteration and takes it again in the next (page faults and a TLB
// flush each time, very dear in a virtual machine): that would measure the
// allocator's trimming, not the parsers. Programs load such files once.
const bool kNoHeapTrim = [] {
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    return true;
}();

platform::test::TempDir& dir() {
    static platform::test::TempDir d("kx_bench_settings");
    return d;
}

void perEntry(benchmark::State& state, int64_t entries) {
    state.counters["per_entry"] =
        benchmark::Counter(double(entries), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// A store whose one key holds n values, read afresh (as after another
// process wrote it) each iteration. The file is written in the store's
// layout directly: n writes through the API would rewrite it n times.
void BM_StoreParseValuesOfOneKey(benchmark::State& state) {
    const int n = int(state.range(0));
    const fs::path file = dir().path() / ("store" + std::to_string(n) + ".dat");
    std::string body;
    auto u32 = [](std::string& out, uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
    auto bytes = [&](const std::string& s) {
        u32(body, uint32_t(s.size()));
        body += s;
    };
    bytes("HKLM");
    u32(body, 0);
    bytes("HKLM\\SOFTWARE");
    u32(body, uint32_t(n));
    for (int i = 0; i < n; ++i) {
        bytes("value" + std::to_string(i));
        u32(body, 4);
        bytes(std::string("\1\2\3\4", 4));
    }
    bytes("HKCU");
    u32(body, 0);
    std::string head = "KXRG";
    u32(head, 1);
    u32(head, 3);
    u32(head, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
    std::ofstream(file, std::ios::binary | std::ios::trunc) << head << body;
    for (auto _ : state) {
        platform::Registry reg(file);
        benchmark::DoNotOptimize(reg.getDword("SOFTWARE", "value0"));
    }
    perEntry(state, n);
}

// An ini file of n sections of one key each, loaded whole each iteration.
void BM_IniLoadSections(benchmark::State& state) {
    const int n = int(state.range(0));
    const fs::path file = dir().path() / ("sections" + std::to_string(n) + ".ini");
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        for (int i = 0; i < n; ++i) out << "[Section" << i << "]\r\nkey=" << i << "\r\n";
    }
    for (auto _ : state) {
        platform::ini::IniFile f;
        f.load(file);
        benchmark::DoNotOptimize(f.sections().size());
    }
    perEntry(state, n);
}

// Reads of one value from such a file, as programs make them: the parsed
// file is kept while the file stays the same.
void BM_IniCachedReads(benchmark::State& state) {
    const int n = int(state.range(0));
    const fs::path file = dir().path() / ("cached" + std::to_string(n) + ".ini");
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        for (int i = 0; i < n; ++i) out << "[Section" << i << "]\r\nkey=" << i << "\r\n";
    }
    platform::ini::getString(file, "Section7", "key", "", 63);  // parsed once
    for (auto _ : state)
        benchmark::DoNotOptimize(platform::ini::getString(file, "Section7", "key", "", 63));
}

// Opening an hour file whose body is n fake chunk headers (28 bytes each)
// that name their own place but run past the end.
void BM_RecoveryOverFakeHeaders(benchmark::State& state) {
    const int n = int(state.range(0));
    const fs::path root = dir().path() / ("rec" + std::to_string(n));
    std::string path;
    {
        CStorage w(1, 1715000000, root.string(), true);
        const uint8_t b[4] = {};
        w.AppendVideoFrame(b, 8, 8, 12, 0x47504A4D, 4, true, 1715000000, nullptr, false);
        path = w.GetFilePath();
    }
    {
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(240);
        for (uint32_t i = 0; i < uint32_t(n); ++i) {
            const uint32_t at = 240 + 28 * i;
            const uint32_t h[7] = {0x4F444956 /* VIDO */, 0, 1, at, 0x7FFFFFF0u, 0xFFFFFFFFu, 0};
            f.write(reinterpret_cast<const char*>(h), sizeof h);
        }
    }
    for (auto _ : state) {
        CStorage r(path);
        benchmark::DoNotOptimize(r.IsRecovered());
    }
    perEntry(state, n);
}

}  // namespace

BENCHMARK(BM_StoreParseValuesOfOneKey)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IniLoadSections)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IniCachedReads)->RangeMultiplier(10)->Range(1000, 100000);
BENCHMARK(BM_RecoveryOverFakeHeaders)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
