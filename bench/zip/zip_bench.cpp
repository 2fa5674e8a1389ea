// Unpacking a 100 MB update package: CZipExtractor against Debian's
// miniunzip on the same archive, each into a fresh folder (goal: 1.2 or less).

#include "bench/common/ratio_reporter.h"
#include "bench/common/run_tool.h"
#include "platform/testing/temp_dir.h"
#include "recorder/setup/tests/zip_fixture.h"
#include "recorder/setup/zip_extractor.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>

namespace {
namespace fs = std::filesystem;

// Builds one archive in a temporary folder, times its unpacking in this process and by an external
// program, and prints the ratio of the two. main checks that the program exists, then calls S() so
// the archive is ready before the benchmarks run. Both benchmarks read that shared archive and
// take their output path from Fresh. The ratio is looked up by benchmark name, so the strings in
// main must match the registrations.
constexpr const char* kMiniunzip = "/usr/bin/miniunzip";

struct Setup {
    platform::test::TempDir dir{"kx-bench-zip"};
    std::string archive = (dir.path() / "KXsp.zip").string();
    Setup() {
        // 20 entries of 5 MB: half text-like (compresses well), half noise.
        std::mt19937 rng(11);
        std::vector<ZipSpec> entries;
        for (int i = 0; i < 20; ++i) {
            std::string data(5 << 20, '\0');
            if (i % 2 == 0) {
                // About 15 of 16 bytes follow a seven-letter cycle (j = 9 gives 'c'); random
                // letters break up the rest.
                for (size_t j = 0; j < data.size(); ++j) data[j] = char('a' + (rng() % 16 == 0 ? rng() % 26 : j % 7));
            } else {
                for (char& c : data) c = char(rng());
            }
            entries.push_back({"data/part" + std::to_string(i) + ".bin", std::move(data)});
        }
        entries.push_back({"Setup.exe", std::string(1 << 20, 'S')});
        WriteZip(archive, entries);
    }
};

Setup& S() {
    static Setup s;
    return s;
}

fs::path Fresh(const char* name) {
    const fs::path out = S().dir.path() / name;
    // Clears the output of the previous iteration; both callers do this with the clock paused.
    fs::remove_all(out);
    return out;
}

void BM_Extractor(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path out = Fresh("ours");
        state.ResumeTiming();
        // Opening the archive is timed together with the extraction.
        CZipExtractor z(S().archive);
        if (!z.ExtractTo(out.string())) state.SkipWithError(z.LastError().c_str());
    }
}
BENCHMARK(BM_Extractor)->Name("CZipExtractor 100 MB package")->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_Miniunzip(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path out = Fresh("theirs");
        fs::create_directories(out);
        state.ResumeTiming();
        if (!RunTool({kMiniunzip, "-o", S().archive, "-d", out.string()})) state.SkipWithError("miniunzip failed");
    }
}
// Wall-clock time is compared because work done in a child process does not show in this process's
// CPU time.
BENCHMARK(BM_Miniunzip)->Name("miniunzip, same archive")->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

int main(int argc, char** argv) {
    if (access(kMiniunzip, X_OK) != 0) {
        std::fprintf(stderr, "no %s (Debian package minizip)\n", kMiniunzip);
        return 1;
    }
    S();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The looked-up names carry the suffixes that MinTime and UseRealTime add, so a changed 3.0
    // above must be changed here too.
    std::printf("\nCZipExtractor / miniunzip: %.2fx (goal <= 1.2)\n",
                reporter.Ratio("CZipExtractor 100 MB package/min_time:3.000/real_time",
                               "miniunzip, same archive/min_time:3.000/real_time"));
    benchmark::Shutdown();
    return 0;
}
