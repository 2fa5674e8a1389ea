// Farlook's control panel: one whole paint of page 1 (main) and page 5
// (PTZ) against drawing the same pictures at the same places with plain
// QPainter::drawImage (goal: 2x or less).
#include <benchmark/benchmark.h>

#include "bench/common/ratio_reporter.h"
#include "client/core/control_socket.h"
#include "client/core/live_layout.h"
#include "client/ui/control_panel.h"
#include "platform/testing/temp_dir.h"
#include "platform/msgbox/message_box.h"
#include "shared/skin/skin_library.h"

#include <QApplication>
#include <QPainter>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

namespace fs = std::filesystem;

platform::test::TempDir& Dir() {
    static platform::test::TempDir dir{"fl-bench-panel"};
    return dir;
}

// Holds everything the panel points to. The skin, user, connections and port range are handed over
// by address, so they have to live as long as the panel does.
struct Fixture {
    SkinLibrary skin;
    fl::CUser user;
    std::vector<std::unique_ptr<fl::CControlSocket>> controls;
    fl::PortRange range;
    QWidget frame;
    fl::CControlPanelWnd* panel = nullptr;
    Fixture() {
        // The skin has to be loaded before the panel is made, and main has to have copied the file
        // into the directory before that.
        skin.load((Dir().path() / "FarlookRES.rcc").string());
        user.name = "bench";
        user.recorders.resize(2);
        user.cameras.assign(16, fl::CCameraSetup{});
        // The slots get different setups: they alternate between the two recorders, slots 0 to 11
        // are displayed and 12 to 15 are not, and slot 0 alone has PTZ. Slot 5, for example, is
        // camera 5 on recorder 1.
        for (int s = 0; s < 16; ++s) {
            user.cameras[size_t(s)].recorderIndex = uint16_t(s % 2);
            user.cameras[size_t(s)].camera = uint16_t(s);
            user.cameras[size_t(s)].display = s < 12;
            user.cameras[size_t(s)].ptz = s == 0;
        }
        fl::PanelEnv env;
        env.skin = &skin;
        env.user = &user;
        env.controls = &controls;
        env.portRange = &range;
        // The first clock and status wake-ups, and the probe and reconnect intervals (3,600,000
        // ms), all lie an hour ahead, so this periodic work does not fall into a measurement.
        env.clockFirstWake = env.statusFirstWake = std::chrono::hours(1);
        env.probeMs = env.reconnectMs = 3600000;
        frame.resize(1024, 768);
        // The cast relies on MakeControlPanel returning a CControlPanelWnd; the benchmark needs
        // that type for Render, Page and ButtonById. env is moved from and must not be used
        // afterwards.
        panel = static_cast<fl::CControlPanelWnd*>(fl::MakeControlPanel(&frame, QRect(0, 0, 1024, 768), std::move(env)));
    }
};

// Made on first use, after QApplication exists, and never deleted. All four benchmarks share the
// one panel, so the page that one leaves open is the page the next one finds.
Fixture& F() {
    static Fixture* f = new Fixture;
    return *f;
}

// The same pictures at the same places: what the page paint draws.
std::vector<std::pair<QImage, QRect>> PlainList(int page) {
    Fixture& f = F();
    std::vector<std::pair<QImage, QRect>> out;
    auto put = [&](const char* name, const QRect& r) { out.push_back({f.skin.bitmap(name), r}); };
    auto button = [&](uint32_t id) {
        fl::CSkinButton* b = f.panel->ButtonById(id);
        // An id without a button adds nothing to the list, so the id ranges below may contain
        // gaps.
        if (!b) return;
        // A disabled button uses its disabled picture if it has one. Otherwise it is treated like
        // an enabled one: the down picture when checked, the normal picture when not.
        const std::string& name = !b->enabled && !b->disabledName().empty() ? b->disabledName()
                                  : b->checked                               ? b->downName()
                                                                             : b->normalName();
        out.push_back({f.skin.transparentBitmap(name), b->rect()});
    };
    // The list is drawn in this order, so the backgrounds come first and the buttons land on top.
    // The right strip, 124 wide from x = 900, and the bottom strip, 92 high from y = 676, end
    // exactly at 1024 and 768.
    put("PANEL_RIGHT_2", QRect(900, 0, 124, 768));
    put(page == 1 ? "PANEL_BOTTOM_1" : "PANEL_BOTTOM_2", QRect(0, 676, 900, 92));
    put("LOGO", QRect(906, 116, 114, 56));
    button(fl::kCmdAlarmStatus);
    for (uint32_t i = 0; i < 16; ++i) button(fl::kCmdChannel0 + i);
    if (page == 1) {
        button(fl::kCmdAppExit);
        for (uint32_t id = fl::kCmdRecord; id <= fl::kCmdView16; ++id) button(id);
    } else {
        button(fl::kCmdBack);
        for (uint32_t id = fl::kCmdPtzPad0; id <= fl::kCmdDownRight; ++id) button(id);
        // All five pictures go to the same 40 x 20 rectangle, so they count as five scaled draws
        // of that size.
        for (const char* n : {"SS_UP", "STOPTIME_UN", "ROTATESPEED_UN", "TIME_UN", "TIME_UN"})
            put(n, QRect(700, 700, 40, 20));
    }
    return out;
}

