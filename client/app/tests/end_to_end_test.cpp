// Farlook against the real recorder on 127.0.0.1, both in this process: the
// recorder (simulated device, monitoring and recording, remote view on) and
// the client's application object, which logs in, receives live MP42
// datagrams of two cameras, decodes them, records them, downloads the last
// 20 s of both cameras over port + 1, and finds the recorder by discovery.

#include "client/app/client_app.h"
#include "client/core/client_settings.h"
#include "client/core/tests/net_test_support.h"
#include "platform/appdir/app_dir.h"
#include "platform/display/display_check.h"
#include "platform/power/exit_requester.h"
#include "platform/vfw/compressor.h"
#include "platform/vfw/raw_format.h"
#include "recorder/app/main_frame.h"
#include "recorder/app/recorder_app.h"
#include "recorder/core/reg_values.h"
#include "recorder/core/window_messages.h"
#include "recorder/net/remote_server.h"
#include "recorder/net/user_accounts.h"
#include "recorder/views/op_view.h"
#include "recorder/views/tests/app_test_env.h"

#include <gtest/gtest.h>

#include <map>

namespace fl {
namespace {

namespace fs = std::filesystem;
using fltest::PumpUntil;

// A port for TCP control + 1 free, and UDP ports, on 127.0.0.1.
uint16_t FreePort(int type, bool pair) {
    // Up to 200 attempts, each with fresh sockets. Socket a takes whatever port the system picks;
    // b only tests whether the next port up is free too.
    for (int tries = 0; tries < 200; ++tries) {
        const int a = ::socket(AF_INET, type, 0), b = ::socket(AF_INET, type, 0);
        sockaddr_in x{};
        x.sin_family = AF_INET;
        x.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(a, reinterpret_cast<sockaddr*>(&x), sizeof x);
        // The bind used port 0, so the number the system chose has to be read back from the
        // socket.
        socklen_t n = sizeof x;
        getsockname(a, reinterpret_cast<sockaddr*>(&x), &n);
        const uint16_t port = ntohs(x.sin_port);
        x.sin_port = htons(uint16_t(port + 1));
        // 65535 is refused because port + 1 would wrap to 0 in 16 bits, and binding to 0 succeeds
        // on some other port. Without pair, b is never bound.
        const bool ok = port < 65535 && (!pair || ::bind(b, reinterpret_cast<sockaddr*>(&x), sizeof x) == 0);
        ::close(a);
        ::close(b);
        if (ok) return port;
    }
    // 0 means no port was found; the test checks for it before using the ports.
    return 0;
}

// The live view's side: every frame decoded through the installed
// compressors into a picture of the header's size.
class DecodingView : public ILiveFrameSink {
public:
    // Short frames are only counted per slot, never decoded.
    void ShowShortFrame(int slot, std::span<const uint8_t>) override { ++other[slot]; }
    void ShowFullFrame(int slot, std::span<const uint8_t> d, uint32_t length) override {
        using namespace platform::vfw;
        // The fields used from the frame header are width at byte 4, height at 6, the codec's
        // fourcc at 16 and the key frame flag at 20. The compressed picture starts at byte 52.
        const uint16_t width = platform::le::get16(d.data() + 4), height = platform::le::get16(d.data() + 6);
        const uint32_t fourcc = platform::le::get32(d.data() + 16);
        const bool key = platform::le::get32(d.data() + 20) != 0;
        Decoder& dec = decoders[slot];
        // Frames that arrive before the slot's first key frame build on a picture the decoder
        // never had. They are skipped and not counted as failures.
        if (!dec.keySeen && !key) return;
        dec.keySeen = true;
        BitmapHeader in{};
        in.size = 40;
        in.width = width;
        in.height = height;
        in.planes = 1;
        in.bitCount = 16;
        in.compression = fourcc;
        // The input header is rebuilt for each frame because the compressed length changes from
        // frame to frame.
        in.sizeImage = length;
        BitmapHeader out = in;
        out.compression = kFourccYUY2;
        // YUY2 takes two bytes per pixel, so a 320 x 240 frame needs 153600 bytes. The 16 bits per
        // pixel are carried over from the input header.
        out.sizeImage = uint32_t(width) * height * 2;
        // One decompressor per slot, opened with the codec and size of the first frame that gets
        // this far and kept for the later ones, since delta frames depend on its state.
        if (!dec.c) {
            dec.c = Compressor::open(kTypeVideo, fourcc, Mode::Decompress);
            if (!dec.c || dec.c->decompressBegin(in, out) != kOk) {
                ++failures;
                return;
            }
        }
        std::vector<uint8_t> picture(out.sizeImage);
        if (dec.c->decompress(key ? 0 : kDecompressNotKeyFrame, in, d.data() + 52, out, picture.data()) !=
            kOk) {
            ++failures;
            return;
        }
        // Reached only after a successful decode, so the test can wait on these counts and look at
        // failures separately.
        ++decoded[slot];
        pictureBytes[slot] = picture.size();
        sizes[slot] = {width, height};
        fourccs[slot] = fourcc;
    }
    struct Decoder {
        std::unique_ptr<platform::vfw::Compressor> c;
        bool keySeen = false;
    };
    // Keyed by slot. Indexing creates a missing entry, so the test can poll decoded[1] before any
    // frame has come and read 0.
    std::map<int, Decoder> decoders;
    std::map<int, int> decoded, other;
    std::map<int, size_t> pictureBytes;
    std::map<int, std::pair<int, int>> sizes;
    std::map<int, uint32_t> fourccs;
    int failures = 0;
};

// Stands in for the startup dialogs without opening a window. The name and password must match the
// user the test writes to users.dat, or the login fails.
struct Dialogs : StartupDialogs {
    bool RunLogin(std::string& id, std::string& password) override {
        id = "root";
        password = "client-pw";
        return true;
    }
    bool RunCameraSetup(CClientApp&) override { return false; }
    void RunCenterManage(CClientApp&) override {}
    void RunDialUp(const std::string&, const std::string&, const std::string&) override {}
};

// Takes the place of the modal progress window: RunModal keeps the event loop turning until enough
// recorders have reported done, which lets the download's sockets work meanwhile.
class WaitingProgress : public IDownloadProgress {
public:
    // How many MarkServerDone calls to wait for; the test's user has a single recorder.
    size_t servers = 1;
    std::vector<int> done;
    int steps = 0;
    void Reset(std::time_t, std::time_t) override {}
    int RunModal() override {
        PumpUntil([&] { return done.size() >= servers; }, 120000);
        // The result is the same whether the download finished or the 120 s ran out, so the test
        // has to check done itself.
        return IDCANCEL;
    }
    bool Exists() const override { return true; }
    void Step(int, std::time_t) override { ++steps; }
    void MarkServerDone(int index) override { done.push_back(index); }
};

// Accepts any name without asking for a password and gives that user level 0.
bool AcceptLogin(const std::string& name, bool, UserRecord* user) {
    user->level = 0;
    user->SetName(name);
    return true;
}

// Fills a program folder with links to the staged files. The two programs and anything with
// "history" in its name are left out. Linked entries are shared with the stage, so writing through
// one changes the stage itself.
void Link(const fs::path& from, const fs::path& to) {
    for (const auto& e : fs::directory_iterator(from)) {
        const auto name = e.path().filename().string();
        if (name == "Kestra" || name == "Farlook" || name.find("history") != std::string::npos) continue;
        fs::create_symlink(e.path(), to / name);
    }
}

// Gives each program its own folder below the test's directory, though both run in this process.
// The application folder is one process-wide setting, so the test switches it before starting each
// program.
class EndToEnd : public AppDirTest {
protected:
    void SetUp() override {
        AppDirTest::SetUp();
        TestApplication<CKestraApplication>();
        recorderDir = dir_ / "kestra";
        clientDir = dir_ / "farlook";
        fs::create_directories(recorderDir);
        fs::create_directories(clientDir);
        Link(FL_TEST_STAGE_KESTRA, recorderDir);
        Link(FL_TEST_STAGE, clientDir);
        for (const char* helper : {"Warden3", "Restart"}) {
            // The link has to go first: opening it for writing would follow it and overwrite the
            // staged helper. The replacement is a script that does nothing and reports success.
            fs::remove(recorderDir / helper);
            std::ofstream(recorderDir / helper) << "#!/bin/sh\nexit 0\n";
            fs::permissions(recorderDir / helper, fs::perms::owner_all);
        }
        platform::setScreenSizeForTesting(platform::DisplaySize{1024, 768});
        // Message boxes are answered with OK at once, so none can block the run, and their texts
        // are kept for the test to check.
        setMessageBoxHandlerForTesting([this](const std::string&, const std::string& text, unsigned) {
            boxes.push_back(text);
            return IDOK;
        });
    }
    void TearDown() override {
        // The fake panel is a local of the test body and is already gone here, so the global
        // pointer to it is cleared before the client is destroyed.
        SetControlPanel(nullptr);
        client.reset();
        recorder.reset();
        setMessageBoxHandlerForTesting(nullptr);
        platform::setScreenSizeForTesting(std::nullopt);
        platform::setAppDirForTesting("");
        AppDirTest::TearDown();
    }
    fs::path recorderDir, clientDir;
    std::vector<std::string> boxes;
    std::unique_ptr<CRecorderApp> recorder;
    std::unique_ptr<CClientApp> client;
};

TEST_F(EndToEnd, LiveVideoLocalRecordingDownloadAndDiscovery) {
    // The control port needs its neighbour free as well, because downloads run over port + 1.
    const uint16_t port = FreePort(SOCK_STREAM, true);
    const uint16_t discoveryPort = FreePort(SOCK_DGRAM, false);
    const uint16_t clientUdp = FreePort(SOCK_DGRAM, false);
    ASSERT_NE(port * discoveryPort * clientUdp, 0);

    // The recorder: two recording cameras, the remote view on 127.0.0.1.
    const fs::path recorderSave = dir_ / "kestra-save";
    fs::create_directories(recorderSave);
    RegSetInt("system", "hwType", 1);
    RegSetInt("system", "AskLoginPwd", 3000);
    RegSetString("LastGood", "name", "admin");
    RegSetInt("Backup\\Recycle", "SavePathNum", 1);
    RegSetString("Backup\\Recycle", "SavePath0", recorderSave.string());
    RegSetInt("Backup\\Recycle", "CurrentSaveNum", 0);
    // Cameras 0 and 1 are set to record; the other fourteen are off.
    for (int c = 0; c < 16; ++c) RegSetInt(("cam" + std::to_string(c)).c_str(), "record", c < 2 ? 2 : 0);
    RegSetInt("Network\\RemoteView", "enable", 1);
    RegSetInt("Network\\RemoteView", "port", port);
    RegSetInt("Network\\Multicast", "port", discoveryPort);
    RegSetInt("Network", "camera", 0xFFFF);
    // Must be set before the recorder is created and started, and changed to the client's folder
    // only afterwards.
    platform::setAppDirForTesting(recorderDir.string() + "/");
    CRecorderApp::Options ro;
    ro.login = AcceptLogin;
    ro.exitRequester = std::make_shared<platform::FakeExitRequester>();
    ro.simulated.firstDelay = std::chrono::milliseconds(100);
    ro.networkAddress = INADDR_LOOPBACK;
    ro.datagramPort = FreePort(SOCK_DGRAM, false);
    ro.showMainWindow = false;
    recorder = std::make_unique<CRecorderApp>(std::move(ro));
    ASSERT_TRUE(recorder->InitInstance()) << int(recorder->LastStartResult());
    ::CMainFrame* frame = recorder->MainFrame();
    frame->OpView()->OnCommand(kxmsg::ID_MONITOR);
    frame->RouteCommand(kxmsg::ID_NETWORK);
    ASSERT_TRUE(recorder->RemoteView() && recorder->RemoteView()->Listening());

    // The client: user root with the recorder's installation account, slots
    // 0 and 1 showing and recording cameras 0 and 1.
    platform::setAppDirForTesting(clientDir.string() + "/");
    const std::string clientSave = (dir_ / "farlook-save").string();
    fs::create_directories(clientSave);
    WriteRegistryDword("Recycle", "SavePathNum", 1);
    WriteRegistryDword("Recycle", "CurrentSaveNum", 0);
    WriteRegistryString("Recycle", "SavePath0", clientSave);
    WriteRegistryDword("network", "UDP_Port", clientUdp);
    {
        // The user file is written through the client's own store class, before the client exists,
        // so that InitInstance finds it.
        CUserStore store((clientDir / "users.dat").string());
        CUser root;
        root.name = "root";
        root.SetPassword("client-pw");
        CServerManager r;
        r.name = "Kestra";
        r.address = "127.0.0.1";
        r.port = port;
        r.user = kDefaultUserId;
        // Read after the recorder has started, with the built-in default as fallback, so the
        // client logs in with the password stored in the recorder's settings.
        r.SetPassword(RegString("system", "DefaultPassword", kDefaultPassword));
        // Bits 0 and 1, for cameras 0 and 1.
        r.cameraMask = 0x3;
        root.recorders.push_back(r);
        root.cameras.assign(16, CCameraSetup());
        // Slot s shows camera s of recorder 0, the only one in the list above.
        for (uint16_t s = 0; s < 2; ++s) root.cameras[s] = {"", 0, s, 1, 1, 0, 0};
        store.allUsers.push_back(root);
        store.currentUser = root;
        ASSERT_TRUE(store.SerializeUsers(true)) << store.lastError();
    }
    fltest::FakePanel panel;
    SetControlPanel(&panel);
    DecodingView view;
    CClientApp::Options co;
    co.dialogs = std::make_shared<Dialogs>();
    // Reports success without starting anything.
    co.startProgram = [](const std::string&, const std::vector<std::string>&) { return true; };
    co.showMainWindow = false;
    co.liveView = &view;
    co.discoveryInterface = "127.0.0.1";
    co.discoveryPort = discoveryPort;
    client = std::make_unique<CClientApp>(co);
    ASSERT_TRUE(client->InitInstance()) << int(client->LastStartResult());
    ASSERT_EQ(client->controls.size(), 1u);
    CControlSocket& control = *client->controls[0];

    // Logged in; live video of both cameras, paced by the probes the panel's
    // 100 ms timer would send.
    ASSERT_TRUE(PumpUntil([&] { return control.GetCameraMask() != 0; }));
    // The message is only evaluated when the check fails, so at(0) is not reached on an empty
    // list.
    EXPECT_TRUE(boxes.empty()) << boxes.at(0);
    EXPECT_TRUE(PumpUntil(
        [&] {
            // Each round sends one probe and handles events for 20 ms, until both slots have five
            // decoded frames or 120 s have passed.
            control.SendProbe(0);
            fltest::Pump(20);
            return view.decoded[0] >= 5 && view.decoded[1] >= 5;
        },
        120000));
    EXPECT_EQ(view.failures, 0);
    for (int slot : {0, 1}) {
        EXPECT_EQ(view.fourccs[slot], platform::MakeFourCC("MP42"));
        EXPECT_EQ(view.pictureBytes[slot], size_t(view.sizes[slot].first) * view.sizes[slot].second * 2);
        EXPECT_GT(view.sizes[slot].first, 0);
    }
    // Recorded locally as they came.
    const std::string userFolder = clientSave + "/USER/root/";
    for (int c : {1, 2}) {
        // Flushed first so that frames still held by the recorder object are in the files when
        // they are read. Folders count from 1, channel recorders from 0.
        client->channelRecorders[size_t(c - 1)]->Flush(true);
        EXPECT_GE(fltest::ReadFrames(userFolder + "Camera" + std::to_string(c)).size(), 3u) << c;
    }

    // The last 20 s of both cameras.
    WaitingProgress progress;
    CRemoteDownload download(client->RemoteDownloadTargets(&progress));
    const std::time_t now = platform::clock().nowTimeT();
    ASSERT_TRUE(download.FetchRemoteRecording(now - 20, now, 0x3));
    // Recorder 0 reported done exactly once; a timeout would leave the list empty.
    EXPECT_EQ(progress.done, (std::vector<int>{0}));
    for (int c : {1, 2}) {
        SCOPED_TRACE(c);
        const auto got = fltest::ReadFrames(clientSave + "/USER/QmrTmp/Camera" + std::to_string(c));
        ASSERT_GE(got.size(), 5u);
        // The recorder's own frames of that camera: the downloaded ones are
        // a run of them, byte for byte.
        std::vector<fltest::StoredFrame> mine;
        // The camera's folder is searched for at any depth below the recorder's save path.
        for (const auto& e : fs::recursive_directory_iterator(recorderSave))
            if (e.is_directory() && e.path().filename() == "Camera" + std::to_string(c))
                mine = fltest::ReadFrames(e.path());
        ASSERT_FALSE(mine.empty());
        auto at = std::find(mine.begin(), mine.end(), got.front());
        ASSERT_NE(at, mine.end());
        ASSERT_LE(size_t(mine.end() - at), mine.size());
        // The comparison below reads as many frames from at as were downloaded, so at least that
        // many must remain there.
        ASSERT_GE(size_t(mine.end() - at), got.size());
        EXPECT_TRUE(std::equal(got.begin(), got.end(), at));
        // A download has to begin with a key frame, or its first pictures could not be decoded.
        EXPECT_TRUE(got.front().key);
    }

    // Discovery on 127.0.0.1 lists the recorder.
    char host[256] = {0};
    gethostname(host, sizeof host - 1);
    EXPECT_TRUE(PumpUntil([&] {
        // Datagrams can get lost, so the request is repeated every round until an answer is
        // listed.
        if (client->discovery->Servers().empty()) client->discovery->SendRequest();
        fltest::Pump(100);
        return !client->discovery->Servers().empty();
    }));
    ASSERT_FALSE(client->discovery->Servers().empty());
    EXPECT_EQ(client->discovery->Servers()[0], (DiscoveredServer{host, "127.0.0.1", port}));

    // The client leaves while the recorder is still running; only then does the recorder get the
    // network command again.
    client->ExitInstance();
    frame->RouteCommand(kxmsg::ID_NETWORK);
}

}  // namespace
}  // namespace fl
