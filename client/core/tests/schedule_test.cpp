// Scheduled recording: the settings form as the loader reads it (good,
// missing, damaged and hostile values), the minute table of a day, and the
// executor's edges with an injected clock: the logged-in user's slots, the
// background slots of another user with their own connections and
// recorders, overlaps, reloads and midnight.

#include "client/core/client_history_log.h"
#include "client/core/control_socket.h"
#include "client/core/schedule_runner.h"
#include "client/core/tests/net_test_support.h"
#include "platform/clock/clock.h"

#include <gtest/gtest.h>

#include <map>

namespace fl {
namespace {

using namespace fltest;
namespace fs = std::filesystem;

// Monday 2026-12-14 and Tuesday 2026-12-15 (the tests run with TZ=UTC).
std::chrono::system_clock::time_point At(int day, int hour, int minute, int second = 0) {
    return std::chrono::system_clock::from_time_t(
        platform::Clock::fromLocal(2026, 12, day, hour, minute, second));
}
// The bit number is the weekday number the tests pass to Plan, so Monday is day 1 and bit 1, and
// Tuesday is day 2 and bit 2.
constexpr uint32_t kMon = 1u << 1, kTue = 1u << 2;

// Appends a task for the user. The stored count doubles as the next free index, so two calls for
// one user fill indexes 0 and 1, and the count is raised only after the form is written under it.
void AddTask(const std::string& user, const ScheduleTaskForm& f) {
    AddScheduleUser(user);
    const uint32_t n = ReadScheduleTaskCount(user);
    WriteScheduleTaskForm(user, n, f);
    WriteScheduleTaskCount(user, n + 1);
}

// Start and end are seconds since midnight, cameras is a mask of slots and days a mask of
// weekdays. With days left at 0 the task runs on no weekday, which is how a dated task is built
// from this form.
ScheduleTaskForm Weekly(uint32_t start, uint32_t end, uint32_t cameras, uint32_t days) {
    ScheduleTaskForm f;
    f.start = start;
    f.end = end;
    f.cameras = cameras;
    f.days = days;
    return f;
}

// The minutes of row 0 whose word is not 0, as runs [first, last].
std::vector<std::pair<int, int>> Runs(const ScheduleMinuteTable& t, size_t row = 0) {
    std::vector<std::pair<int, int>> runs;
    for (int m = 0; m < kScheduleMinutes; ++m) {
        if (!t[row][size_t(m)]) continue;
        // A minute extends the last run only if it directly follows it. Nonzero words at 480, 481
        // and 483 give {480, 481} and {483, 483}.
        if (!runs.empty() && runs.back().second == m - 1)
            runs.back().second = m;
        else
            runs.push_back({m, m});
    }
    return runs;
}

class ScheduleTest : public NetTest {
protected:
    void SetUp() override {
        NetTest::SetUp();
        platform::setClock(&clock_);
        // Seven o'clock on Monday lies before the 08:00 windows, so a runner test starts with
        // those still ahead of it.
        clock_.setWall(At(14, 7, 0));
    }
    void TearDown() override {
        // The clock is installed as a bare pointer to a member of this fixture, so it has to be
        // taken out before the fixture is destroyed.
        platform::setClock(nullptr);
        NetTest::TearDown();
    }
    // Loads tasks and users afresh from the registry, so it sees whatever AddTask wrote last. The
    // weekday is not worked out from the day here: the caller must pass a matching pair, such as
    // 14 with 1 or 15 with 2.
    ScheduleMinuteTable Plan(int day, int weekday) {
        CScheduleTaskList list;
        LoadScheduleTasks(list);
        auto t = std::make_unique<ScheduleMinuteTable>();
        PlanScheduleDay(list, ReadScheduleUsers(), 2026, 12, day, weekday, *t);
        return *t;
    }
    std::string History() { return readFile(HistoryLogPath()); }
    static size_t Count(const std::string& text, const std::string& what) {
        size_t n = 0;
        // The search resumes one character after each hit, so overlapping matches count too: "aa"
        // is found twice in "aaa".
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }
    platform::FakeClock clock_;
};

// The table pins the rounding of seconds to minutes. The first minute is start / 60, and the last
// is the one holding the final second before the end: 61200 ends with minute 1019, while 61230
// reaches 30 seconds into minute 1020 and takes it as well.
TEST_F(ScheduleTest, MinuteWindowsOfTheDay) {
    struct Case {
        const char* what;
        uint32_t start, end;
        std::vector<std::pair<int, int>> runs;
    } cases[] = {
        {"08:00-17:00", 28800, 61200, {{480, 1019}}},
        {"end 17:00:30 takes minute 17:00", 28800, 61230, {{480, 1020}}},
        {"start after end", 61200, 28800, {}},
        {"start equal to end on a whole minute", 36000, 36000, {}},
        {"start and end inside one minute", 36010, 36030, {{600, 600}}},
        {"the whole day", 0, 86400, {{0, 1439}}},
        {"an end beyond midnight stops at midnight", 82800, 90000, {{1380, 1439}}},
        {"a start beyond midnight never runs", 90000, 93600, {}},
        {"end 0", 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this the next AddTask would append at index 1, and the windows of earlier cases
        // would be added to the row under test.
        platform::Registry::instance().deleteKey(ClientKeyPath(""));
        AddTask("amy", Weekly(c.start, c.end, 0x1, kMon));
        EXPECT_EQ(Runs(Plan(14, 1)), c.runs);
    }
}

TEST_F(ScheduleTest, DaysDatesAndOverlaps) {
    // One hour from 01:00, so minutes 60 to 119, tied to a date and to no weekday. The 13:30 in
    // the date lies outside that window, which shows that only its calendar day matters.
    ScheduleTaskForm dated = Weekly(3600, 7200, 0x4, 0);
    dated.dates = {uint32_t(platform::Clock::fromLocal(2026, 12, 15, 13, 30))};  // a moment of that day
    AddTask("amy", dated);
    AddTask("amy", Weekly(28800, 36000, 0x1, 0));     // weekly without days: never
    AddTask("amy", Weekly(28800, 32400, 0x2, kMon));  // Monday 08-09, slot 1
    AddTask("amy", Weekly(30600, 34200, 0x8, kMon));  // Monday 08:30-09:30 overlaps it
    const auto mon = Plan(14, 1);
    EXPECT_EQ(mon[0][60], 0u) << "a dated task is not run on another day";
    EXPECT_EQ(mon[0][480], 0x2u);
    EXPECT_EQ(mon[0][510], 0x2u | 0x8u) << "overlapping tasks add up";
    // Minute 539 is the last of the 08:00-09:00 task, since 32400 / 60 = 540 is already outside
    // it. From 540 only the second task's bit 0x8 is left, up to 34200 / 60 - 1 = 569.
    EXPECT_EQ(mon[0][539], 0xAu);
    EXPECT_EQ(mon[0][540], 0x8u);
    EXPECT_EQ(mon[0][569], 0x8u);
    EXPECT_EQ(Runs(mon), (std::vector<std::pair<int, int>>{{480, 569}}));
    const auto tue = Plan(15, 2);
    EXPECT_EQ(Runs(tue), (std::vector<std::pair<int, int>>{{60, 119}})) << "only the date, weekdays ignored";
    EXPECT_EQ(tue[0][60], 0x4u);
}

TEST_F(ScheduleTest, SettingsFormAsTheLoaderReadsIt) {
    ScheduleTaskForm f = Weekly(28800, 61200, 0x3, 0x6);
    f.note = "Twenty-five characters!!!";
    AddTask("amy", f);
    ASSERT_EQ(f.note.size(), 25u);
    // The stored form keeps all 25 characters of the note. The cut to 19 shows up only in the task
    // that LoadScheduleTasks builds from it.
    EXPECT_EQ(ReadScheduleTaskForm("amy", 0), f);
    CScheduleTaskList list;
    LoadScheduleTasks(list);
    ASSERT_EQ(list.size(), 1u);
    const CScheduleTask& t = list[0];
    EXPECT_STREQ(t.note, "Twenty-five charact") << "a note keeps its first 19 characters";
    EXPECT_EQ(t.state, kScheduleTaskLoaded);
    EXPECT_EQ(t.user, "amy");
    EXPECT_EQ(t.kind, 2u);
    EXPECT_EQ(t.start, 28800u);
    EXPECT_EQ(t.end, 61200u);
    EXPECT_EQ(t.cameras, 3u);
    EXPECT_EQ(t.weekdays, 6u);
    EXPECT_EQ(t.byDateCount, 0u);

    // Missing values: Task reads 2, numbers 0, the note "".
    WriteRegistryDword("Schedule\\amy", "n", 2);
    // Index 1 was never written. Only the count was raised to 2, so each value of this form comes
    // from its default.
    const ScheduleTaskForm missing = ReadScheduleTaskForm("amy", 1);
    EXPECT_EQ(missing, ScheduleTaskForm());
    EXPECT_EQ(missing.task, 2u);
}

TEST_F(ScheduleTest, DamagedAndHostileSettings) {
    AddTask("amy", Weekly(0, 600, 0x1, kMon));
    // Counts far beyond anything written are capped, values of the wrong type read as missing.
    WriteRegistryDword("Schedule\\amy", "n", 0xFFFFFFFF);
    WriteRegistryDword("Schedule\\amy\\0", "ByDay", 0x7FFFFFFF);
    WriteRegistryString("Schedule\\amy\\0", "Start", "08:00");
    CScheduleTaskList list;
    LoadScheduleTasks(list);
    EXPECT_EQ(list.size(), size_t(kMaxScheduleTasksRead));
    // ByDay acts as the number of dates to read. The huge value is cut to the limit, and the list
    // still gets that many entries although no date was stored.
    EXPECT_EQ(list[0].byDate.size(), size_t(kMaxScheduleDatesRead));
    EXPECT_EQ(list[0].start, 0u);
    EXPECT_NE(History().find("tasks, the first 256 are read"), std::string::npos);

    // Names that would leave the user's key or folder are skipped with a line.
    platform::Registry::instance().deleteKey(ClientKeyPath(""));
    // Only "bob" is usable as a key and folder name. The empty name is not among the log lines
    // checked below, but the list size of 1 shows that it was dropped too.
    for (const char* name : {"..", ".", "a\\b", "a/b", "", "bob"}) AddTask(name, Weekly(0, 600, 0x1, kMon));
    WriteRegistryDword("Schedule", "UserNum", 0xFFFFFFFF);
    LoadScheduleTasks(list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].user, "bob");
    for (const char* name : {"\"..\"", "\".\"", "\"a\\b\"", "\"a/b\""})
        EXPECT_NE(History().find(std::string("Schedule of user ") + name + " skipped"), std::string::npos)
            << name;
    EXPECT_EQ(ReadScheduleUsers().size(), size_t(kMaxScheduleUsersRead));

    // More than 32 schedule users: the 33rd is not planned.
    platform::Registry::instance().deleteKey(ClientKeyPath(""));
    // Users u0 to u32 each get the first ten minutes of Monday. Loading keeps all 33 tasks, and
    // the limit takes effect in PlanScheduleDay, where row 31 belongs to u31, the last user
    // planned.
    for (int u = 0; u < 33; ++u) AddTask("u" + std::to_string(u), Weekly(0, 600, 0x1, kMon));
    LoadScheduleTasks(list);
    EXPECT_EQ(list.size(), 33u);
    auto t = std::make_unique<ScheduleMinuteTable>();
    PlanScheduleDay(list, ReadScheduleUsers(), 2026, 12, 14, 1, *t);
    EXPECT_EQ((*t)[31][0], 1u);
}

// ---- the executor ----

class RecordingView : public IScheduleSlotView {
public:
    // Holds the calls in the order they arrive, so a test can compare both the slots and the
    // sequence of starts and stops.
    std::vector<std::pair<int, bool>> calls;
    bool recordAll = false;
    void ShowScheduledRecording(int slot, bool on) override { calls.push_back({slot, on}); }
    bool RecordAll() const override { return recordAll; }
};

// The recorder is an index into the same user's recorders list, and the camera number counts from
// 0.
CCameraSetup Assign(uint16_t recorder, uint16_t camera) {
    CCameraSetup c;
    c.recorderIndex = recorder;
    c.camera = camera;
    return c;
}

class RunnerTest : public ScheduleTest {
protected:
    void SetUp() override {
        ScheduleTest::SetUp();
        save_ = UseSavePath(dir_);
        CUser me;
        me.name = "root";
        me.cameras.assign(16, CCameraSetup());
        // The user is held twice, as currentUser and as an entry in allUsers. The tests give
        // cameras and recorders to currentUser alone, so its entry in allUsers keeps 16 unassigned
        // slots.
        users_.currentUser = me;
        users_.allUsers.push_back(me);
        // Displays and recorders start with 16 entries each for the logged-in user's panel.
        // Background slots are appended behind them, so the first one has index 16 in both lists.
        displays_.assign(16, DisplaySlot());
        for (int i = 0; i < 16; ++i) recorders_.push_back(std::make_unique<CStorage>());
        // The runner gets pointers to the members of this fixture. The connect callback only notes
        // the recorder index and port, so a start for the logged-in user opens no socket here.
        runner_.SetTargets({&users_, &displays_, &recorders_, &controls_, &ports_,
                            [this](size_t j, uint16_t port) {
                                connects_.push_back({j, port});
                            },
                            &view_});
    }
    void TearDown() override {
        // Drops the runner's pointers while the members they refer to and the fake clock are still
        // in place.
        runner_.SetTargets({});
        ScheduleTest::TearDown();
    }
    // Makes exactly one pass at the given moment. The minutes between two calls are skipped, so an
    // edge is found by comparing what is wanted now with what was running at the last pass.
    void RunAt(int day, int hour, int minute, int second = 0) {
        clock_.setWall(At(day, hour, minute, second));
        runner_.RunDueSchedules();
    }
    // Another user of the client with one recorder and slots assigned {slot, camera}.
    CUser& OtherUser(const std::string& name, uint16_t port,
                     std::initializer_list<std::pair<int, uint16_t>> assigned) {
        CUser u;
        u.name = name;
        u.cameras.assign(16, CCameraSetup());
        u.recorders.push_back(Recorder(port));
        // The user owns a single recorder, so index 0 is right for each assigned slot. Slots not
        // named stay unassigned.
        for (const auto& [slot, camera] : assigned) u.cameras[size_t(slot)] = Assign(0, camera);
        users_.allUsers.push_back(u);
        return users_.allUsers.back();
    }
    // A recorder of the user at the fake recorder's port.
    static CServerManager Recorder(uint16_t port, uint32_t cameraMask = 0) {
        CServerManager r;
        r.name = "kestra";
        r.address = "127.0.0.1";
        r.port = port;
        r.user = "viewer";
        r.SetPassword("pw-1");
        r.cameraMask = cameraMask;
        return r;
    }
    // The fake recorder accepts, answers the log-in and the camera list.
    static void ServeLogIn(FakeRecorder& rec, std::vector<uint8_t>* login = nullptr) {
        // A failed ASSERT leaves only this helper and not the calling test. The steps follow the
        // protocol: accept, read the log-in, reply, then send the camera list, after which the
        // client asks for live video.
        ASSERT_TRUE(rec.Accept());
        const auto p = rec.Next();
        ASSERT_GE(p.size(), 8u);
        ASSERT_EQ(platform::le::get16(p.data() + 6), rproto::CMD_LOGIN);
        if (login) *login = p;
        rec.Send(LoginReplyPacket(0, 0xFFFF, 0xFFFF, 0));
        rec.Send(CameraListPacket({{0, "c1"}, {1, "c2"}, {2, "c3"}, {3, "c4"}}));
    }
    // The cameras of the next live-video request (command 3).
    static std::vector<uint16_t> NextLiveRequest(FakeRecorder& rec) {
        for (;;) {
            const auto p = rec.Next();
            // A packet too short for the 8-byte header ends the wait. The made-up camera 0xEEEE
            // keeps this case apart from a real request for no cameras, which returns an empty
            // list.
            if (p.size() < 8) return {0xEEEE};
            if (platform::le::get16(p.data() + 6) != rproto::CMD_TRANSFER_VIDEO) continue;
            std::vector<uint16_t> cams;
            const uint16_t n = platform::le::get16(p.data() + 8);
            // The count is at offset 8 and the 16-bit camera numbers follow from offset 10, so a
            // request for cameras 0 and 3 has count 2, with the numbers at offsets 10 and 12.
            for (uint16_t k = 0; k < n; ++k) cams.push_back(platform::le::get16(p.data() + 10 + 2 * k));
            return cams;
        }
    }

