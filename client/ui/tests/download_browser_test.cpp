// The downloaded-file browser after a real download: the client's remote
// download against a recorder's two ends on 127.0.0.1 writes the download
// folder, the browser lists its days and rows and plays them from the
// downloaded source.

#include "client/core/control_socket.h"
#include "client/core/player_link.h"
#include "client/core/remote_download.h"
#include "client/core/video_datagram_socket.h"
#include "client/ui/recording_table_dialog.h"
#include "client/ui/tests/ui_test_support.h"

#include <gtest/gtest.h>

#include <QTreeWidget>

namespace fl {
namespace {

using namespace fltest;
namespace fs = std::filesystem;

// 2024-05-06 (a Monday) 09:mm:ss.
platform::SystemTime T(int minute, int second) { return {2024, 5, 1, 6, 9, uint16_t(minute), uint16_t(second), 0}; }

// Builds one video unit: the encoded header, then `bytes` bytes of payload filled with the low
// byte of the camera number. The header holds the size in 16 bits, so `bytes` must not exceed
// 65535.
std::vector<uint8_t> Unit(uint16_t camera, platform::SystemTime t, size_t bytes) {
    std::vector<uint8_t> d(rproto::kVideoHeaderBytes);
    rproto::EncodeVideoHeader(d.data(), {camera, 320, 240, uint16_t(bytes), platform::MakeFourCC("MP42"), 1, t});
    d.resize(d.size() + bytes, uint8_t(camera));
    return d;
}

class DownloadBrowserTest : public NetTest {
protected:
    void SetUp() override {
        UiApp();
        NetTest::SetUp();
        userBase_ = UseSavePath(dir_);
        user_.name = "alice";
        user_.cameras.resize(16);
        // Names count from 1 and slots from 0, so slot 1 appears in the tree as "Door 2".
        for (int s = 0; s < 16; ++s) user_.cameras[size_t(s)].name = "Door " + std::to_string(s + 1);
        for (int i = 0; i < 16; ++i) recorders_.push_back(std::make_unique<CStorage>());
        ASSERT_TRUE(InitChannelRecorders(recorders_, user_.name));
        // Playback() hands out links shared beyond this fixture, so they are reset before the stub
        // is installed. The stub only records what the browser asks to play.
        Playback() = PlaybackLinks{};
        Playback().open = [this](std::time_t b, std::time_t e, int source) {
            opens_.push_back({b, e, source});
            return 0;
        };
    }
    void TearDown() override {
        // The `open` stub captures `this`, so it has to be dropped before the fixture is
        // destroyed.
        Playback() = PlaybackLinks{};
        NetTest::TearDown();
    }
    struct Open {
        std::time_t begin, end;
        int source;
    };
    std::string userBase_;
    CUser user_;
    std::vector<std::unique_ptr<CStorage>> recorders_;
    std::vector<Open> opens_;
};

TEST_F(DownloadBrowserTest, ListsWhatARealDownloadWrote) {
    // The recorder's ends: control on a free port, playback on port + 1.
    std::unique_ptr<FakeRecorder> rec;
    std::unique_ptr<FakePlayback> play;
    // Tries again until two neighbouring ports are free. The new recorder is made while the old
    // one still holds its port, so a retry doesn't get the same port back. Port 65535 is turned
    // down because 65535 + 1 wraps to 0 in 16 bits.
    for (;;) {
        rec = std::make_unique<FakeRecorder>();
        play = std::make_unique<FakePlayback>(uint16_t(rec->port() + 1));
        if (play->ok() && rec->port() != 65535) break;
    }
    user_.recorders.push_back(CServerManager());
    std::vector<std::unique_ptr<CControlSocket>> controls;
    controls.push_back(std::make_unique<CControlSocket>());
    ASSERT_EQ(controls[0]->Create(0), 0);
    ASSERT_TRUE(controls[0]->Connect("127.0.0.1", rec->port()));
    ASSERT_TRUE(rec->Accept());
    ASSERT_TRUE(PumpUntil([&] { return !controls[0]->IsConnecting(); }));
    // Set by hand, as no login takes place in this test. All 16 bits are on, which includes camera
    // 4.
    controls[0]->cameraRights = controls[0]->offeredCameras = controls[0]->requestedCameraMask = 0xFFFF;
    // Slot 1 shows camera 4 of the recorder: frames in minutes 0-4 of 09:00.
    user_.cameras[1].recorderIndex = 0;
    user_.cameras[1].camera = 4;
    user_.cameras[1].display = 1;
    std::vector<uint8_t> script;
    // Frames are five seconds apart, twelve to the minute. The last, i = 49, falls at minute 49 /
    // 12 = 4 and second 1 * 5 = 5, so the recording ends at 09:04:05, the end expected of the row
    // below.
    for (int i = 0; i < 50; ++i) {
        const auto u = Unit(4, T(i / 12, i % 12 * 5), 400);
        script.insert(script.end(), u.begin(), u.end());
    }
    // A header without payload closes the script after the last frame.
    const auto end = Unit(0, T(0, 0), 0);
    script.insert(script.end(), end.begin(), end.end());
    play->Serve(script, true);
    std::atomic<bool> saving{false};
    FakeProgress progress;
    CRemoteDownload::Timing fast;
    fast.settle = std::chrono::milliseconds(0);
    fast.unitPause = std::chrono::milliseconds(0);
    // The download is given pointers to these locals, so they are declared before it and outlive
    // it. The zero pauses above keep the test from waiting.
    CRemoteDownload download({&user_, &controls, &recorders_, &saving, &progress}, fast);
    const std::time_t begin = platform::Clock::fromLocal(2024, 5, 6, 9);
    // The mask counts display slots, not recorder cameras: 0x2 is slot 1, which shows camera 4.
    ASSERT_TRUE(download.FetchRemoteRecording(begin, begin + 3600, 0x2));

    CDownloadBrowserDlg d(user_.cameras, user_.name);
    d.Refresh();
    QTreeWidgetItem* root = d.Tree()->topLevelItem(0);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->text(0), "alice");
    QTreeWidgetItem* camera = root->child(1);
    ASSERT_EQ(camera->text(0), "Door 2");
    ASSERT_EQ(camera->childCount(), 1);
    // Below the camera the tree goes year, month, day, and the three texts joined give 20240506.
    QTreeWidgetItem* day = camera->child(0)->child(0)->child(0);
    ASSERT_NE(day, nullptr);
    EXPECT_EQ(camera->child(0)->text(0) + camera->child(0)->child(0)->text(0) + day->text(0), "20240506");
    d.Tree()->setCurrentItem(day);
    // All 50 frames make a single row, although they spread over five minutes of the clock.
    ASSERT_EQ(d.Rows().size(), 1u);
    EXPECT_EQ(d.Rows()[0].timeText, "09:00:00");
    EXPECT_EQ(d.Rows()[0].end, platform::Clock::fromLocal(T(4, 5)));
    d.PlaySelected(0);
    ASSERT_EQ(opens_.size(), 1u);
    // Playing the row passes on the begin of the recording, 09:00:00 local time, and names the
    // downloaded files as the source.
    EXPECT_EQ(opens_[0].begin, begin);
    EXPECT_EQ(opens_[0].source, kSourceDownloaded);
    SaveScreen(d, "download_browser_after_download.png");
}

}  // namespace
}  // namespace fl
