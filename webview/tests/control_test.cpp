// The control against a fake recorder on 127.0.0.1: the exchange, the
// tables, paging and layouts, refused replies and bodies, the error limit,
// message boxes, stopping, and the windows saved as screens.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QRandomGenerator>

#include <mutex>

#include "codec/testing/test_encoder.h"
#include "platform/msgbox/message_box.h"
#include "webview/bitmaps.h"
#include "webview/camera_decoder.h"
#include "webview/channel_map_dlg.h"
#include "webview/linkview_ctrl.h"
#include "webview/prop_page.h"
#include "webview/tests/fake_recorder.h"
#include "webview/tests/test_support.h"

namespace linkview {
namespace {

using test::FakeRecorder;
using test::WaitFor;

// State replies carry the codec code as a decimal number, so the tests splice these strings into
// them.
const std::string kMjpg = std::to_string(kFourCcMjpg), kMp42 = std::to_string(kFourCcMp42);

// The end of a state reply: the picture size, then the codec code and the index within the group.
// The index stays 0 here, while the MP42 test counts it up.
std::string MjpgGroups(int) { return "<320,240><" + kMjpg + ",0>"; }

// Gives each test its own control and window, with message boxes collected in boxes_ instead of
// shown. A test starts a FakeRecorder, calls Show with its port and then waits on conditions,
// because the worker runs beside the test. The recorder is a local of the test body, so it is
// already gone when TearDown stops the control.
class LinkviewControl : public ::testing::Test {
protected:
    void SetUp() override {
        test::App();
        ASSERT_EQ(CodecLibraryStart(), 0);  // for the test's encoders
        setMessageBoxHandlerForTesting([this](const std::string&, const std::string& text, unsigned) {
            // The test body reads boxes_ while it waits, and the handler may be called on another
            // thread, hence the lock.
            std::lock_guard g(boxLock_);
            boxes_.push_back(text);
            return IDOK;
        });
        ctrl_ = new CLinkviewCtrl(nullptr);
        // This reference is the fixture's own; TearDown gives it back.
        ctrl_->NonDelegatingAddRef();
        ctrl_->SetProbePauseForTesting(20);
        window_ = ctrl_->CreateControlWindow(nullptr);
    }
    void TearDown() override {
        // Destroying the window has to end the worker, which is checked while ctrl_ is still held.
        // The box handler captures this fixture, so it stays in place until the control is
        // released and is cleared only then.
        ctrl_->DestroyControlWindow();
        EXPECT_FALSE(ctrl_->WorkerRunning());
        ctrl_->NonDelegatingRelease();
        setMessageBoxHandlerForTesting(nullptr);
        CodecLibraryStop();
    }
    // Loads the parameters as a container would, through a property bag, then shows the control,
    // which starts the connection. Quality comes back as the query of the picture request (40
    // gives "?40", 0 gives none). A failed ASSERT in here ends only this helper, not the calling
    // test.
    void Show(uint16_t port, int quality = 40) {
        auto* bag = new com::CPropertyBag;
        bag->Write("ServerIP", com::Variant::Text("127.0.0.1"));
        bag->Write("Port", com::Variant::Int(port));
        bag->Write("Quality", com::Variant::Int(quality));
        bag->Write("TimeOut", com::Variant::Int(10));
        ASSERT_EQ(ctrl_->Load(bag), com::S_OK);
        bag->Release();
        ASSERT_EQ(ctrl_->ShowControl(1), com::S_OK);
    }
    // Connected, and the GUI thread has chosen the layout and the view list.
    bool Connected() {
        return WaitFor([&] { return ctrl_->ConnectionState() == kStateConnected && !ctrl_->Busy(); });
    }
    // Returns a copy, so the caller can compare it without holding the lock.
    std::vector<std::string> Boxes() {
        std::lock_guard g(boxLock_);
        return boxes_;
    }
    // A JPEG of camera c that changes with every request.
    FakeRecorder::GetHandler Pictures(int w = 320, int h = 240) {
        // Shared by all copies of the handler and still needed after this function has returned.
        // One counter serves all cameras, so two requests do not get the same step of the moving
        // picture.
        auto n = std::make_shared<std::atomic<int>>(0);
        return [n, w, h](const std::string& path) {
            codectest::TestEncoder enc(kFourCcMjpg, w, h);
            // Skips "/cam"; atoi stops at the dot, so "/cam3.jpg?40" gives camera 3.
            const int c = std::atoi(path.c_str() + 4);
            const auto f = enc.Encode(codectest::MovingPicture(c, n->fetch_add(1), w, h), true);
            return FakeRecorder::Response{200, std::string(f.begin(), f.end()), -1};
        };
    }
    // Drops the alpha byte, so that pixels compare equal to plain 0xRRGGBB values.
    QRgb SurfacePixel(QPoint p) { return ctrl_->Surface().pixel(p) & 0xFFFFFF; }