void PanelPaint(benchmark::State& state, int page) {
    Fixture& f = F();
    // The page is switched by command, and only if the panel is not there yet. This happens before
    // the loop, so the switch is not timed.
    if (page == 5 && f.panel->Page() != 5) f.panel->OnCommand(fl::kCmdPtz);
    if (page == 1 && f.panel->Page() != 1) f.panel->OnCommand(fl::kCmdBack);
    for (auto _ : state) {
        // A new 1024 x 768 image painted whole, as the plain run below.
        const QImage img = f.panel->Render();
        benchmark::DoNotOptimize(img.constBits());
    }
}

void PlainDraw(benchmark::State& state, int page) {
    // Looking up the pictures stays outside the timing. The list reflects the buttons as they are
    // at this moment; the registration order below runs the panel benchmark of the same page
    // first, which has opened that page.
    const auto list = PlainList(page);
    for (auto _ : state) {
        // A new image per iteration, since the panel's side also produces a whole image each time.
        QImage target(1024, 768, QImage::Format_RGB32);
        target.fill(Qt::black);
        QPainter p(&target);
        for (const auto& [img, r] : list) p.drawImage(r, img);
        // Ends the painting before the pixels are looked at, so all drawing into the target is
        // finished.
        p.end();
        benchmark::DoNotOptimize(target.constBits());
    }
}

void BM_PanelPage1(benchmark::State& s) { PanelPaint(s, 1); }
void BM_PlainPage1(benchmark::State& s) { PlainDraw(s, 1); }
void BM_PanelPage5(benchmark::State& s) { PanelPaint(s, 5); }
void BM_PlainPage5(benchmark::State& s) { PlainDraw(s, 5); }
// The order of these four lines matters: each plain run follows the panel run of its page and
// finds the panel already showing it.
BENCHMARK(BM_PanelPage1)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_PlainPage1)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_PanelPage5)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_PlainPage5)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
    setenv("KX_REGISTRY_FILE", (Dir().path() / "registry.dat").c_str(), 1);
    setenv("KX_APPDIR", (Dir().path().string() + "/").c_str(), 1);
    if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The skin and the layout file are copied from the stage directory before the first benchmark
    // builds the fixture. A missing file throws here and ends the program at once.
    for (const char* f : {"FarlookRES.rcc", "fllayo.bin"})
        fs::copy_file(fs::path(FL_BENCH_STAGE) / f, Dir().path() / f, fs::copy_options::overwrite_existing);
    setMessageBoxHandlerForTesting([](const std::string&, const std::string&, unsigned) { return IDOK; });
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter(RatioReporter::Clock::Cpu);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The names must match the registrations, including the minimum time: MinTime(1.0) appears as
    // "/min_time:1.000".
    std::printf("panel page 1 / plain drawImage: %.2f (goal 2 or less)\n",
                reporter.Ratio("BM_PanelPage1/min_time:1.000", "BM_PlainPage1/min_time:1.000"));
    std::printf("panel page 5 / plain drawImage: %.2f (goal 2 or less)\n",
                reporter.Ratio("BM_PanelPage5/min_time:1.000", "BM_PlainPage5/min_time:1.000"));
    benchmark::Shutdown();
    return 0;
}
