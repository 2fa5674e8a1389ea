// Scheduled recording end to end: the staged Kestra runs as its own process
// on 127.0.0.1; this process is the client's side (users.dat written by
// flusers with two users, the logged-in user's control connection and
// live-video socket, the schedule executor) on an injected clock. A weekly
// task 08:00-08:02 of the logged-in user records its slot from the 08:00:00
// run to the 08:02:00 run; one of another user records in the background
// into "<save path>/USER/<name>/" over a connection of its own.

#include "client/core/client_history_log.h"
#include "client/core/control_socket.h"
#include "client/core/schedule_runner.h"
#include "client/core/tests/recorder_process.h"
#include "client/core/tests/users_file_tool.h"
#include "client/core/user_store.h"
#include "client/core/video_datagram_socket.h"
#include "platform/clock/clock.h"

#include <gtest/gtest.h>

namespace fl {
namespace {

using namespace fltest;
namespace fs = std::filesystem;
constexpr int kPatienceMs = kRecorderPatienceMs;

// Counts the frames the live view would show, per slot.
class CountingView : public ILiveFrameSink {
public:
    void ShowShortFrame(int slot, std::span<const uint8_t>) override { ++shown[slot]; }
    void ShowFullFrame(int slot, std::span<const uint8_t>, uint32_t) override { ++shown[slot]; }
    std::map<int, int> shown;
};

class ScheduleRun : public RecorderRun {
protected:
    void TearDown() override {
        platform::setClock(nullptr);
        RecorderRun::TearDown();
    }
    void Flusers(const std::vector<std::string>& args, const std::string& passwords) {
        ASSERT_EQ(WriteUsersFile(FL_TEST_FLUSERS, dir_, args, passwords), 0);
    }
    static void Task(const std::string& user, uint32_t cameras) {
        AddScheduleUser(user);
        ScheduleTaskForm f;
        f.start = 8 * 3600;
        f.end = 8 * 3600 + 120;
        f.cameras = cameras;
        f.days = 0x7F;
        WriteScheduleTaskForm(user, 0, f);
        WriteScheduleTaskCount(user, 1);
    }
    void RunAt(int hour, int minute) {
        const platform::SystemTime today = platform::Clock().localNow();
        clock_.setWall(std::chrono::system_clock::from_time_t(
            platform::Clock::fromLocal(today.year, today.month, today.day, hour, minute, 0)));
        runner_.RunDueSchedules();
    }
    // Frames on disk of a channel recorder (its buffered frames written first).
    size_t Recorded(CStorage* recorder, const fs::path& folder) {
        if (recorder) recorder->Flush(true);
        return ReadFrames(folder).size();
    }

