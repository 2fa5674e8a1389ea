// The live-video receiver: slot matching, the newer-only rule, when frames
// are recorded and shown, damaged datagrams, and what the hour files hold.

#include "client/core/tests/net_test_support.h"
#include "client/core/video_datagram_socket.h"
#include "platform/bytes/fourcc.h"

#include <gtest/gtest.h>

namespace fl {
namespace {

using namespace fltest;
namespace fs = std::filesystem;

constexpr uint32_t kMP42 = platform::MakeFourCC("MP42");
constexpr uint32_t kMJPG = platform::MakeFourCC("MJPG");

// One call to the view. Only the size is kept, because the span passed in does not own its bytes
// and may not be used after the call.
struct Shown {
    int slot;
    bool full;
    size_t bytes;
};

class RecordingView : public ILiveFrameSink {
public:
    void ShowShortFrame(int slot, std::span<const uint8_t> d) override {
        calls.push_back({slot, false, d.size()});
    }
    void ShowFullFrame(int slot, std::span<const uint8_t> d, uint32_t) override {
        calls.push_back({slot, true, d.size()});
    }
    std::vector<Shown> calls;
};

// The date, hour and minute are fixed at 10:20, so frames differ only in seconds and milliseconds,
// and a larger pair is a newer frame.
platform::SystemTime At(int second, int ms = 0) {
    return {2024, 5, 1, 6, 10, 20, uint16_t(second), uint16_t(ms)};
}

// The bytes step by 7 from the seed and wrap at 256: seed 1 gives 1, 8, 15. Another seed changes
// the bytes at each index, so two payloads cannot be mistaken for each other.
std::vector<uint8_t> Payload(size_t n, uint8_t seed) {
    std::vector<uint8_t> p(n);
    for (size_t i = 0; i < n; ++i) p[i] = uint8_t(seed + i * 7);
    return p;
}

// The header's length is taken from the data, so the datagram agrees with itself; tests that need
// a wrong length damage it afterwards. The length is 16 bits wide, so data must stay below 65536
// bytes.
std::vector<uint8_t> Full(uint16_t camera, platform::SystemTime t, uint32_t fourcc, std::vector<uint8_t> data,
                          uint32_t key = 1) {
    std::vector<uint8_t> d(rproto::kVideoHeaderBytes);
    rproto::EncodeVideoHeader(d.data(), {camera, 352, 240, uint16_t(data.size()), fourcc, key, t});
    d.insert(d.end(), data.begin(), data.end());
    return d;
}

// The short header has no FourCC and no key flag. The receiver has to supply both, which EdgeTable
// checks as 201 and a key frame.
std::vector<uint8_t> Short(uint16_t camera, platform::SystemTime t, std::vector<uint8_t> data) {
    std::vector<uint8_t> d(rproto::kShortVideoHeaderBytes);
    rproto::EncodeShortVideoHeader(d.data(), {camera, 320, 240, t, uint16_t(data.size())});
    d.insert(d.end(), data.begin(), data.end());
    return d;
}

class DatagramTest : public NetTest {
protected:
    void SetUp() override {
        NetTest::SetUp();
        userBase = UseSavePath(dir_);
        // There are 17 slots but only 16 setups: slot 16 has no display, record or schedule flags
        // of its own.
        displays.assign(17, DisplaySlot());
        setups.assign(16, CCameraSetup());
        // Recorders are appended, not replaced, so a test that calls SetUp again must clear the
        // vector first.
        for (int i = 0; i < 17; ++i) recorders.push_back(std::make_unique<CStorage>());
        ASSERT_TRUE(InitChannelRecorders(recorders, "alice"));
        // Slot 16 gets its recorder separately and under another user's folder, so its frames do
        // not mix with those of the first 16.
        recorders[16]->Init(17, 0, userBase + "bob", true);
        // The socket is handed pointers to the fixture's members, so a test can change slots,
        // flags or the saving switch between datagrams.
        sock.SetTargets({&displays, &setups, &recorders, &saving, &view});
    }
    // Slot s shows camera c of 10.0.0.5 with the given flags.
    void Assign(size_t s, uint16_t camera, uint32_t display, uint32_t record, uint32_t schedule = 0) {
        displays[s].senderAddress = "10.0.0.5";
        displays[s].camera = camera;
        // Slot 16 has no setup entry, so the flags are dropped for it; the check keeps the index
        // in range.
        if (s < setups.size()) setups[s] = {"", 0, camera, display, record, schedule, 0, {}};
    }
    std::vector<StoredFrame> Stored(size_t s) {
        // The recorder is closed before its folder is read, so this belongs after the last
        // datagram of a test.
        recorders[s]->Close();
        return ReadFrames(fs::path(recorders[s]->ChannelFolder()));
    }