    std::string save_;
    CUserStore users_;
    std::vector<DisplaySlot> displays_;
    std::vector<std::unique_ptr<CStorage>> recorders_;
    std::vector<std::unique_ptr<CControlSocket>> controls_;
    PortRange ports_{20000, 60000};
    std::vector<std::pair<size_t, uint16_t>> connects_;
    RecordingView view_;
    CScheduleRunner runner_;
};

TEST_F(RunnerTest, LoggedInUsersSlotsStartAndStopOnTheMinute) {
    CUser& me = users_.currentUser;
    // The stored mask asks for camera 0 while slot 0 is assigned camera 2. If the schedule wrote
    // its camera into this mask, the check further down would find 0x5 instead of 0x1.
    me.recorders.push_back(Recorder(9, 0x1));
    me.cameras[0] = Assign(0, 2);  // slot 1 stays unassigned
    AddTask("root", Weekly(8 * 3600, 8 * 3600 + 120, 0x3, kMon));
    runner_.LoadSchedules();
    RunAt(14, 7, 59, 30);
    EXPECT_EQ(me.cameras[0].schedule, 0u);
    RunAt(14, 8, 0, 0);
    EXPECT_EQ(me.cameras[0].schedule, 1u);
    EXPECT_EQ(me.cameras[1].schedule, 0u) << "a slot without a camera never starts";
    EXPECT_EQ(view_.calls, (std::vector<std::pair<int, bool>>{{0, true}}));
    // The recorder is not connected: it is connected from the port range.
    ASSERT_EQ(connects_.size(), 1u);
    EXPECT_EQ(connects_[0].first, 0u);
    EXPECT_GE(connects_[0].second, 20000);
    EXPECT_LE(connects_[0].second, 60000);
    RunAt(14, 8, 0, 0);  // the second run of the same minute changes nothing
    RunAt(14, 8, 1, 0);
    EXPECT_EQ(view_.calls.size(), 1u);
    // The window of 120 seconds covers minutes 480 and 481, so 08:02 is the first pass at which
    // slot 0 is no longer wanted.
    RunAt(14, 8, 2, 0);
    EXPECT_EQ(me.cameras[0].schedule, 0u);
    EXPECT_EQ(view_.calls, (std::vector<std::pair<int, bool>>{{0, true}, {0, false}}));
    EXPECT_EQ(Count(History(), "root's schedule is starting."), 1u);
    EXPECT_EQ(Count(History(), "root's schedule has been carried out."), 1u);
    EXPECT_EQ(me.recorders[0].cameraMask, 0x1u) << "the stored camera request is not changed";

    // A stop edge while record-all is on keeps the record pictures.
    view_.calls.clear();
    view_.recordAll = true;
    // The 21st is the next Monday. The weekly task starts again without another LoadSchedules, and
    // at 08:02 the view gets no stop call because record-all is on.
    RunAt(21, 8, 0, 0);
    RunAt(21, 8, 2, 0);
    EXPECT_EQ(view_.calls, (std::vector<std::pair<int, bool>>{{0, true}}));
}

TEST_F(RunnerTest, ConnectedRecorderIsAskedForTheScheduledCameraAtTheStartEdge) {
    FakeRecorder rec;
    ASSERT_TRUE(rec.ok());
    CUser& me = users_.currentUser;
    me.recorders.push_back(Recorder(rec.port(), 0x1));
    me.cameras[0] = Assign(0, 0);
    me.cameras[0].display = 1;
    me.cameras[3] = Assign(0, 3);
    controls_.push_back(std::make_unique<CControlSocket>());
    CControlSocket& c = *controls_[0];
    // Set before the log-in because the first live request, sent once the camera list has arrived,
    // is expected to ask for just this camera.
    c.requestedCameraMask = 0x1;
    ASSERT_EQ(c.Create(0), 0);
    ASSERT_TRUE(c.Connect("127.0.0.1", rec.port()));
    c.SendLogin("viewer", "pw-1");
    ServeLogIn(rec);
    EXPECT_EQ(NextLiveRequest(rec), (std::vector<uint16_t>{0}));

    // Bit 3 selects slot 3, which is assigned camera 3. The socket in controls_[0] belongs to
    // recorders[0] and is already connected, so the start must change its request and not call the
    // connect callback.
    AddTask("root", Weekly(8 * 3600, 9 * 3600, 0x8, kMon));
    runner_.LoadSchedules();
    RunAt(14, 8, 0);
    EXPECT_TRUE(connects_.empty());
    EXPECT_EQ(NextLiveRequest(rec), (std::vector<uint16_t>{0, 3})) << "asked at once, not at the next log-in";
    RunAt(14, 9, 0);
    EXPECT_EQ(NextLiveRequest(rec), (std::vector<uint16_t>{0}));
}

TEST_F(RunnerTest, AnotherUsersScheduleRecordsInTheBackground) {
    FakeRecorder rec;
    ASSERT_TRUE(rec.ok());
    // Slot and camera numbers differ on purpose: slot 2 has camera 1 and slot 5 has camera 3. Task
    // masks, rows, channels and folders go by slot, while requests to the recorder go by camera.
    OtherUser("bob", rec.port(), {{2, 1}, {5, 3}});
    AddTask("bob", Weekly(8 * 3600, 10 * 3600, 1u << 2, kMon));
    AddTask("bob", Weekly(9 * 3600, 11 * 3600, 1u << 5, kMon));
    runner_.LoadSchedules();

    RunAt(14, 8, 0);
    ASSERT_EQ(displays_.size(), 17u);
    ASSERT_EQ(recorders_.size(), 17u);
    EXPECT_EQ(displays_[16].user, "bob");
    EXPECT_EQ(displays_[16].row, 2);
    EXPECT_EQ(displays_[16].camera, 1);
    EXPECT_EQ(displays_[16].senderAddress, "127.0.0.1");
    // Channel and folder number count slots from 1, so slot 2 becomes channel 3 and folder
    // Camera3.
    EXPECT_EQ(recorders_[16]->Channel(), 3);
    EXPECT_TRUE(fs::is_directory(fs::path(save_) / "bob" / "Camera3"));
    EXPECT_TRUE(view_.calls.empty()) << "the panel shows the logged-in user only";
    std::vector<uint8_t> login;
    ServeLogIn(rec, &login);
    const std::string body(login.begin() + 8, login.end());
    // The length 12 is given because the text contains zero bytes: 6 characters and a zero, then 4
    // characters and a zero. Without it the string would end after "viewer".
    EXPECT_EQ(body, std::string("viewer\0pw-1\0", 12));
    EXPECT_EQ(NextLiveRequest(rec), (std::vector<uint16_t>{1}));
    // Paced by interval requests of its own.
    EXPECT_TRUE(PumpUntil([&] {
        const auto p = rec.Next();
        return p.size() >= 8 && platform::le::get16(p.data() + 6) == rproto::CMD_SET_INTERVAL;
    }));

    // The second window starts while the first runs: the connected recorder
    // is asked for both cameras at once.
    RunAt(14, 9, 0);
    ASSERT_EQ(displays_.size(), 18u);
    EXPECT_EQ(displays_[17].row, 5);
    EXPECT_EQ(NextLiveRequest(rec), (std::vector<uint16_t>{1, 3}));
    const auto* bg = runner_.BackgroundControls("bob");
    ASSERT_TRUE(bg && bg->size() == 1u);
    // Bits 1 and 3 stand for cameras 1 and 3, not for slots 2 and 5, which would give 0x24.
    EXPECT_EQ((*bg)[0]->requestedCameraMask, 0xAu);

    RunAt(14, 10, 0);
    // Slot 2 is removed from the front of the background part, so the entry for slot 5 moves from
    // index 17 to 16. Code that keeps such an index across a pass would point at the wrong slot.
    ASSERT_EQ(displays_.size(), 17u);
    EXPECT_EQ(displays_[16].row, 5);
    EXPECT_EQ(recorders_[16]->Channel(), 6) << "slots and recorders close up together";
    EXPECT_EQ(NextLiveRequest(rec), (std::vector<uint16_t>{3}));
    RunAt(14, 11, 0);
    EXPECT_EQ(displays_.size(), 16u);
    EXPECT_EQ(recorders_.size(), 16u);
    // When the last window ends, a request with count 0 is still sent, which stops the video
    // without closing the connection.
    EXPECT_EQ(NextLiveRequest(rec), (std::vector<uint16_t>{}));
    EXPECT_EQ(Count(History(), "bob's schedule is starting."), 2u);
    EXPECT_EQ(Count(History(), "bob's schedule has been carried out."), 2u);
    EXPECT_FALSE(rec.WaitClosed(300)) << "the connection stays open";
}

TEST_F(RunnerTest, OverlapsReloadsAndUnknownUsers) {
    CUser& me = users_.currentUser;
    me.cameras[0] = Assign(0, 0);
    me.recorders.push_back(Recorder(9));
    AddTask("root", Weekly(8 * 3600, 9 * 3600, 0x1, kMon));
    AddTask("root", Weekly(8 * 3600 + 1800, 10 * 3600, 0x1, kMon));
    // This name has a schedule but no entry in users_, so the runner has no slots for it and must
    // write no start or stop line.
    AddTask("nobody", Weekly(8 * 3600, 9 * 3600, 0x1, kMon));
    runner_.LoadSchedules();
    RunAt(14, 8, 0);
    RunAt(14, 8, 30);
    // The reload must not forget that slot 0 is running. Otherwise the pass at 09:00 would find
    // the slot wanted but not started and report a second start.
    runner_.LoadSchedules();  // a save while the window runs
    RunAt(14, 9, 0);
    RunAt(14, 9, 59);
    EXPECT_EQ(me.cameras[0].schedule, 1u);
    RunAt(14, 10, 0);
    EXPECT_EQ(me.cameras[0].schedule, 0u);
    EXPECT_EQ(view_.calls, (std::vector<std::pair<int, bool>>{{0, true}, {0, false}}))
        << "started once at the earlier start, stopped once at the later end";
    EXPECT_EQ(History().find("nobody's schedule"), std::string::npos);
    EXPECT_EQ(displays_.size(), 16u);
}

TEST_F(RunnerTest, MidnightStopsWhatIsNoLongerWantedAndKeepsTheRest) {
    CUser& me = users_.currentUser;
    me.recorders.push_back(Recorder(9));
    me.cameras[0] = Assign(0, 0);
    me.cameras[1] = Assign(0, 1);
    // At midnight the wanted slots change from 0x3 in Monday's plan to 0x1 in Tuesday's. Only the
    // difference is acted on, so slot 1 stops and slot 0 gets neither a stop nor a new start.
    AddTask("root", Weekly(23 * 3600, 86400, 0x3, kMon));
    AddTask("root", Weekly(0, 3600, 0x1, kTue));
    OtherUser("bob", 9, {{4, 2}});
    AddTask("bob", Weekly(23 * 3600, 86400, 1u << 4, kMon));
    runner_.LoadSchedules();
    RunAt(14, 23, 0);
    EXPECT_EQ(displays_.size(), 17u);
    view_.calls.clear();
    RunAt(15, 0, 0);
    EXPECT_EQ(me.cameras[0].schedule, 1u);
    EXPECT_EQ(me.cameras[1].schedule, 0u);
    EXPECT_EQ(view_.calls, (std::vector<std::pair<int, bool>>{{1, false}})) << "slot 0 keeps running";
    EXPECT_EQ(displays_.size(), 16u) << "the background slot no longer wanted is stopped";
    EXPECT_EQ(runner_.Applied("root"), 0x1u);
    EXPECT_EQ(runner_.Applied("bob"), 0u);
}

TEST_F(RunnerTest, UnsafeUserNamesNeverRecord) {
    // The user exists and has a camera in the scheduled slot, so nothing but the name can keep the
    // recording from starting.
    OtherUser("..", 9, {{0, 0}});
    AddTask("..", Weekly(8 * 3600, 9 * 3600, 0x1, kMon));
    runner_.LoadSchedules();
    RunAt(14, 8, 0);
    EXPECT_EQ(displays_.size(), 16u);
    EXPECT_NE(History().find("Schedule of user \"..\" skipped"), std::string::npos);
    EXPECT_EQ(History().find("..'s schedule"), std::string::npos);
}

}  // namespace
}  // namespace fl