    platform::FakeClock clock_;
    CScheduleRunner runner_;
};

TEST_F(ScheduleRun, WeeklyWindowRecordsFromItsStartToItsEndForTwoUsers) {
    const RunPorts ports;
    ASSERT_TRUE(ports.Ok());
    const uint16_t port = ports.control, recorderUdp = ports.recorderUdp;
    const uint16_t clientUdp = ports.clientUdp;

    // The recorder: simulated device, monitoring and its remote view on.
    const fs::path recorderSave = UseRecorderSave(dir_, ports, 0x3);
    StartRecorder(recorderUdp);

    // The client's users: root (logged in) and bob, both with two camera
    // setups on the recorder (slot i = camera i).
    const std::string recorder = "Kestra,127.0.0.1," + std::to_string(port) + ",admin";
    Flusers({"--recorder", recorder, "--cameras", "2"}, "root-pw\nremote-pw\n");
    Flusers({"--user", "bob", "--recorder", recorder, "--cameras", "2", "--add"}, "bob-pw\nremote-pw\n");
    CUserStore users((dir_ / "users.dat").string());
    users.currentUser.name = "root";
    users.currentUser.password = "root-pw";
    ASSERT_TRUE(users.LogInUser());
    ASSERT_EQ(users.allUsers.size(), 2u);
    CUser& root = users.currentUser;
    root.recorders[0].cameraMask = 0x1;  // root watches camera 0 only
    root.cameras[1].display = 0;

    const std::string save = UseSavePath(dir_);
    WriteRegistryDword("network", "UDP_Port", clientUdp);
    std::vector<DisplaySlot> displays(16);
    displays[0].camera = 0;
    displays[0].senderAddress = "127.0.0.1";
    displays[0].user = "root";
    std::vector<std::unique_ptr<CStorage>> recorders;
    for (int i = 0; i < 16; ++i) recorders.push_back(std::make_unique<CStorage>());
    ASSERT_TRUE(InitChannelRecorders(recorders, "root"));
    std::atomic<bool> saving{false};
    CountingView view;
    CVideoDatagramSocket live({&displays, &root.cameras, &recorders, &saving, &view});
    ASSERT_TRUE(live.Create(clientUdp));
    panel.recordSwitch = false;  // only the schedule records

    ASSERT_TRUE(PumpUntil([&] { return Listening(port); }, kPatienceMs)) << History();
    std::vector<std::unique_ptr<CControlSocket>> controls;
    controls.push_back(std::make_unique<CControlSocket>());
    CControlSocket& control = *controls[0];
    control.requestedCameraMask = root.recorders[0].cameraMask;
    ASSERT_EQ(control.Create(0), 0);
    ASSERT_TRUE(control.Connect("127.0.0.1", port));
    control.SendLogin(root.recorders[0].user, root.recorders[0].password);
    // The panel's probes pace the logged-in user's live video.
    auto pump = [&](int ms) {
        control.SendProbe(0);
        Pump(ms);
    };
    ASSERT_TRUE(PumpUntil(
        [&] {
            pump(20);
            return view.shown[0] >= 5;
        },
        kPatienceMs))
        << History();

    // The executor on the injected clock; the tasks say 08:00-08:02.
    Task("root", 0x1);
    Task("bob", 0x2);
    platform::setClock(&clock_);
    PortRange localPorts{20000, 60000};
    runner_.SetTargets({&users, &displays, &recorders, &controls, &localPorts, {}, nullptr});
    const fs::path rootFolder = fs::path(save) / "root" / "Camera1";
    const fs::path bobFolder = fs::path(save) / "bob" / "Camera2";
    RunAt(7, 59);
    runner_.LoadSchedules();
    const int before = view.shown[0];
    ASSERT_TRUE(PumpUntil(
        [&] {
            pump(20);
            return view.shown[0] >= before + 5;
        },
        kPatienceMs));
    EXPECT_EQ(Recorded(recorders[0].get(), rootFolder), 0u) << "nothing recorded before 08:00";
    EXPECT_EQ(displays.size(), 16u);

    RunAt(8, 0);
    EXPECT_EQ(root.cameras[0].schedule, 1u);
    ASSERT_EQ(displays.size(), 17u);
    EXPECT_EQ(displays[16].user, "bob");
    EXPECT_EQ(displays[16].camera, 1);
    EXPECT_TRUE(PumpUntil(
        [&] {
            pump(50);
            return Recorded(recorders[0].get(), rootFolder) >= 5 &&
                   Recorded(recorders[16].get(), bobFolder) >= 5;
        },
        kPatienceMs))
        << "root " << Recorded(recorders[0].get(), rootFolder) << ", bob "
        << Recorded(recorders[16].get(), bobFolder) << "\n"
        << History();
    RunAt(8, 1);
    EXPECT_EQ(displays.size(), 17u);

    RunAt(8, 2);
    EXPECT_EQ(root.cameras[0].schedule, 0u);
    EXPECT_EQ(displays.size(), 16u);
    EXPECT_EQ(recorders.size(), 16u);
    const size_t rootFrames = Recorded(recorders[0].get(), rootFolder);
    const size_t bobFrames = Recorded(nullptr, bobFolder);
    const int shown = view.shown[0];
    ASSERT_TRUE(PumpUntil(
        [&] {
            pump(20);
            return view.shown[0] >= shown + 10;
        },
        kPatienceMs));
    EXPECT_EQ(Recorded(recorders[0].get(), rootFolder), rootFrames) << "nothing recorded after 08:02";
    EXPECT_EQ(Recorded(nullptr, bobFolder), bobFrames);
    EXPECT_GE(bobFrames, 5u);

    const std::string log = ProgramFolderTest::readFile(HistoryLogPath());
    for (const char* line : {"root's schedule is starting.", "root's schedule has been carried out.",
                             "bob's schedule is starting.", "bob's schedule has been carried out."})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    runner_.SetTargets({});
}

}  // namespace
}  // namespace fl