    CLinkviewCtrl* ctrl_ = nullptr;
    QWidget* window_ = nullptr;
    std::mutex boxLock_;
    std::vector<std::string> boxes_;
};

// Follows one session from the first request to the four-tile layout. With four cameras the
// recorder must see "$$C", four "$$B" name requests, the state request of camera 0 and then its
// picture: 1 + 4 + 1 + 1 = 7 lines, in that order.
TEST_F(LinkviewControl, ConnectsPollsAndPaintsLiveTiles) {
    FakeRecorder rec(test::StandardText(4, MjpgGroups), Pictures());
    // Before the connection only Camera Setup is enabled.
    Show(rec.Port());
    for (int i = 0; i < 8; ++i) EXPECT_FALSE(ctrl_->Button(i).Enabled()) << i;
    EXPECT_TRUE(ctrl_->Button(8).Enabled());
    ASSERT_TRUE(Connected());
    ASSERT_TRUE(WaitFor([&] { return ctrl_->PicturesPainted() >= 2; }));
    const auto lines = rec.FirstLines();
    ASSERT_GE(lines.size(), 7u);
    EXPECT_EQ(lines[0], "$$C");
    for (int i = 0; i < 4; ++i) EXPECT_EQ(lines[size_t(1 + i)], "$$B #" + std::to_string(i));
    EXPECT_EQ(lines[5], "$$0#-0");
    EXPECT_EQ(lines[6], "GET /cam0.jpg?40 HTTP/1.1");
    const std::string raw = rec.RawRequest("$$C");
    // Pins the request byte for byte: the command stands on a line of its own, before the " /
    // HTTP/1.1" line and the headers.
    EXPECT_EQ(raw, "$$C\r\n / HTTP/1.1\r\nUser-Agent: Push\r\nHost: 127.0.0.1:" + std::to_string(rec.Port()) +
                       "\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n");
    const CameraTables t = ctrl_->Tables();
    EXPECT_EQ(t.count, 4);
    // The stored name keeps the line ending of the reply.
    EXPECT_EQ(t.name[2], "Cam3\r\n");
    EXPECT_EQ(ctrl_->TileCount(), 1);
    EXPECT_TRUE(ctrl_->Button(0).Latched());
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(ctrl_->Button(i).Enabled()) << i;

    // Live: the tile's pixels change between grabs.
    const QImage first = ctrl_->Surface().copy(10, 45, 640, 480);
    const int painted = ctrl_->PicturesPainted();
    // At least two pictures after the grab. Pictures() moves the block with every request, so the
    // tile must differ by then.
    ASSERT_TRUE(WaitFor([&] { return ctrl_->PicturesPainted() > painted + 1; }));
    EXPECT_NE(ctrl_->Surface().copy(10, 45, 640, 480), first);
    test::SaveScreen(window_, "linkview_ctrl_1.png");

    // Layout 4 by its button: press and release on the button's face.
    const QPoint face = ctrl_->Button(1).Rect().center();
    ctrl_->OnLButtonDown(face);
    ctrl_->OnLButtonUp(face);
    ASSERT_TRUE(WaitFor([&] { return ctrl_->TileCount() == 4; }));
    EXPECT_EQ(ctrl_->ViewList(), (std::vector<uint16_t>{0, 1, 2, 3}));
    EXPECT_TRUE(ctrl_->Button(1).Latched());
    EXPECT_FALSE(ctrl_->Button(0).Latched());
    ASSERT_TRUE(WaitFor([&] { return rec.Count("GET /cam3.jpg") >= 1 && rec.Count("GET /cam1.jpg") >= 1; }));
    const int now = ctrl_->PicturesPainted();
    // Eight more pictures are two rounds over the four tiles, so the saved screen has had time to
    // fill.
    ASSERT_TRUE(WaitFor([&] { return ctrl_->PicturesPainted() >= now + 8; }));
    test::SaveScreen(window_, "linkview_ctrl_4.png");
}

TEST_F(LinkviewControl, QualityZeroSameTimeAndNoPicture) {
    // Camera 0 repeats its frame time; camera 1 has no picture (1,1).
    FakeRecorder rec(
        [](const std::string& line) -> std::string {
            if (line.rfind("$$C", 0) == 0) return "$$C <2><3><3>\r\n";
            // "$$B #" is five characters, so substr(5) leaves the camera number: "$$B #1" is
            // answered with "$$B#1-Cam".
            if (line.rfind("$$B", 0) == 0) return "$$B#" + line.substr(5) + "-Cam\r\n";
            if (line == "$$0#-0") return "$$1 <0><8:00:00:000><320,240><" + kMjpg + ",0>\r\n";
            return "$$1 <1><8:00:00:500><1,1><0,0>\r\n";
        },
        Pictures());
    Show(rec.Port(), 0);
    ASSERT_TRUE(Connected());
    ctrl_->OnLayoutCommand(104);
    // Three state requests per camera give the worker three chances to fetch camera 0's picture.
    // Its frame time is the same in each reply, so the count below must still be 1.
    ASSERT_TRUE(WaitFor([&] { return rec.Count("$$0#-1") >= 3 && rec.Count("$$0#-0") >= 3; }));
    // Camera 1's tile shows the no-picture bitmap (painted on the GUI thread).
    const QImage noPicture = LinkviewBitmap(248);
    const QRect tile1 = ctrl_->TileRects()[1];
    EXPECT_TRUE(WaitFor([&] { return SurfacePixel(tile1.center()) == (noPicture.pixel(160, 120) & 0xFFFFFF); }));
    ASSERT_TRUE(WaitFor([&] { return rec.Count("GET /cam0.jpg") >= 1; }));
    // Leaves time for a surplus request to arrive before the counts are compared.
    test::Spin(100);
    EXPECT_EQ(rec.Count("GET /cam0.jpg HTTP/1.1"), 1);  // no query with Quality 0; once for one time
    EXPECT_EQ(rec.Count("GET /cam1.jpg"), 0);
    EXPECT_EQ(ctrl_->ErrorCount(), 0);
}

TEST_F(LinkviewControl, CameraCountZeroConnectsAndPollsNothing) {
    FakeRecorder rec([](const std::string&) { return std::string("$$C <0><0><0>\r\n"); }, Pictures());
    Show(rec.Port());
    ASSERT_TRUE(Connected());
    ASSERT_TRUE(WaitFor([&] { return ctrl_->TileCount() == 1; }));
    // Long enough for a name or state request to show up; the recorder must still have seen
    // nothing but "$$C".
    test::Spin(300);
    EXPECT_EQ(rec.FirstLines(), std::vector<std::string>{"$$C"});
    EXPECT_TRUE(ctrl_->ViewList().empty());
}

TEST_F(LinkviewControl, HostileAndMissingRepliesChangeNothingTheyShouldNot) {
    // 40 cameras (clamped to 16), camera 1 unknown ($$2), index = count for
    // camera 0's state, a picture too large for camera 2, another code for 3.
    FakeRecorder rec(
        [](const std::string& line) -> std::string {
            if (line.rfind("$$C", 0) == 0) return "$$C <40><4294967295><4294967295>\r\n";
            if (line == "$$B #1") return "$$2\r\n";
            if (line.rfind("$$B", 0) == 0) return "$$B#" + line.substr(5) + "-Cam\r\n";
            // The count is clamped to 16, so valid indexes end at 15 and this one lies just past
            // them.
            if (line == "$$0#-0") return "$$1 <16><8:00:00:000><320,240><" + kMjpg + ",0>\r\n";
            if (line == "$$0#-1") return "$$1 <1><8:00:00:001><320,240><" + kMjpg + ",0>" + std::string(120, ' ') + "\r\n";
            if (line == "$$0#-2") return "$$1 <2><8:00:00:002><4000,240><" + kMjpg + ",0>\r\n";
            return "$$1 <3><8:00:00:003><320,240><844715353,0>\r\n";
        },
        Pictures());
    Show(rec.Port());
    ASSERT_TRUE(Connected());
    EXPECT_EQ(ctrl_->Tables().count, 16);
    // One name request per camera after the clamp, not 40. The "$$2" for camera 1 leaves its name
    // empty but neither stops the other requests nor fails the connection.
    EXPECT_EQ(rec.Count("$$B"), 16);
    EXPECT_EQ(ctrl_->Tables().name[1], "");
    ctrl_->OnLayoutCommand(104);
    // Layout 104 polls cameras 0 to 3. Waiting for the second request to camera 3 lets a whole
    // round pass, so that the absence of any GET means something.
    ASSERT_TRUE(WaitFor([&] { return rec.Count("$$0#-3") >= 2; }));
    EXPECT_EQ(rec.Count("GET"), 0);
    // Index = count: an error at each pass (no good reply between resets it).
    ctrl_->OnLayoutCommand(101);
    ASSERT_TRUE(WaitFor([&] { return ctrl_->ErrorCount() >= 3; }));
}

TEST_F(LinkviewControl, MessageBoxesOfFailedSteps) {
    struct Case {
        const char* name;
        FakeRecorder::TextHandler text;
        const char* box;
        int state;
    };
    // The first case fails at the "$$C" reply. The second gets past it with two cameras and fails
    // at the first name, since a bare "$$B" carries none.
    const Case cases[] = {
        {"state", [](const std::string&) { return std::string("garbage\r\n"); }, kMsgCameraStateError,
         kStateDisconnected},
        {"name",
         [](const std::string& l) { return std::string(l.rfind("$$C", 0) == 0 ? "$$C <2><3><3>\r\n" : "$$B\r\n"); },
         kMsgCameraNameError, kStateDisconnected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard g(boxLock_);
            // Emptied before each case, so that the comparison below demands exactly one box from
            // this Show.
            boxes_.clear();
        }
        FakeRecorder rec(c.text, Pictures());
        Show(rec.Port());
        ASSERT_TRUE(WaitFor([&] { return !Boxes().empty(); }));
        EXPECT_EQ(Boxes(), std::vector<std::string>{c.box});
        // The worker must have ended before rec goes out of scope and the next case shows the same
        // control again.
        ASSERT_TRUE(WaitFor([&] { return !ctrl_->WorkerRunning(); }));
        EXPECT_EQ(ctrl_->ConnectionState(), c.state);
    }
    // Nothing listens: six probes, then the ping message; no worker goes on.
    {
        std::lock_guard g(boxLock_);
        boxes_.clear();
    }
    uint16_t closed = 0;
    {
        // Borrows a port and gives it up at the end of the scope, which leaves a number nobody
        // listens on. The handlers can be null because no request is made to it.
        FakeRecorder gone(nullptr, nullptr);
        closed = gone.Port();
    }
    Show(closed);
    ASSERT_TRUE(WaitFor([&] { return !Boxes().empty(); }));
    EXPECT_EQ(Boxes(), std::vector<std::string>{kMsgPingFailed});
    ASSERT_TRUE(WaitFor([&] { return !ctrl_->WorkerRunning(); }));
}

TEST_F(LinkviewControl, ErrorLimitCountsFailuresInARow) {
    // Bad replies until the test has seen a few errors, then good ones: the count starts again.
    auto good = std::make_shared<std::atomic<bool>>(false);
    FakeRecorder rec(
        [good](const std::string& line) -> std::string {
            if (line.rfind("$$C", 0) == 0) return "$$C <1><1><1>\r\n";
            if (line.rfind("$$B", 0) == 0) return "$$B#0-Cam\r\n";
            // "$$3" brings no picture but counts as a good reply, which is enough to set the error
            // count back to 0.
            return good->load() ? "$$3\r\n" : "nonsense\r\n";
        },
        Pictures());
    Show(rec.Port());
    ASSERT_TRUE(Connected());
    // A handful of errors, far below the limit, must leave the connection up.
    ASSERT_TRUE(WaitFor([&] { return ctrl_->ErrorCount() >= 5; }));
    EXPECT_EQ(ctrl_->ConnectionState(), kStateConnected);
    good->store(true);
    ASSERT_TRUE(WaitFor([&] { return ctrl_->ErrorCount() == 0; }));

    // Only bad replies: the 1000th error ends the polling and disconnects.
    rec.SetText([](const std::string& line) -> std::string {
        if (line.rfind("$$C", 0) == 0) return "$$C <1><1><1>\r\n";
        if (line.rfind("$$B", 0) == 0) return "$$B#0-Cam\r\n";
        return "nonsense\r\n";
    });
    // A thousand failed polls take a while, hence the longer limit. The count stays at kErrorLimit
    // after the disconnect, so it can still be read below.
    ASSERT_TRUE(WaitFor([&] { return ctrl_->ConnectionState() == kStateDisconnected; }, 120000));
    EXPECT_EQ(ctrl_->ErrorCount(), kErrorLimit);
    ASSERT_TRUE(WaitFor([&] { return !ctrl_->WorkerRunning(); }));
    test::SaveScreen(window_, "linkview_ctrl_disconnected.png");
}

// Runs one session per body and checks whether anything is painted. The expected error count is 0
// in every case: a picture that is refused or cut short does not count towards the error limit.
TEST_F(LinkviewControl, PictureBodiesThatAreNotDecoded) {
    struct Case {
        const char* name;
        FakeRecorder::Response response;
        bool painted;
        int errors;
    };
    codectest::TestEncoder enc(kFourCcMjpg, 640, 480);
    // Noise makes a picture larger than the first 61,440-byte buffer.
    std::vector<uint8_t> noise(size_t(640) * 480 * 2);
    // The upper bound is exclusive, so the values run from 16 to 235.
    for (auto& b : noise) b = uint8_t(QRandomGenerator::global()->bounded(16, 236));
    const auto bigFrame = enc.Encode(noise, true);
    // Guards the premise: with a smaller picture the "large" case would pass without the buffer
    // having to grow.
    ASSERT_GT(bigFrame.size(), kFrameBufferInitial);
    const std::string big(bigFrame.begin(), bigFrame.end());
    // The last field of a response is the announced length. "cut short" announces 5000 bytes and
    // sends 1000; "over the cap" announces 2 << 20 = 2,097,152 and sends 100.
    const Case cases[] = {
        {"large", {200, big, -1}, true, 0},
        {"no length", {200, big, -2}, true, 0},
        {"cut short", {200, big.substr(0, 1000), 5000}, false, 0},
        {"over the cap", {200, big.substr(0, 100), 2 << 20}, false, 0},
        {"redirect", {302, "", 0}, false, 0},
        {"not found", {404, "x", -1}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRecorder rec(test::StandardText(1, [](int) { return "<640,480><" + kMjpg + ",0>"; }),
                         [&](const std::string&) { return c.response; });
        Show(rec.Port());
        ASSERT_TRUE(Connected());
        const int before = ctrl_->PicturesPainted();
        // By the third request the earlier bodies have been dealt with; the short spin then lets
        // the GUI thread paint what is queued.
        ASSERT_TRUE(WaitFor([&] { return rec.Count("GET /cam0.jpg") >= 3; }));
        test::Spin(50);
        EXPECT_EQ(ctrl_->PicturesPainted() > before, c.painted);
        EXPECT_EQ(ctrl_->ErrorCount(), c.errors);
    }
}

TEST_F(LinkviewControl, Mp42CamerasReplayTheirGroups) {
    // Camera 0 sends frames 0, 1, 2, ... of one group; the worker asks each.
    auto frames = std::make_shared<std::vector<std::string>>();
    {
        codectest::TestEncoder enc(kFourCcMp42, 320, 240);
        for (int k = 0; k < 8; ++k) {
            // Only frame 0 is a key frame. The others build on the frames before them, so the
            // decoder needs them in order.
            const auto f = enc.Encode(codectest::MovingPicture(0, k, 320, 240), k == 0);
            frames->emplace_back(f.begin(), f.end());
        }
    }
    // Ties the two handlers together: the state reply announces the current index, and the picture
    // request sends that frame and moves on. After frame 7 the remainder wraps to 0, which is the
    // key frame again and starts a new group.
    auto index = std::make_shared<std::atomic<int>>(0);
    FakeRecorder rec(
        test::StandardText(1,
                           [index](int) {
                               return "<320,240><" + kMp42 + "," + std::to_string(index->load() % 8) + ">";
                           }),
        [frames, index](const std::string&) {
            const int k = index->fetch_add(1) % 8;
            return FakeRecorder::Response{200, (*frames)[size_t(k)], -1};
        });
    Show(rec.Port());
    ASSERT_TRUE(Connected());
    // Six pictures cannot come from the key frame alone, so frames that depend on earlier ones
    // must have been decoded as well.
    ASSERT_TRUE(WaitFor([&] { return ctrl_->PicturesPainted() >= 6; }));
    EXPECT_EQ(ctrl_->ErrorCount(), 0);
    test::SaveScreen(window_, "linkview_ctrl_mp42.png");
}

// First changes layout, page and camera map at random under a polling worker, then checks paging
// from a known map, and last shows the control a second time.
TEST_F(LinkviewControl, LayoutChangesWhilePollingAndStops) {
    FakeRecorder rec(test::StandardText(16, MjpgGroups), Pictures(160, 120));
    Show(rec.Port());
    ASSERT_TRUE(Connected());
    const int layouts[] = {101, 104, 106, 108, 109, 110, 116};
    std::array<int, 16> map;
    for (int i = 0; i < 200; ++i) {
        // Of the ten values, seven pick a layout, two turn the page and one sets a random map.
        const int k = int(QRandomGenerator::global()->bounded(10u));
        if (k < 7) ctrl_->OnLayoutCommand(layouts[k]);
        else if (k < 9) ctrl_->OnNextGroup();
        else {
            // Gives -1 to 16, so both values next to the valid range 0 to 15 turn up.
            for (int p = 0; p < 16; ++p) map[size_t(p)] = int(QRandomGenerator::global()->bounded(-1, 17));
            ctrl_->ApplyCameraMap(map);
        }
        test::Spin(5);
        // The list can be shorter than the tile count, because map entries without a camera are
        // left out of it.
        EXPECT_LE(ctrl_->ViewList().size(), size_t(ctrl_->TileCount()));
    }
    // Paging in layout 6 over 16 cameras: 0, 6, 12, 2.
    for (int p = 0; p < 16; ++p) map[size_t(p)] = p;
    ctrl_->ApplyCameraMap(map);
    // Going through 101 makes 106 a real change of layout whatever the loop ended with. Paging
    // then starts at 0, as the first entry of firsts checks.
    ctrl_->OnLayoutCommand(101);
    ctrl_->OnLayoutCommand(106);
    std::vector<int> firsts;
    for (int k = 0; k < 4; ++k) {
        firsts.push_back(ctrl_->FirstShown());
        // Each page moves on by the six tiles and wraps at 16 cameras: 12 + 6 = 18 gives 2, not a
        // return to 0.
        ctrl_->OnNextGroup();
    }
    EXPECT_EQ(firsts, (std::vector<int>{0, 6, 12, 2}));
    test::SaveScreen(window_, "linkview_ctrl_6.png");
    // A second show stops the first worker and starts one again.
    ctrl_->ShowControl(1);
    // Waiting for the second "$$C" first ties the Connected() below to the new worker and not to
    // the old connection.
    ASSERT_TRUE(WaitFor([&] { return rec.Count("$$C") == 2; }));
    ASSERT_TRUE(Connected());
    EXPECT_EQ(ctrl_->TileCount(), 1);  // each connection chooses the one-tile layout
    // Destroy while polling: stopped and joined (TearDown checks).
}

TEST_F(LinkviewControl, NoParametersAndShowTimeValues) {
    // InitNew takes the place of Load, so the values below are the control's defaults. The
    // connection itself is not waited for.
    ASSERT_EQ(ctrl_->InitNew(), com::S_OK);
    ASSERT_EQ(ctrl_->ShowControl(1), com::S_OK);
    EXPECT_EQ(ctrl_->HostName(), "127.0.0.1");
    EXPECT_EQ(ctrl_->ServerPort(), 0);  // the HTTP default port
    EXPECT_EQ(ctrl_->TimeoutMs(), 60000);
    EXPECT_EQ(ctrl_->Properties().quality, 40);
    EXPECT_EQ(SurfacePixel({790, 620}), 0x808080u);  // grey background
    test::SaveScreen(window_, "linkview_ctrl_connecting.png");

    // A dispatched change acts at the next show; an empty ServerIP keeps the host.
    const com::Variant ip = com::Variant::Text("127.0.0.2"), empty = com::Variant::Text(""),
                       port = com::Variant::Int(8081);
    // The put changes only the stored property. HostName() and ServerPort() give the values in
    // use, which ShowControl takes over, so the old host is still reported until then.
    ctrl_->Invoke(DISPID_SERVERIP, com::DISPATCH_PROPERTYPUT, &ip, 1, nullptr);
    ctrl_->Invoke(DISPID_PORT, com::DISPATCH_PROPERTYPUT, &port, 1, nullptr);
    EXPECT_EQ(ctrl_->HostName(), "127.0.0.1");
    // For IsDirty, S_OK means that there are unsaved changes.
    EXPECT_EQ(ctrl_->IsDirty(), com::S_OK);
    ctrl_->ShowControl(1);
    EXPECT_EQ(ctrl_->HostName(), "127.0.0.2");
    EXPECT_EQ(ctrl_->ServerPort(), 8081);
    ctrl_->Invoke(DISPID_SERVERIP, com::DISPATCH_PROPERTYPUT, &empty, 1, nullptr);
    ctrl_->ShowControl(1);
    EXPECT_EQ(ctrl_->HostName(), "127.0.0.2");
}

TEST_F(LinkviewControl, ToolbarButtons) {
    ctrl_->ShowControl(1);
    CTileButton& setup = ctrl_->Button(8);
    const QRect r = setup.Rect();
    EXPECT_EQ(r, QRect(430, 8, 40, 30));
    // Corners are black, outside the face: no hit, no hand cursor.
    EXPECT_FALSE(setup.HitTest(r.topLeft()));
    EXPECT_FALSE(ctrl_->OnSetCursor(r.topLeft()));
    EXPECT_TRUE(ctrl_->OnSetCursor(r.center()));
    // Disabled buttons take no hover and give no hand.
    EXPECT_FALSE(ctrl_->OnSetCursor(ctrl_->Button(0).Rect().center()));
    // Hover, normal and pressed each have a number of their own in Current(): for this button 236,
    // 228 and 202.
    ctrl_->OnMouseMove(Qt::NoButton, r.center());
    EXPECT_EQ(setup.State(), kButtonStateHover);
    EXPECT_EQ(setup.Current(), 236);
    ctrl_->OnMouseMove(Qt::NoButton, QPoint(700, 300));
    EXPECT_EQ(setup.State(), kButtonStateNormal);
    EXPECT_EQ(setup.Current(), 228);
    // A latched button is drawn pressed and shows no hover.
    CTileButton& one = ctrl_->Button(0);
    // Enabled by hand, since without a connection buttons 0 to 7 are disabled.
    one.Enable(true);
    one.SetLatched(true);
    EXPECT_EQ(one.Current(), 207);
    ctrl_->OnMouseMove(Qt::NoButton, one.Rect().center());
    // Still 207 under the mouse: the latch wins over the hover.
    EXPECT_EQ(one.Current(), 207);
    // A press drawn, a release elsewhere posts nothing.
    setup.OnPress(r.center());
    EXPECT_EQ(setup.Current(), 202);
    setup.OnRelease(QPoint(700, 300));
    EXPECT_EQ(setup.Current(), 228);
}

TEST_F(LinkviewControl, CameraSetupAndPropertyPageScreens) {
    CChannelMapDlg dlg;
    std::array<int, 16> map;
    for (int p = 0; p < 16; ++p) map[size_t(p)] = 15 - p;
    // -1 and 16 both lie outside the cameras 0 to 15, and the dialog gives both back as -1.
    map[3] = -1;
    map[4] = 16;
    dlg.SetMap(map);
    dlg.show();
    test::SaveScreen(&dlg, "linkview_camera_setup.png");
    auto got = dlg.Map();
    EXPECT_EQ(got[0], 15);
    EXPECT_EQ(got[3], -1);
    EXPECT_EQ(got[4], -1);
    // Combos 201 to 216 stand for map positions 0 to 15, and the index chosen is the camera
    // number. There are 16 entries and none for "no camera": that is a combo without a selection,
    // whose index is -1 in Qt.
    dlg.Combo(201)->setCurrentIndex(5);
    EXPECT_EQ(dlg.Map()[0], 5);
    EXPECT_EQ(dlg.Combo(216)->count(), 16);
    EXPECT_EQ(dlg.Combo(217), nullptr);

    QWidget* page = CLinkviewPropPage::CreatePage(nullptr);
    page->show();
    EXPECT_EQ(page->windowTitle(), "General");
    ASSERT_NE(page->findChild<QLineEdit*>("224"), nullptr);
    test::SaveScreen(page, "linkview_prop_page.png");
    // Created without a parent, so the test has to delete it.
    delete page;

    // Map entries -1 and above 15 are never polled and show bitmap 243.
    FakeRecorder rec(test::StandardText(4, MjpgGroups), Pictures());
    Show(rec.Port());
    ASSERT_TRUE(Connected());
    std::array<int, 16> m;
    for (int p = 0; p < 16; ++p) m[size_t(p)] = p;
    m[1] = -1;
    m[2] = 99;
    ctrl_->ApplyCameraMap(m);
    ctrl_->OnLayoutCommand(104);
    // The four tiles show map entries 0, -1, 99 and 3; only 0 and 3 are cameras that can be
    // polled.
    EXPECT_EQ(ctrl_->ViewList(), (std::vector<uint16_t>{0, 3}));
    const QImage absent = LinkviewBitmap(243);
    // Read without waiting, so the layout command must have drawn the tiles that have no camera by
    // the time it returns.
    EXPECT_EQ(SurfacePixel(ctrl_->TileRects()[1].center()), absent.pixel(160, 120) & 0xFFFFFF);
    EXPECT_EQ(SurfacePixel(ctrl_->TileRects()[2].center()), absent.pixel(160, 120) & 0xFFFFFF);
}

}  // namespace
}  // namespace linkview
