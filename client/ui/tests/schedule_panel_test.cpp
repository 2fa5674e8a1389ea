// The executor as the program runs it: the panel's clock thread notices
// second 0 and posts it; the executor runs on the GUI thread and shows the
// logged-in user's scheduled slot on its channel button.

#include "client/core/control_socket.h"
#include "client/core/schedule_runner.h"
#include "client/ui/schedule_panel_view.h"
#include "client/ui/tests/panel_test_support.h"
#include "platform/clock/clock.h"

#include <QThread>

namespace fl {
namespace {

using namespace fltest;

class SchedulePanelTest : public PanelTest {
protected:
    void TearDown() override {
        panel_.reset();
        platform::setClock(nullptr);
        PanelTest::TearDown();
    }
    platform::FakeClock clock_;
};

TEST_F(SchedulePanelTest, ClockTickRunsTheExecutorOnTheGuiThread) {
    const auto at = [](int hour, int minute) {
        return std::chrono::system_clock::from_time_t(
            platform::Clock::fromLocal(2026, 12, 14, hour, minute, 0));
    };
    clock_.setWall(at(7, 59));
    platform::setClock(&clock_);
    Assign(0, 0, 0, true);
    AddScheduleUser("alice");
    ScheduleTaskForm f;
    f.start = 8 * 3600;
    f.end = 8 * 3600 + 120;
    f.cameras = 0x1;
    f.days = 0x7F;
    WriteScheduleTaskForm("alice", 0, f);
    WriteScheduleTaskCount("alice", 1);

    CUserStore users;
    users.currentUser = user_;
    CUser& me = users.currentUser;
    PanelScheduleView view;
    std::vector<DisplaySlot> displays(16);
    std::vector<std::unique_ptr<CStorage>> recorders(16);
    CScheduleRunner runner({&users, &displays, &recorders, &controls_, &range_, {}, &view});
    runner.LoadSchedules();
    EXPECT_EQ(me.cameras[0].schedule, 0u);

    // The clock stands at 08:00:00 while the panel's clock thread runs.
    clock_.setWall(at(8, 0));
    int runs = 0, offThread = 0;
    PanelEnv env = Env();
    env.clockFirstWake = std::chrono::milliseconds(10);
    env.clockPeriod = std::chrono::milliseconds(20);
    env.runDueSchedules = [&] {
        ++runs;
        if (QThread::currentThread() != QApplication::instance()->thread()) ++offThread;
        runner.RunDueSchedules();
    };
    Build(std::move(env));
    ASSERT_TRUE(PumpUntil([&] { return me.cameras[0].schedule == 1; }));
    EXPECT_EQ(panel_->ChannelButton(0).normalName(), "RECORDSTATUS_UP");
    EXPECT_EQ(panel_->ChannelButton(0).downName(), "RECORDSTATUS_DW");
    EXPECT_EQ(panel_->ChannelButton(0).disabledName(), "CHANNEL_UN");
    Save("schedule_panel_recording.png");
    PumpUntil([&] { return runs >= 3; });
    panel_.reset();  // the clock thread is joined
    EXPECT_GE(runs, 3);
    EXPECT_EQ(offThread, 0);
    EXPECT_EQ(runner.Applied("alice"), 0x1u) << "repeated runs in the minute change nothing";

    clock_.setWall(at(8, 2));
    runner.RunDueSchedules();
    EXPECT_EQ(me.cameras[0].schedule, 0u);
    runner.SetTargets({});
}

}  // namespace
}  // namespace fl
