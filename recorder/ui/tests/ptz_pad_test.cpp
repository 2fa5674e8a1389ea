// The PTZ manager on the control panel with the shipped map and protocol
// files: pad buttons and presets, pressed and let go with the mouse, put the
// exact Pelco-D and Pelco-P bytes on the cameras' lines (pseudo-terminals
// mapped to COM1 and COM2); the slot rules and edge cases as tables.

#include "recorder/ui/control_panel.h"
#include "recorder/ui/ptz_manager.h"
#include "recorder/ui/tests/fake_panel_host.h"

#include "platform/appdir/app_dir.h"
#include "platform/ini/ini.h"
#include "platform/serial/serial_port.h"
#include "platform/testing/pseudo_terminal.h"
#include "platform/testing/temp_dir.h"
#include "recorder/core/history_log.h"
#include "recorder/core/lang_format.h"
#include "recorder/core/language_table.h"
#include "recorder/core/message_box.h"
#include "recorder/devices/ptz_map.h"
#include "recorder/ui/layout_file.h"
#include "recorder/ui/panel_ids.h"
#include "shared/skin/skin_library.h"

#include <QMouseEvent>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using namespace panel;
using namespace panel_test;
using Bytes = std::vector<uint8_t>;
using platform::test::PseudoTerminal;

