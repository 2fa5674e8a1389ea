/*
 * Builds a control panel against fixture members, so that a test can set an answer, press a button
 * and read back what the panel did. SetUp fills the skin, the user and the slot table, Env wraps
 * them with counting hooks, and Build makes the window and hands it a recording PTZ link. Click
 * then drives a button and drains the event queue. A test that needs other hooks or timings
 * changes the value from Env before passing it to Build.
 */
#pragma once
// The control panel's tests: a program folder with the staged skin and
// layout file, a user with two recorders, scripted dialog hooks, recorded
// message boxes and a PTZ link that records what it is asked.

#include "client/core/layout_rect.h"
#include "client/core/live_layout.h"
#include "client/ui/control_panel.h"
#include "client/ui/tests/ui_test_support.h"
#include "platform/msgbox/message_box.h"

#include <gtest/gtest.h>

#include <QPainter>

#include <filesystem>
#include <string>
#include <vector>

namespace fltest {

// One call as the link saw it. Arguments a call does not have are zero, so operation 5 on server 1
// is {"op", 1, 5, 0, 0}; only SetPreset fills a, b and c.
struct PtzCall {
    std::string what;
    int server;
    int a, b, c;
    bool operator==(const PtzCall&) const = default;
};

class RecordingPtzLink : public fl::IPtzLink {
public:
    std::vector<PtzCall> calls;
    // Servers 0 to 3, none owned at first. Owned answers false outside that range, but Connect and
    // Disconnect index directly, so tests must stay within it.
    std::vector<bool> owned = std::vector<bool>(4, false);
    rproto::PtzPresetEntry table{3, 7};
    // Nonzero makes Connect return -1. The attempt is still recorded, but ownership stays as it
    // was.
    int failConnect = 0;
    bool Owned(int s) const override { return s >= 0 && size_t(s) < owned.size() && owned[size_t(s)]; }
    rproto::PtzPresetEntry Preset(int, int) const override { return table; }
    int Connect(int s, uint16_t cam) override {
        calls.push_back({"connect", s, cam, 0, 0});
        if (failConnect) return -1;
        owned[size_t(s)] = true;  // the recorder grants at once
        return 0;
    }
    int Disconnect(int s, uint16_t cam) override {
        calls.push_back({"disconnect", s, cam, 0, 0});
        owned[size_t(s)] = false;
        return 0;
    }
    int Operation(int s, int id) override {
        calls.push_back({"op", s, id, 0, 0});
        return 0;
    }
    int SetSpeed(int s, uint16_t v) override {
        calls.push_back({"speed", s, v, 0, 0});
        return 0;
    }
    int SetGroup(int s, uint16_t v) override {
        calls.push_back({"group", s, v, 0, 0});
        return 0;
    }
    int SetPreset(int s, uint16_t p, uint16_t d, uint16_t sp) override {
        calls.push_back({"preset", s, p, d, sp});
        return 0;
    }
};

class PanelTest : public ProgramFolderTest {
protected:
    void SetUp() override {
        UiApp();
        ProgramFolderTest::SetUp();
        namespace fs = std::filesystem;
        fs::copy_file(fs::path(FL_TEST_STAGE) / "fllayo.bin", dir_ / "fllayo.bin",
                      fs::copy_options::overwrite_existing);
        // A fatal failure here ends SetUp and skips the test body, but TearDown still runs.
        ASSERT_TRUE(LoadStagedSkin(skin_, dir_));
        // The handler captures this, so TearDown has to take it out again before the fixture goes.
        setMessageBoxHandlerForTesting([this](const std::string&, const std::string& text, unsigned) {
            boxes_.push_back(text);
            return 1;
        });
        user_.name = "alice";
        user_.SetPassword("secret");
        for (int r = 0; r < 2; ++r) {
            fl::CServerManager s;
            s.name = "Recorder <" + std::to_string(r) + ">";
            s.address = "127.0.0.1";
            user_.recorders.push_back(s);
        }
        user_.cameras.assign(16, fl::CCameraSetup{});
        for (int s = 0; s < 16; ++s) user_.cameras[size_t(s)].name = "Channel" + std::to_string(s + 1);
        // The slot table and the tile counts are globals that outlive a test, so they are put back
        // to slot s in tile s with 16 tiles.
        for (int s = 0; s < fl::kSlotCount; ++s) fl::g_nSlotTile[s] = s;
        fl::g_nTileCount = fl::g_nTilesShown = 16;
    }
    void TearDown() override {
        // The panel goes first, while the members its environment points at are still alive. ptz_
        // points at the link handed to the panel, so it must not be used after this.
        panel_.reset();
        setMessageBoxHandlerForTesting({});
        ProgramFolderTest::TearDown();
    }
    fl::PanelEnv Env() {
        fl::PanelEnv env;
        env.skin = &skin_;
        env.user = &user_;
        env.controls = &controls_;
        env.portRange = &range_;
        // A refused login is counted too, and leaves id and pw untouched.
        env.dialogs.login = [this](QWidget*, std::string& id, std::string& pw) {
            ++logins_;
            if (!loginAnswer_) return false;
            id = loginId_;
            pw = loginPassword_;
            return true;
        };
        env.dialogs.about = [this](QWidget*) {
            ++abouts_;
            return aboutAnswer_;
        };
        env.appExit = [this] { ++exits_; };
        env.connectRecorder = [this](size_t i, uint16_t port) { connects_.push_back({int(i), int(port)}); };
        env.sendDiscovery = [this] { ++discoveries_; };
        // Workers slow enough that tests drive the passes themselves.
        env.clockFirstWake = env.statusFirstWake = std::chrono::hours(1);
        env.probeMs = env.reconnectMs = 3600000;
        return env;
    }
    // A setup on recorder r, camera c with flags.
    void Assign(int slot, int recorder, int camera, bool display, bool record = false, bool schedule = false) {
        fl::CCameraSetup& c = user_.cameras[size_t(slot)];
        c.recorderIndex = uint16_t(recorder);
        c.camera = uint16_t(camera);
        c.display = display;
        c.record = record;
        c.schedule = schedule;
    }
    // Create is checked with EXPECT because ASSERT cannot be used in a function that returns a
    // value. The link's ownership passes to the panel; ptz_ keeps a plain pointer so tests can
    // read the calls.
    fl::CControlPanelWnd& Build(fl::PanelEnv env) {
        frame_ = std::make_unique<QWidget>();
        frame_->resize(1024, 768);
        panel_.reset(new fl::CControlPanelWnd(frame_.get(), std::move(env)));
        EXPECT_TRUE(panel_->Create(QRect(0, 0, 1024, 768)));
        auto link = std::make_unique<RecordingPtzLink>();
        ptz_ = link.get();
        panel_->SetPtzLink(std::move(link));
        return *panel_;
    }
    fl::CControlPanelWnd& Build() { return Build(Env()); }
    // Runs the commands the buttons posted.
    void Drain() {
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
    }
    // Calls the mouse handlers directly, without Qt's event delivery. Down and up land on the same
    // point, and Drain has to follow because the button only posts its command.
    void Click(const QRect& r) {
        const QPoint c = r.center();
        panel_->OnLButtonDown(1, c.x(), c.y());
        panel_->OnLButtonUp(0, c.x(), c.y());
        Drain();
    }
    void Save(const char* name) {
        std::filesystem::create_directories(std::string(FL_TEST_SCREENS_DIR) + "/client");
        // With the children (the position slider) as the window shows them.
        frame_->show();
        QApplication::processEvents();
        frame_->grab().save(QString(FL_TEST_SCREENS_DIR) + "/client/" + name);
    }

    SkinLibrary skin_;
    fl::CUser user_;
    std::vector<std::unique_ptr<fl::CControlSocket>> controls_;
    fl::PortRange range_;
    std::unique_ptr<QWidget> frame_;
    std::unique_ptr<fl::CControlPanelWnd> panel_;
    RecordingPtzLink* ptz_ = nullptr;
    std::vector<std::string> boxes_;
    bool loginAnswer_ = true, aboutAnswer_ = true;
    std::string loginId_ = "alice", loginPassword_ = "secret";
    int logins_ = 0, abouts_ = 0, exits_ = 0, discoveries_ = 0;
    std::vector<std::pair<int, int>> connects_;
};

}  // namespace fltest
