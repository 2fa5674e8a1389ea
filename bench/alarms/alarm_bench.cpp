// The alarm engine's costs that run every second or with every event:
//   ScanAlarms with 16 cameras, 16 sensors and 32 compiled rules in a steady
//   state, against building the live state word alone (goal 1.5x or less);
//   CEventLogFile::Write against a plain write of the same 12 bytes to an
//   open file in the same folder (goal 3x or less).
#include "bench/common/ratio_reporter.h"
#include "platform/testing/temp_dir.h"
#include "recorder/alarms/alarm_engine.h"
#include "recorder/alarms/event_log.h"
#include "recorder/alarms/tests/cards_only_device.h"
#include "recorder/core/capture_device.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace {

platform::test::TempDir& Folder() {
    static platform::test::TempDir dir("kx-alarm-bench");
    return dir;
}

// Cameras and pins in a steady state: some motion, one video loss, a few
// sensors on; nothing changes between scans.
class SteadyIo : public IAlarmIo {
public:
    CameraSample SampleCamera(int camera) override {
        CameraSample s;
        s.exists = true;
        s.running = true;
        s.motion = camera % 3 == 0;
        s.noSignal = camera == 7;
        s.recording = camera < 4;
        return s;
    }
    uint8_t ReadInput(int pin) override { return pin % 5 == 0 ? 1 : 0; }
    void SetOutput(int, bool) override {}
    void StartRecording(int) override {}
    void RestoreRecordMode(int) override {}
};

struct ScanSetup {
    CardsOnlyDevice device{{4, 4, 4, 4}, {3, 3, 3, 3}};
    SteadyIo io;
    CEventLogFile log;
    AlarmEngine engine;
    ScanSetup() {
        const auto dir = Folder().path();
        std::ofstream f(dir / "kxalarm.bin");
        f << "[input]\n";
        for (int i = 0; i < 16; ++i) f << i << "enb=1\n";
        f << "[alarm]\nn=32\n";
        // 32 enabled rules, each waiting for a state that does not come.
        for (int r = 0; r < 32; ++r) {
            f << r << "ena=1\n" << r << "cam=";
            for (int j = 0; j < 16; ++j) f << (j == r % 16 ? 2 : 3) << ",";
            f << "\n" << r << "sen=";
            for (int k = 0; k < 16; ++k) f << (k == (r + 1) % 16 ? 1 : 3) << ",";
            f << "\n";
        }
        f.close();
        log.SetFolder(dir / "EventLog");
        engine.SetFiles(dir / "kxalarm.bin", dir / "kxmap.bin");
        engine.SetDevice(&device);
        engine.SetIo(&io);
        engine.SetEventLog(&log);
        engine.LoadAlarmConfig();
        engine.EnableAlarms(true);
        engine.OpenEventLog();
        engine.ScanAlarms();  // the steady state is logged once
    }
};

void BM_ScanAlarms(benchmark::State& state) {
    ScanSetup s;
    for (auto _ : state) s.engine.ScanAlarms();
    if (s.engine.AlarmActiveMask() != 0) state.SkipWithError("a rule matched: not the steady state");
}
BENCHMARK(BM_ScanAlarms)->Name("scan 16 cameras 16 sensors 32 rules");

void BM_LiveWordAlone(benchmark::State& state) {
    ScanSetup s;
    for (auto _ : state) benchmark::DoNotOptimize(s.engine.BuildLiveWord());
}
BENCHMARK(BM_LiveWordAlone)->Name("live state word alone");

void BM_EventLogWrite(benchmark::State& state) {
    CEventLogFile log;
    log.SetFolder(Folder().path() / "EventLog");
    log.Init();
    uint32_t v = 0;
    for (auto _ : state) log.Write(EventCode::Motion, ++v);
}
BENCHMARK(BM_EventLogWrite)->Name("event log write")->UseRealTime();

void BM_PlainWrite(benchmark::State& state) {
    std::filesystem::create_directories(Folder().path() / "EventLog");
    const int fd = ::open((Folder().path() / "EventLog" / "plain.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    uint8_t bytes[12] = {};
    for (auto _ : state) benchmark::DoNotOptimize(::write(fd, bytes, sizeof bytes));
    ::close(fd);
}
BENCHMARK(BM_PlainWrite)->Name("plain write of 12 bytes")->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    Folder();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nscan / live word alone: %.2fx (goal <= 1.5)\n",
                reporter.Ratio("scan 16 cameras 16 sensors 32 rules", "live state word alone"));
    std::printf("event log write / plain write: %.2fx (goal <= 3)\n",
                reporter.Ratio("event log write/real_time", "plain write of 12 bytes/real_time"));
    benchmark::Shutdown();
    return 0;
}