namespace {

// Pelco-D messages of camera address 1.
const Bytes kDStop = {0xFF, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01};

// Joins several messages into one run of bytes, because a read from the line returns everything
// that arrived and does not split a press from its release.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Runs the real manager against two pseudo-terminals, so the tests compare the bytes that leave
// the port. Each test has its own copies of the map and protocol files, because binding a camera
// and pressing buttons write values into them.
class PtzPadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        app();
        tmp_.emplace("kx-ptz", platform::test::kSocketFolderMaxLength);
        setenv("KX_REGISTRY_FILE", (tmp_->path() / "registry.dat").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", tmp_->path().c_str(), 1);
        setenv("KX_AUDIO_SINK", "null", 1);
    }
    static void TearDownTestSuite() { tmp_.reset(); }
    void SetUp() override {
        dir_ = tmp_->path() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(dir_ / "ptz");
        platform::setAppDirForTesting(dir_.string() + "/");
        SetHistoryLogPath((dir_ / "history.log").string());
        for (const char* f : {"ztmap.ini", "PelcoD.ini", "PelcoP.ini"})
            fs::copy_file(fs::path(KX_TEST_PTZ_ASSETS) / f, dir_ / "ptz" / f);
        const fs::path stage = KX_TEST_STAGE_KESTRA;
        fs::copy_file(stage / "xvslay4.bin", dir_ / "xvslay4.bin");
        SetLayoutFilePath((dir_ / "xvslay4.bin").string());
        ASSERT_TRUE(skin_.load((stage / "kxres1024.rcc").string()));
        // Device paths are numbered from 1 like the port names, while the PTZ code counts ports
        // and slots from 0: COM1 is slot 0 and COM2 is slot 1.
        ASSERT_TRUE(platform::serial::setDevicePath(1, com1_.slavePath()));
        ASSERT_TRUE(platform::serial::setDevicePath(2, com2_.slavePath()));
        setMessageBoxHandlerForTesting([this](const std::string&, const std::string& text, unsigned) {
            boxes_.push_back(text);
            return IDOK;
        });
    }
    void TearDown() override {
        // The panel holds the manager, and the manager the open ports, so it goes before the port
        // mapping is taken back.
        panel_.reset();
        setMessageBoxHandlerForTesting({});
        platform::serial::setDevicePath(1, "");
        platform::serial::setDevicePath(2, "");
        platform::setAppDirForTesting("");
    }
    CControlPanel& Make(int ptzCamera) {
        host_.ptzCamera = ptzCamera;
        host_.viewMode = 1;
        panel_ = std::make_unique<CControlPanel>(&host_, &skin_);
        EXPECT_TRUE(panel_->Create(CControlPanel::LayoutRect(), nullptr, 59651));
        // The manager is part of the panel, so the host can point to it only once the panel
        // exists. Until then Ptz() returns null, also during Create().
        host_.realPtz = &panel_->PtzManager();
        return *panel_;
    }
    static void Pump() {
        // Handling one event can post another, so a few rounds are run to let such follow-ups
        // finish as well.
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
    // A point of the element that its bitmap answers.
    QPoint HitPoint(uint32_t id) {
        CSkinButton* b = panel_->PtzElement(id);
        EXPECT_NE(b, nullptr);
        const QRect r = b->rect();
        // Scans row by row for the first point the button accepts, because a shaped bitmap need
        // not answer at its corner or centre. The right and bottom of a QRect still belong to it,
        // hence the <= in both loops.
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                if (b->HitTest(x, y)) return {x, y};
        ADD_FAILURE() << "no hit point on " << id;
        return r.center();
    }
    void Mouse(QEvent::Type type, QPoint at) {
        const bool down = type == QEvent::MouseButtonPress;
        // Qt expects the button that caused the event and, separately, the buttons held after it:
        // the left one after a press, none after a release. The event goes straight to the panel,
        // so the real mouse plays no part.
        QMouseEvent e(type, QPointF(at), QPointF(panel_->mapToGlobal(at)), Qt::LeftButton,
                      down ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(panel_.get(), &e);
        Pump();
    }
    // Presses the element and lets it go (at `releaseAt` when given).
    void Click(uint32_t id, std::optional<QPoint> releaseAt = std::nullopt) {
        const QPoint at = HitPoint(id);
        Mouse(QEvent::MouseButtonPress, at);
        Mouse(QEvent::MouseButtonRelease, releaseAt.value_or(at));
    }
    // Collects bytes until the line has been silent for 150 ms and thereby empties it, so the next
    // call sees only what was sent after this one.
    static Bytes Line(PseudoTerminal& pty) { return pty.readUntilQuiet(std::chrono::milliseconds(150)); }
    std::string History() {
        std::ifstream in(dir_ / "history.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string Global(const char* file, const char* name) {
        // Reads the value back from the test's copy of the protocol file, where the manager keeps
        // its variables. An absent name gives an empty text.
        return platform::ini::getString(dir_ / "ptz" / file, "Globals", name, "");
    }

    static inline std::optional<platform::test::TempDir> tmp_;
    fs::path dir_;
    SkinLibrary skin_;
    FakeHost host_;
    std::vector<std::string> boxes_;
    std::unique_ptr<CControlPanel> panel_;
    PseudoTerminal com1_, com2_;
};

TEST_F(PtzPadTest, PadButtonsAndPresetsSendPelcoDBytes) {
    CControlPanel& p = Make(0);
    p.SendCommand(ID_PTZ);
    ASSERT_TRUE(p.PtzPadShown());
    CPtzManager& m = p.PtzManager();
    EXPECT_EQ(m.SlotCamera(0), 0);
    EXPECT_EQ(m.SlotOwner(0), "host");
    // Opening the pad sends the current preset's tour values.
    EXPECT_EQ(Line(com1_), (Bytes{0xFF, 0x01, 0x40, 0x01, 0x05, 0x05, 0x4C}));
    EXPECT_EQ(p.PtzElement(203)->checked, 1) << "stored speed 3 selected";

    // The last byte of a Pelco-D message is the sum of the bytes after the 0xFF, modulo 256. For
    // Tilt Up that is 0x01 + 0x08 + 0x28 = 0x31. A move or lens button sends its command on the
    // press and the stop message on the release, so one click yields both.
    struct Case {
        uint32_t id;
        Bytes line;
    } cases[] = {
        {205, Cat({{0xFF, 0x01, 0x00, 0x08, 0x00, 0x28, 0x31}, kDStop})},  // Tilt Up at speed 3
        {209, Cat({{0xFF, 0x01, 0x00, 0x0A, 0x28, 0x28, 0x5B}, kDStop})},  // Up Right
        {216, Cat({{0xFF, 0x01, 0x00, 0x20, 0x00, 0x00, 0x21}, kDStop})},  // Zoom In
        {213, Cat({{0xFF, 0x01, 0x00, 0x80, 0x00, 0x00, 0x81}, kDStop})},  // Focus Out (far)
        {214, Cat({{0xFF, 0x01, 0x01, 0x00, 0x00, 0x00, 0x02}, kDStop})},  // Focus In (near)
        {201, {}},                                                         // Speed 1: variables only
        {207, Cat({{0xFF, 0x01, 0x00, 0x04, 0x08, 0x00, 0x0D}, kDStop})},  // Pan Left at speed 1
        {242, {0xFF, 0x01, 0x00, 0x07, 0x00, 0x03, 0x0B}},                 // Preset 3
        {240, {0xFF, 0x01, 0x00, 0x07, 0x00, 0x01, 0x09}},                 // Preset 1
    };
    // The order of the rows matters, as they share one panel. Button 201 sends nothing but changes
    // the stored speed, which is why Pan Left after it carries 0x08 where the earlier moves carry
    // 0x28.
    for (const Case& c : cases) {
        Click(c.id);
        EXPECT_EQ(Line(com1_), c.line) << c.id;
    }
    // The manager counts speeds and presets from 0, so button 201 is speed 0 and button 240 is
    // preset 0, while the file stores the preset as 1.
    EXPECT_EQ(m.PadStateOf(0).speed, 0);
    EXPECT_EQ(p.PtzElement(201)->checked, 1);
    EXPECT_EQ(p.PtzElement(203)->checked, 0);
    EXPECT_EQ(m.PadStateOf(0).preset, 0);
    EXPECT_EQ(p.PtzElement(240)->checked, 1);
    EXPECT_TRUE(p.MessageText().ends_with(" Gat")) << p.MessageText() << ": preset 1 is named Gate";
    EXPECT_EQ(Global("PelcoD.ini", "Preset"), "1");

    // Auto pan needs a group first.
    Click(ID_PTZ_AUTOPAN);
    EXPECT_EQ(boxes_, std::vector<std::string>{GetLangString(204)});
    EXPECT_EQ(Line(com1_), Bytes{});
    // Group 2 stores the tour of presets 5-8 in the dome and holds auto pan back a moment.
    Click(219);
    // Presets travel counted from 0, so 5 to 8 appear as 0x04 to 0x07. The first sum is 0x01 +
    // 0x60 + 0x04 = 0x65.
    EXPECT_EQ(Line(com1_), Cat({{0xFF, 0x01, 0x60, 0x04, 0x00, 0x00, 0x65},
                                {0xFF, 0x01, 0x60, 0x05, 0x00, 0x00, 0x66},
                                {0xFF, 0x01, 0x60, 0x06, 0x00, 0x00, 0x67},
                                {0xFF, 0x01, 0x60, 0x07, 0x00, 0x00, 0x68}}));
    EXPECT_EQ(p.AutoPan().enabled, 0);
    EXPECT_TRUE(p.HasTimer(AutoPanEnableTimer));
    // The timer's handler is called by hand in place of waiting, and it is what makes the auto pan
    // button usable again.
    p.OnTimer(AutoPanEnableTimer);
    EXPECT_EQ(p.AutoPan().enabled, 1);
    Click(ID_PTZ_AUTOPAN);
    // Tour 2 is sent as 0x01, again counted from 0, and the sum 0x01 + 0x60 + 0x80 + 0x01 gives
    // 0xE2.
    EXPECT_EQ(Line(com1_), (Bytes{0xFF, 0x01, 0x60, 0x80, 0x01, 0x00, 0xE2})) << "runs tour 2";
    EXPECT_TRUE(m.PadStateOf(0).autoPan);
    EXPECT_EQ(p.AutoPan().checked, 1);
    Click(ID_PTZ_AUTOPAN);
    EXPECT_EQ(Line(com1_), kDStop);
    EXPECT_FALSE(m.PadStateOf(0).autoPan);

    // A move let go outside its button still stops the camera.
    Click(206, QPoint(2, 2));
    // The button pressed is remembered, not the one under the pointer at release. Without that,
    // the stop would be lost and the camera would go on moving.
    EXPECT_EQ(Line(com1_), Cat({{0xFF, 0x01, 0x00, 0x10, 0x00, 0x08, 0x19}, kDStop}));

    const QImage img = p.Render();
    fs::create_directories(KX_TEST_SCREENS_DIR);
    img.save(QString(KX_TEST_SCREENS_DIR) + "/panel_ptz.png");

    p.SendCommand(ID_PTZ);
    EXPECT_EQ(m.SlotCamera(0), -1) << "hiding the pad frees the panel's slot";
    EXPECT_EQ(com2_.readUntilQuiet(std::chrono::milliseconds(50)), Bytes{}) << "nothing went to COM2";
}

TEST_F(PtzPadTest, PadButtonsAndPresetsSendPelcoPBytes) {
    // Camera 2 is mapped to COM2 with the Pelco-P protocol, so its slot is 1 and the other line
    // must stay silent to the end.
    CControlPanel& p = Make(2);
    p.SendCommand(ID_PTZ);
    ASSERT_EQ(p.PtzManager().SlotCamera(1), 2);
    EXPECT_EQ(Line(com2_), (Bytes{0xA0, 0x01, 0x90, 0x01, 0x05, 0x05, 0xAF, 0x9F}));
    // Here the last byte is the exclusive-or of all bytes before it: 0xA0 ^ 0x01 ^ 0xAF = 0x0E, as
    // the zeros change nothing.
    const Bytes stop = {0xA0, 0x01, 0x00, 0x00, 0x00, 0x00, 0xAF, 0x0E};
    Click(205);
    EXPECT_EQ(Line(com2_), Cat({{0xA0, 0x01, 0x00, 0x08, 0x00, 0x28, 0xAF, 0x2E}, stop}));
    Click(255);
    // Preset buttons start at 240, so 255 has index 15 and is preset 16, sent as 0x10.
    EXPECT_EQ(Line(com2_), (Bytes{0xA0, 0x01, 0x00, 0x07, 0x00, 0x10, 0xAF, 0x19}));
    Click(219);
    EXPECT_EQ(Line(com2_), Cat({{0xA0, 0x01, 0x80, 0x04, 0x00, 0x00, 0xAF, 0x8A},
                                {0xA0, 0x01, 0x80, 0x05, 0x00, 0x00, 0xAF, 0x8B},
                                {0xA0, 0x01, 0x80, 0x06, 0x00, 0x00, 0xAF, 0x88},
                                {0xA0, 0x01, 0x80, 0x07, 0x00, 0x00, 0xAF, 0x89}}));
    EXPECT_EQ(Line(com1_), Bytes{});
}

// The slot rules without the panel.
TEST_F(PtzPadTest, TwoCamerasOnCom1ShareOneSlot) {
    // The manager also works with no panel behind it, so these rules can be tested without a
    // window.
    CPtzManager m(nullptr);
    EXPECT_TRUE(m.ConnectPtzCamera(0, "10.1.2.3"));
    // A slot belongs to a port and not to a camera, so a second camera on the same port is refused
    // and the first owner keeps the slot unchanged.
    EXPECT_FALSE(m.ConnectPtzCamera(1, "host")) << "COM1 is held for camera 0";
    EXPECT_EQ(m.SlotCamera(0), 0);
    EXPECT_EQ(m.SlotOwner(0), "10.1.2.3");
    EXPECT_TRUE(m.ConnectPtzCamera(2, "host")) << "COM2 is free";
    m.DisconnectPtzSlot(0);
    // Camera 2 still holds the COM2 slot at this point, so a false result does not mean that both
    // slots are free.
    EXPECT_FALSE(m.PtzActive());
    EXPECT_EQ(m.SlotOwner(0), "");
    EXPECT_FALSE(m.SlotHasDevice(0));
    EXPECT_TRUE(m.ConnectPtzCamera(1, "host"));
    EXPECT_TRUE(m.PtzActive());
    // The address is the PTZ ID plus one: camera 1 has ID 1 and gets address 2, which is also the
    // second byte of the message below.
    EXPECT_EQ(Global("PelcoD.ini", "Address"), "2") << "PTZ ID 1";
    m.ExecuteScript(0, "Tilt Up", "Up");
    EXPECT_EQ(Line(com1_), (Bytes{0xFF, 0x02, 0x00, 0x00, 0x00, 0x00, 0x02}));
    // Binding the camera that holds the slot binds it afresh: globals reset.
    m.ExecuteScript(0, "Speed 1", "Down");
    // The speed script has changed the variable in the file to 8; binding again must bring back
    // the starting value 40.
    EXPECT_EQ(Global("PelcoD.ini", "PanSpeed"), "8");
    EXPECT_TRUE(m.ConnectPtzCamera(1, "host"));
    EXPECT_EQ(Global("PelcoD.ini", "PanSpeed"), "40");
}

TEST_F(PtzPadTest, BindingRefusalsAndMapEdges) {
    // A camera's keys begin with its index plus 21: camera 3 uses "24" and camera 8 uses "29". The
    // suffix "com" names the port, "mdl" the model, and the bare number holds the PTZ ID.
    const fs::path map = dir_ / "ptz" / "ztmap.ini";
    auto set = [&](const std::string& section, const std::string& key, std::optional<std::string> v) {
        // The ASSERT leaves only this lambda, so the test body goes on after a failed write.
        ASSERT_TRUE(platform::ini::writeString(map, section, key, v));
    };
    // Camera 3: no port key, model 3 with [Initial] Speed=3, PTZ ID 4.
    set("ini_camname", "24mdl", "3");
    set("ini_camname", "24", "4");
    set("ini_ChoseProduce", "3", "Test Dome");
    set("ini_SetProduce", "Test Dome", "test.ini");
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before a camera is bound.
    std::ofstream(dir_ / "ptz" / "test.ini") << "[Initial]\nSpeed=3\nnoequals\n[Globals]\nSpeed=9\n";
    // Camera 4 on COM2 with a file name that climbs out of the folder.
    set("ini_camname", "25com", "1");
    set("ini_camname", "25mdl", "4");
    set("ini_ChoseProduce", "4", "Evil");
    set("ini_SetProduce", "Evil", "../ztmap.ini");
    // This puts a real file at the place "../ztmap.ini" leads to, so the refusal of camera 4
    // cannot be explained by a missing file.
    std::ofstream(dir_ / "ztmap.ini") << "[x]\n";
    // Camera 5: port 2; camera 6: a negative port; camera 7: unknown model; camera 8: negative ID.
    set("ini_camname", "26com", "2");
    set("ini_camname", "27com", "-1");
    set("ini_camname", "28com", "1");
    set("ini_camname", "28mdl", "99");
    set("ini_camname", "29com", "1");
    set("ini_camname", "29mdl", "1");
    set("ini_camname", "29", "-3");

    EXPECT_EQ(GetPtzComPort(3), 0) << "no port key reads COM1";
    EXPECT_EQ(GetPtzComPort(-1), -1);
    EXPECT_EQ(GetPtzComPort(6), -1);
    // The one camera that can be bound comes last, because the checks for two empty slots hold
    // only as long as nothing has been bound before.
    struct Case {
        int camera;
        bool bound;
    } cases[] = {{-1, false}, {16, false}, {4, false}, {5, false}, {6, false}, {7, false}, {3, true}};
    CPtzManager m(nullptr);
    for (const Case& c : cases) {
        EXPECT_EQ(m.ConnectPtzCamera(c.camera, "host"), c.bound) << c.camera;
        if (!c.bound) {
            EXPECT_EQ(m.SlotCamera(0), -1) << c.camera;
            EXPECT_EQ(m.SlotCamera(1), -1) << c.camera;
        }
    }
    // The value from [Initial] replaces the 9 that stood in [Globals]. The line without an equals
    // sign adds no variable, and address 5 comes from PTZ ID 4.
    EXPECT_EQ(Global("test.ini", "Speed"), "3");
    EXPECT_EQ(Global("test.ini", "Address"), "5");
    EXPECT_EQ(Global("test.ini", "noequals"), "");
    // Camera 8 shares COM1 with camera 3, so the slot has to be freed before it can be bound.
    m.DisconnectPtzSlot(0);
    ASSERT_TRUE(m.ConnectPtzCamera(8, "host"));
    EXPECT_EQ(Global("PelcoD.ini", "Address"), "1") << "a negative PTZ ID reads 0";
    EXPECT_EQ(GetPtzProtocolPath(0), (dir_ / "ptz" / "PelcoD.ini").string());

    // Presets: names cut to three characters, dwell and speed 0 when absent or negative.
    set("ini_AddString1", "6t", "-4");
    EXPECT_EQ(GetPtzPresetName(0, 0), "Gat");
    EXPECT_EQ(GetPtzPresetDwell(0, 0), 2);
    EXPECT_EQ(GetPtzPresetSpeed(0, 0), 3);
    EXPECT_EQ(GetPtzPresetDwell(0, 5), 0);
    EXPECT_EQ(GetPtzPresetSpeed(0, 9), 0);
}

TEST_F(PtzPadTest, APortThatCannotOpenIsReportedToItsOwner) {
    // Replaces the working mapping made in SetUp() with a path that does not exist. TearDown()
    // clears the mapping in either case.
    ASSERT_TRUE(platform::serial::setDevicePath(1, (dir_ / "no-such-tty").string()));
    CPtzManager m(nullptr);
    EXPECT_TRUE(m.ConnectPtzCamera(0, "10.1.2.3")) << "bound, its commands go nowhere";
    EXPECT_TRUE(boxes_.empty()) << "nothing on the recorder's screen for a remote client";
    // The owner's name decides where the failure shows: for another client it appears in the
    // history log, and for "host" in a box on the screen.
    EXPECT_NE(History().find("This ComPort is using or not find: COM1"), std::string::npos);
    // Frees the slot so that the second connection tries to open the port again under the other
    // owner.
    m.DisconnectPtzSlot(0);
    EXPECT_TRUE(m.ConnectPtzCamera(0, "host"));
    EXPECT_EQ(boxes_, std::vector<std::string>{"This ComPort is using or not find"});
}

// Cameras 0 and 1 share COM1. The panel may select camera 1 while a client holds the port for
// camera 0, but then it gets no slot, and nothing its buttons do may reach the port.
TEST_F(PtzPadTest, ThePadDrivesOnlyTheCameraItBound) {
    CControlPanel& p = Make(1);
    CPtzManager& m = p.PtzManager();
    ASSERT_TRUE(m.ConnectPtzCamera(0, "10.1.2.3"));  // a client holds COM1
    p.SendCommand(ID_PTZ);
    EXPECT_EQ(p.CurrentPtzCamera(), 1);
    EXPECT_EQ(m.SlotOwner(0), "10.1.2.3") << "the client keeps it";
    // The text shows the camera number counted from 1, so camera index 1 appears as 2.
    EXPECT_TRUE(p.MessageText().ends_with(FormatLangText(GetLangString(203), {p.CurrentPtzCamera() + 1})))
        << p.MessageText();
    // Throws away what binding and opening the pad may have put on the line, so the check below
    // covers only the two button commands.
    Line(com1_);
    p.SendCommand(205);
    p.SendCommand(240);
    EXPECT_EQ(Line(com1_), Bytes{}) << "the client's camera does not move";
}

}  // namespace