    std::string userBase;
    std::vector<DisplaySlot> displays;
    std::vector<CCameraSetup> setups;
    std::vector<std::unique_ptr<CStorage>> recorders;
    std::atomic<bool> saving{false};
    RecordingView view;
    // Declared last and so destroyed first, while the members it points to still exist.
    CVideoDatagramSocket sock;
};

TEST_F(DatagramTest, RecorderFiveWritesIntoCamera6OfTheUserFolder) {
    // Folder numbers count from 1 and recorder indexes from 0, so index 5 writes to Camera6. The
    // folder is there before any frame arrives.
    EXPECT_EQ(recorders[5]->ChannelFolder(), userBase + "alice/Camera6/");
    EXPECT_TRUE(fs::is_directory(userBase + "alice/Camera6"));
}

TEST_F(DatagramTest, EdgeTable) {
    struct Step {
        std::vector<uint8_t> datagram;
        std::string from = "10.0.0.5";
    };
    // The format fields are compared only when something was stored, so cases that expect no
    // recording leave them at their defaults.
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::vector<Step> steps;
        size_t recordedInSlot0;
        size_t shown;
        uint16_t bpp = 0;  // of the recorded frame when one is
        uint32_t fourcc = 0;
        bool key = true;
    };
    // The two payloads differ in size and content, so comparing the stored frame with the first
    // one shows which of two datagrams was kept.
    const auto a = Payload(100, 1);
    const auto b = Payload(80, 2);
    const std::vector<Case> cases = {
        {"recorded and shown", [&] { Assign(0, 3, 1, 1); }, {{Full(3, At(1), kMP42, a)}}, 1, 1, 16, kMP42},
        {"same capture time twice",
         [&] { Assign(0, 3, 1, 1); },
         {{Full(3, At(1), kMP42, a)}, {Full(3, At(1), kMP42, b)}},
         1,
         1,
         16,
         kMP42},
        {"an earlier time after a later",
         [&] { Assign(0, 3, 1, 1); },
         {{Full(3, At(1), kMP42, a)}, {Full(3, At(0, 999), kMP42, b)}},
         1,
         1,
         16,
         kMP42},
        {"record switch off with schedule flag",
         [&] {
             // With the panel's switch off, the slot's schedule flag alone is enough to record.
             // The next case clears it and the frame is only shown.
             Assign(0, 3, 1, 1, 1);
             panel.recordSwitch = false;
         },
         {{Full(3, At(1), kMP42, a)}},
         1,
         1,
         16,
         kMP42},
        {"record switch off, no schedule",
         [&] {
             Assign(0, 3, 1, 1);
             panel.recordSwitch = false;
         },
         {{Full(3, At(1), kMP42, a)}},
         0,
         1},
        {"download running",
         [&] {
             Assign(0, 3, 1, 1, 1);
             // A running download stops recording even with the schedule flag set, but the frame
             // is still shown.
             saving = true;
         },
         {{Full(3, At(1), kMP42, a)}},
         0,
         1},
        {"mode 3 keeps the slot's time",
         [&] {
             Assign(0, 3, 1, 1);
             // In this mode nothing is shown and the slot's time is not advanced, so the second
             // datagram with the same capture time is not rejected as old and both are recorded.
             panel.displayMode = kDisplayModeLocalPlayback;
         },
         {{Full(3, At(1), kMP42, a)}, {Full(3, At(1), kMP42, a)}},
         2,
         0,
         16,
         kMP42},
        {"MJPG at 16 bpp", [&] { Assign(0, 3, 1, 1); }, {{Full(3, At(1), kMJPG, a)}}, 1, 1, 16, kMJPG},
        {"201 at 24 bpp", [&] { Assign(0, 3, 1, 1); }, {{Full(3, At(1), 201, a)}}, 1, 1, 24, 201},
        {"other FourCC at 24 bpp",
         [&] { Assign(0, 3, 1, 1); },
         {{Full(3, At(1), platform::MakeFourCC("H264"), a)}},
         1,
         1,
         24,
         platform::MakeFourCC("H264")},
        {"short form is a key frame 201", [&] { Assign(0, 3, 1, 1); }, {{Short(3, At(1), a)}}, 1, 1, 24, 201},
        {"other camera", [&] { Assign(0, 3, 1, 1); }, {{Full(4, At(1), kMP42, a)}}, 0, 0},
        {"address in other letter case",
         [&] {
             Assign(0, 3, 1, 1);
             // The sender is compared letter for letter, so "host-a" does not match this slot.
             displays[0].senderAddress = "Host-A";
         },
         {{Full(3, At(1), kMP42, a), "host-a"}},
         0,
         0},
        {"panel not running",
         [&] {
             Assign(0, 3, 1, 1);
             panel.running = false;
         },
         {{Full(3, At(1), kMP42, a)}},
         0,
         0},
        {"month 13",
         [&] { Assign(0, 3, 1, 1); },
         {{Full(3, platform::SystemTime{2024, 13, 1, 6, 10, 20, 1, 0}, kMP42, a)}},
         0,
         0},
        {"hour 25",
         [&] { Assign(0, 3, 1, 1); },
         {{Full(3, platform::SystemTime{2024, 5, 1, 6, 25, 20, 1, 0}, kMP42, a)}},
         0,
         0},
        {"data length beyond the bytes",
         [&] { Assign(0, 3, 1, 1); },
         {{[&] {
             auto d = Full(3, At(1), kMP42, a);
             // The header still announces 100 data bytes while 99 are present, so the datagram is
             // dropped whole.
             d.pop_back();
             return d;
         }()}},
         0,
         0},
        {"header cut",
         [&] { Assign(0, 3, 1, 1); },
         {{[&] {
             auto d = Full(3, At(1), kMP42, a);
             d.resize(40);
             return d;
         }()}},
         0,
         0},
        {"short header cut", [&] { Assign(0, 3, 1, 1); }, {{std::vector<uint8_t>(10, 0)}}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The framework sets the fixture up once per test, so each case tears it down and builds
        // it again by hand. The calls stay paired: this one matches the framework's first SetUp,
        // and the framework's own TearDown matches the last one below.
        TearDown();
        recorders.clear();
        panel = FakePanel();
        saving = false;
        view.calls.clear();
        SetUp();
        // This has to follow SetUp, which would otherwise overwrite the slots and flags the case
        // has just arranged.
        c.arrange();
        for (const Step& s : c.steps) sock.HandleDatagram(s.datagram, s.from);
        const auto stored = Stored(0);
        EXPECT_EQ(stored.size(), c.recordedInSlot0);
        EXPECT_EQ(view.calls.size(), c.shown);
        if (!stored.empty()) {
            EXPECT_EQ(stored[0].bpp, c.bpp);
            EXPECT_EQ(stored[0].fourcc, c.fourcc);
            EXPECT_EQ(stored[0].key, c.key);
            EXPECT_EQ(stored[0].bytes, a);
            // The stamp covers the place within the hour: minute 20, second 1, millisecond 0, as
            // in At(1). The first frame of each recorded case has that time.
            EXPECT_EQ(stored[0].stamp, MakeHourStamp(20, 1, 0));
        }
    }
}

TEST_F(DatagramTest, EveryCutOfADatagramIsDroppedWhole) {
    Assign(0, 3, 1, 1);
    for (const auto& whole : {Full(3, At(1), kMP42, Payload(30, 1)), Short(3, At(1), Payload(30, 1))}) {
        for (size_t cut = 0; cut < whole.size(); ++cut) {
            sock.HandleDatagram(std::span(whole).first(cut), "10.0.0.5");
            EXPECT_TRUE(view.calls.empty()) << cut;
            // A dropped datagram must also leave the slot's time alone; otherwise the whole one
            // sent below, with the same capture time, would count as old.
            EXPECT_EQ(displays[0].lastFrame, kSlotStartTime) << cut;
        }
        sock.HandleDatagram(whole, "10.0.0.5");
        ASSERT_EQ(view.calls.size(), 1u);
        // The view receives the datagram with its header, not just the image data.
        EXPECT_EQ(view.calls[0].bytes, whole.size());
        view.calls.clear();
        // The short datagram has the same capture time as the full one, so the slot is set back
        // for it to count as newer.
        displays[0].lastFrame = kSlotStartTime;
    }
    // Cuts from 0 to size - 1 are as many as the datagram has bytes, and each adds one drop; the
    // two whole datagrams add none.
    EXPECT_EQ(sock.Dropped(),
              Full(3, At(1), kMP42, Payload(30, 1)).size() + Short(3, At(1), Payload(30, 1)).size());
}

TEST_F(DatagramTest, ModeThreeLeavesTheTimeSoTheNextIsStillTaken) {
    Assign(0, 3, 1, 1);
    panel.displayMode = kDisplayModeLocalPlayback;
    sock.HandleDatagram(Full(3, At(1), kMP42, Payload(10, 1)), "10.0.0.5");
    // The time stays at its start value although the frame matched the slot, so the repeat below
    // is not turned away as old.
    EXPECT_EQ(displays[0].lastFrame, kSlotStartTime);
    sock.HandleDatagram(Full(3, At(1), kMP42, Payload(10, 1)), "10.0.0.5");
    EXPECT_TRUE(view.calls.empty());
    // A hidden slot (display flag clear) takes the time.
    setups[0].display = 0;
    sock.HandleDatagram(Full(3, At(2), kMP42, Payload(10, 1)), "10.0.0.5");
    EXPECT_EQ(displays[0].lastFrame, At(2));
}

TEST_F(DatagramTest, ScheduleOnlySlotsRecordWithoutFlagsButNotDuringADownload) {
    // Slot 0 shows the same camera with its record flag clear, which sets it against slot 16,
    // which records without any flags.
    Assign(0, 3, 1, 0);
    displays[16].senderAddress = "10.0.0.5";
    displays[16].camera = 3;
    saving = true;
    sock.HandleDatagram(Full(3, At(1), kMP42, Payload(10, 1)), "10.0.0.5");
    // During a download slot 16 skips the frame without taking its time.
    EXPECT_EQ(displays[16].lastFrame, kSlotStartTime);
    saving = false;
    sock.HandleDatagram(Full(3, At(2), kMP42, Payload(10, 2)), "10.0.0.5");
    EXPECT_EQ(displays[16].lastFrame, At(2));
    const auto stored = Stored(16);
    ASSERT_EQ(stored.size(), 1u);
    // The seed tells the two frames apart: the stored one is from after the download, not the one
    // skipped during it.
    EXPECT_EQ(stored[0].bytes, Payload(10, 2));
    EXPECT_TRUE(Stored(0).empty());  // record flag clear
}

TEST_F(DatagramTest, FramesOverTheSocketAreRecordedAsSentAcrossAnHour) {
    Assign(0, 3, 1, 1);
    Assign(1, 3, 0, 1);  // the same camera in a second slot, not displayed
    // The datagrams now arrive over loopback, so the slots must carry the address the socket will
    // report as their sender.
    displays[0].senderAddress = displays[1].senderAddress = "127.0.0.1";
    // Port 0 lets the system choose a free port; the sender below asks the socket which one it
    // got.
    ASSERT_TRUE(sock.Create(0));
    const int out = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(sock.Port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<std::vector<uint8_t>> sent;
    for (int i = 0; i < 12; ++i) {
        // Frames 0 to 5 fall at 10:59:50 to 10:59:55 and frames 6 to 11 at 11:59:50 to 11:59:55.
        // Each is later than the one before, so the newer-only rule rejects none.
        platform::SystemTime t{
            2024, 5, 1, 6, uint16_t(10 + i / 6), 59, uint16_t(50 + i % 6), uint16_t(i * 10)};
        const auto data = Payload(1000 + size_t(i) * 300, uint8_t(i));
        sent.push_back(data);
        // Frames 0, 3, 6 and 9 are key frames. Frame 6 is the first of the second hour, so the new
        // file can begin with it.
        const auto d = Full(3, t, kMP42, data, i % 3 == 0);
        ::sendto(out, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        const size_t want = size_t(i) + 1;
        // Each frame is awaited before the next is sent, so they cannot pile up in the socket's
        // buffer. Slot 1 is not displayed, so one datagram makes one call to the view.
        ASSERT_TRUE(PumpUntil([&] { return view.calls.size() == want; }));
    }
    ::close(out);
    // One datagram serves both slots: each recorder must hold all twelve frames in order, shown or
    // not.
    for (size_t s : {0u, 1u}) {
        const auto stored = Stored(s);
        ASSERT_EQ(stored.size(), sent.size());
        for (size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(stored[i].bytes, sent[i]) << i;
            EXPECT_EQ(stored[i].key, i % 3 == 0) << i;
        }
    }
    // Two hour files, 10 and 11 o'clock, each starting with a key frame
    // (the recording file refuses a delta frame before its first key).
    size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(userBase + "alice/Camera1"))
        files += e.path().extension() == ".qmr";
    EXPECT_EQ(files, 2u);
}

}  // namespace
}  // namespace fl
