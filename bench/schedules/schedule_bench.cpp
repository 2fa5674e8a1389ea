// The schedule executor's and the e-map window's periodic costs:
//   the minute-table rebuild for 30 recording and 30 backup entries against
//   filling the two 1440-slot tables with zeros (goal 3x or less);
//   the e-map window's once-a-second refresh and repaint with 44 icons on
//   the map against drawing the scaled map picture alone (goal 1.5x or less).
#include "bench/common/ratio_reporter.h"
#include "platform/testing/temp_dir.h"
#include "recorder/alarms/alarm_engine.h"
#include "recorder/alarms/emap_window.h"
#include "recorder/alarms/schedule_executor.h"
#include "recorder/alarms/tests/cards_only_device.h"
#include "recorder/ui/layout_file.h"
#include "shared/skin/skin_library.h"

#include <QApplication>
#include <QPainter>

#include <cstdio>
#include <fstream>

namespace {

platform::test::TempDir& Folder() {
    static platform::test::TempDir dir("kx-sched-bench");
    return dir;
}

// 30 recording entries of every task and 30 backups, by weekday, windows of
// 20 to 140 minutes spread over the day and overlapping.
ScheduleList Entries() {
    // The index i % 30 restarts for the backups, so each kind has entries 0 to 29. Setting all
    // seven day bits keeps every entry in play whatever the weekday, and tasks cycle through 0 to
    // 3.
    ScheduleList list;
    for (int i = 0; i < 60; ++i) {
        const bool backup = i >= 30;
        auto e = std::make_unique<CScheduleEntry>(backup ? kKindBackupSchedule : kKindRecordingSchedule, i % 30);
        e->enabled = 1;
        e->days = 0x7F;
        e->task = i % 4;
        e->mask = 1u << (i % 16);
        // Minutes turned into seconds. Entry 30 starts at 1410 % 1300 = 110 min (6600 s) and lasts
        // 20 + 390 % 120 = 50 min, so it ends at 9600 s. The latest possible end is 1299 + 139 =
        // 1438 min, so no window runs past midnight.
        e->start = uint32_t(((i * 47) % 1300) * 60);
        e->end = e->start + uint32_t((20 + (i * 13) % 120) * 60);
        list.push_back(std::move(e));
    }
    return list;
}

void BM_Rebuild(benchmark::State& state) {
    const ScheduleList list = Entries();
    const auto done = ScheduleDoneState::Fresh(2026, 12, 14);
    // Allocated once and rebuilt in place, so that the loop times the filling and not the
    // allocation.
    auto tables = std::make_unique<ScheduleMinuteTables>();
    for (auto _ : state) {
        BuildMinuteTables(list, 2026, 12, 14, 1, done, *tables);
        benchmark::DoNotOptimize(tables->tasks.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Rebuild)->Name("minute tables for 30 + 30 entries");

// The baseline clears three arrays: backup, tasks and alarms. The barriers after the fills keep
// the compiler from dropping writes that nothing reads.
void BM_ZeroFill(benchmark::State& state) {
    auto tables = std::make_unique<ScheduleMinuteTables>();
    for (auto _ : state) {
        tables->backup.fill(nullptr);
        tables->tasks.fill(0);
        tables->alarms.fill(0);
        benchmark::DoNotOptimize(tables->tasks.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ZeroFill)->Name("the 1440-slot tables zeroed");

// The map: a 1280 x 960 picture, 16 cameras, 16 sensors and 12 relays on it,
// camera 1 in motion and sensor 1 on.
struct MapSetup {
    // The card sizes add up to 16 and 12, matching the inputs and outputs enabled in the alarm
    // file written below.
    CardsOnlyDevice device{{4, 4, 4, 4}, {3, 3, 3, 3}};
    AlarmEngine engine;
    SkinLibrary skin;
    QWidget frame;
    std::unique_ptr<CEmapWnd> wnd;
    QImage picture{1280, 960, QImage::Format_RGB32};
    // Fixed readings in place of hardware. Cameras and pins count from 0 here, so index 0 is the
    // map's camera 1 and sensor 1. The output and recording calls do nothing, which keeps an alarm
    // from having effects outside the engine.
    class Io : public IAlarmIo {
    public:
        CameraSample SampleCamera(int camera) override {
            CameraSample s;
            s.exists = s.running = true;
            s.motion = camera == 0;
            return s;
        }
        uint8_t ReadInput(int pin) override { return pin == 0 ? 1 : 0; }
        void SetOutput(int, bool) override {}
        void StartRecording(int) override {}
        void RestoreRecordMode(int) override {}
    } io;
    MapSetup() {
        const auto dir = Folder().path();
        picture.fill(QColor(230, 228, 215));
        {
            // The inner block ends the painter before the picture is saved.
            QPainter p(&picture);
            p.setPen(QPen(QColor(60, 60, 60), 6));
            for (int x = 0; x < 1280; x += 160) p.drawLine(x, 0, x, 960);
            for (int y = 0; y < 960; y += 120) p.drawLine(0, y, 1280, y);
        }
        picture.save(QString::fromStdString((dir / "plan.bmp").string()), "BMP");
        std::ofstream a(dir / "kxalarm.bin");
        a << "[input]\n";
        for (int k = 0; k < 16; ++k) a << k << "enb=1\n";
        a << "[output]\n";
        for (int n = 0; n < 12; ++n) a << n << "enb=1\n";
        // Closing flushes the text to disk; the engine reads this file further down.
        a.close();
        std::ofstream m(dir / "kxmap.bin");
        m << "[General]\nn=1\n[Emap0]\nname=Plant\nInfo=hall\npath=" << (dir / "plan.bmp").string() << "\nPtCam=";
        // Cameras stand eight to a row, 36 apart across and 30 down: i = 9 gives 46,40. Sensors
        // use the same grid from y = 90, and relays stand six to a row, 48 apart, from y = 170, so
        // no two icons share a point.
        for (int i = 0; i < 16; ++i) m << 10 + (i % 8) * 36 << "," << 10 + (i / 8) * 30 << ",";
        m << "\nPtSnr=";
        for (int i = 0; i < 16; ++i) m << 10 + (i % 8) * 36 << "," << 90 + (i / 8) * 30 << ",";
        m << "\nPtRly=";
        for (int i = 0; i < 12; ++i) m << 10 + (i % 6) * 48 << "," << 170 + (i / 6) * 30 << ",";
        m << "\n";
        m.close();
        skin.load(std::string(KX_BENCH_STAGE_KESTRA) + "/kxres1024.rcc");
        SetLayoutFilePath(std::string(KX_BENCH_STAGE_KESTRA) + "/xvslay4.bin");
        // Files, device and I/O are set before the configuration is loaded and scanned, and the
        // scan comes before the window is made. The engine is given addresses of members, so this
        // object must stay where it is.
        engine.SetFiles(dir / "kxalarm.bin", dir / "kxmap.bin");
        engine.SetDevice(&device);
        engine.SetIo(&io);
        engine.LoadAlarmConfig();
        engine.ScanAlarms();
        frame.resize(1024, 768);
        wnd = std::make_unique<CEmapWnd>(&engine, &skin, EmapVideoPane{}, &frame);
        wnd->Create(QRect(0, 0, 1024, 768));
        wnd->ShowMap();
    }
};

MapSetup& Map() {
    // Never deleted on purpose: a static object would be destroyed after main's QApplication, and
    // widgets must not outlive it. For the same reason the first call has to come once the
    // application exists.
    static MapSetup* s = new MapSetup;
    return *s;
}

void BM_EmapRefreshAndRepaint(benchmark::State& state) {
    MapSetup& s = Map();
    // Checks that the files were taken as meant: 16 cameras + 16 sensors + 12 relays = 44. With
    // any other sum the run is marked as an error and its loop is not entered, so no ratio rests
    // on a map with icons missing.
    int placed = 0;
    for (const auto& i : s.wnd->Cameras()) placed += i.placed;
    for (const auto& i : s.wnd->Sensors()) placed += i.enabled;
    for (const auto& i : s.wnd->Relays()) placed += i.enabled;
    if (placed != 44) state.SkipWithError("not 44 icons on the map");
    for (auto _ : state) {
        s.wnd->Refresh();
        benchmark::DoNotOptimize(s.wnd->PaintImage().constBits());
    }
}
BENCHMARK(BM_EmapRefreshAndRepaint)->Name("e-map refresh and repaint, 44 icons")->Unit(benchmark::kMicrosecond);

void BM_ScaledPictureAlone(benchmark::State& state) {
    MapSetup& s = Map();
    const QRect view = s.wnd->MapView();
    for (auto _ : state) {
        // A new image on each pass, so its allocation counts towards the baseline. The picture
        // comes from memory, not from the saved file.
        QImage off(1024, 768, QImage::Format_RGB32);
        QPainter p(&off);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(FitPicture(s.picture.size(), view, false), s.picture);
        p.end();
        benchmark::DoNotOptimize(off.constBits());
    }
}
BENCHMARK(BM_ScaledPictureAlone)->Name("scaled map picture alone")->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // Creates the temporary folder before the application, outside any timing.
    Folder();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt gets a count of its own that covers just the program name, so it leaves the benchmark
    // flags in argv for Initialize. QApplication keeps a reference to the count, which must
    // therefore live as long as it does.
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The strings must equal those given to Name() above; a pair that is not found prints as
    // -1.00x.
    std::printf("\nrebuild / zero fill: %.2fx (goal <= 3)\n",
                reporter.Ratio("minute tables for 30 + 30 entries", "the 1440-slot tables zeroed"));
    std::printf("e-map refresh and repaint / scaled picture alone: %.2fx (goal <= 1.5)\n",
                reporter.Ratio("e-map refresh and repaint, 44 icons", "scaled map picture alone"));
    benchmark::Shutdown();
    return 0;
}
