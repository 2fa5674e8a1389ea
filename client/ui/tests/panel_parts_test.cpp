// The panel's parts without the window: the layout reader against the
// skin layout rules, the status pass, the clock's texts and space sums, the
// skin button's looks and the slider's thumb, and the staged assets
// holding every picture and key the panel names.
#include "client/core/client_settings.h"
#include "client/core/client_strings.h"
#include "client/ui/skin_slider.h"
#include "client/ui/tests/panel_test_support.h"
#include "platform/files/disk_space.h"
#include "platform/ini/ini.h"
#include "shared/ui/size_text.h"

#include <fstream>

namespace fl {
namespace {

using namespace fltest;

// ---- ReadLayoutRect ----

class LayoutReadTest : public ProgramFolderTest {
protected:
    // The handler captures this, so it must be gone before the fixture is. It collects the text of
    // each box and answers 1 at once, so no test waits for a person.
    void SetUp() override {
        ProgramFolderTest::SetUp();
        setMessageBoxHandlerForTesting([this](const std::string&, const std::string& text, unsigned) {
            boxes_.push_back(text);
            return 1;
        });
    }
    // Takes the handler out before the base class tears down, because it points into boxes_ of a
    // fixture that is about to die.
    void TearDown() override {
        setMessageBoxHandlerForTesting({});
        ProgramFolderTest::TearDown();
    }
    std::vector<std::string> boxes_;
};

// Writes the values as k0, k1 and so on under one section and reads them back through
// ReadLayoutRect. A part that isn't a number reads as 0, as does one that is absent, digits stop
// at the first other character, and a fifth number is dropped.
TEST_F(LayoutReadTest, ValuesAsTheLayoutRulesRead) {
    struct Case {
        const char* value;
        int want[4];
    } cases[] = {
        {"10,20", {10, 20, 0, 0}},
        {" 7x,1,2,3", {7, 1, 2, 3}},
        {"-5,+6, -7 ,8", {-5, 6, -7, 8}},
        {"1,2,3,4,5", {1, 2, 3, 4}},
        {"abc,,9", {0, 0, 9, 0}},
        // 64 characters: the 64th is cut, so the last number loses a digit.
        {nullptr, {1, 2, 3, 4}},
    };
    // The lengths add up as 6 + 56 + 2 = 64. With one character cut, the last part is 56 zeros and
    // "4", which reads as 4; an uncut read would give 45 and fail the row.
    const std::string longValue = "1,2,3," + std::string(56, '0') + "45";
    ASSERT_EQ(longValue.size(), 64u);
    // The table's last row has to stay the null one, since it is filled here by position.
    // longValue must outlive the loops below, because the row holds just a pointer into it.
    cases[std::size(cases) - 1].value = longValue.c_str();
    {
        // The inner block closes the stream, so the text is on disk before the first read.
        std::ofstream out(dir_ / "fllayo.bin");
        out << "[Control1]\n";
        for (size_t i = 0; i < std::size(cases); ++i) out << "k" << i << "=" << cases[i].value << "\n";
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        // 99 appears in no expected row, so a part the reader leaves unwritten can't pass for a 0.
        int r[4] = {99, 99, 99, 99};
        EXPECT_TRUE(ReadLayoutRect("Control1", "k" + std::to_string(i), r)) << cases[i].value;
        for (int k = 0; k < 4; ++k) EXPECT_EQ(r[k], cases[i].want[k]) << cases[i].value << " part " << k;
    }
    // Malformed numbers raise no message; the box is kept for a key that isn't there.
    EXPECT_TRUE(boxes_.empty());
    // The file written above has no "exit" key. The call must return false and leave the four
    // numbers as they were, which lets a caller keep the rectangle it already had.
    int r[4] = {1, 2, 3, 4};
    EXPECT_FALSE(ReadLayoutRect("Control1", "exit", r));
    EXPECT_EQ(r[0], 1);
    EXPECT_EQ(r[3], 4);
    // The missing-files text; the path goes where the language text has "%1".
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0], LoadResourceString(5002));
}

// ---- status pass ----

TEST(StatusPass, LaterRuleWins) {
    // A negative server becomes 0xFFFF, the mark for a slot without a recorder.
    auto word = [](bool d, bool r, bool s, int server) {
        return MakeSlotWord(d, r, s, server < 0 ? 0xFFFF : uint16_t(server));
    };
    // connected is a bit mask with bit n for recorder n: 1 means recorder 0 is up, 0x80000000
    // means recorder 31 is. Recorder 40 has no bit in 32, so the pass can't call it down and the
    // slot keeps status 1.
    struct Case {
        uint32_t slot;
        bool recordAll;
        uint32_t connected;
        int status;
        bool blink;
    } cases[] = {
        {word(false, false, false, -1), false, 0, 0, false},
        {word(true, false, false, -1), false, 0, 1, false},   // no server: never "not connected"
        {word(true, false, false, 0), false, 1, 1, false},
        {word(true, true, false, 0), false, 1, 1, false},     // record without record-all
        {word(true, true, false, 0), true, 1, 2, false},
        {word(false, false, true, 0), false, 1, 2, false},    // schedule
        {word(true, false, true, 0), false, 0, 3, true},      // recorder down wins
        {word(false, false, false, 2), false, 0, 3, true},    // assigned, not shown, down
        {word(true, false, false, 31), false, 0x80000000u, 1, false},
        {word(true, false, false, 40), false, 0, 1, false},   // beyond the snapshot: not judged
    };
    for (const Case& c : cases) {
        // The other 15 words stay 0. The blink flag is one for the whole pass, so the rows that
        // expect no blink with nothing connected also need a zero word not to count as a recorder
        // that is down.
        std::array<uint32_t, 16> words{};
        words[5] = c.slot;
        const StatusPassResult r = StatusPass(words, c.connected, c.recordAll);
        EXPECT_EQ(r.status[5], c.status) << std::hex << c.slot;
        EXPECT_EQ(r.blink, c.blink) << std::hex << c.slot;
        // Status 0 has no picture set and yields null, so a caller must test the pointer before
        // indexing. The fourth picture, the disabled one, is the same for statuses 1 to 3.
        const char* const* pics = StatusPictures(c.status);
        if (c.status == 0) {
            EXPECT_EQ(pics, nullptr);
        } else {
            ASSERT_NE(pics, nullptr);
            EXPECT_STREQ(pics[3], "CHANNEL_UN");
        }
    }
    // The slots get 0, 1, 2, 3 four times over, so a status that spills into its neighbour's bits
    // or comes back in another order breaks the comparison.
    std::array<int, 16> all{};
    for (int i = 0; i < 16; ++i) all[size_t(i)] = i % 4;
    EXPECT_EQ(UnpackStatuses(PackStatuses(all)), all);
    EXPECT_STREQ(StatusPictures(3)[0], "VIDEOLOSSSTATUS_UP");
    EXPECT_STREQ(StatusPictures(2)[1], "RECORDSTATUS_DW");
}

// ---- clock texts ----

TEST_F(LayoutReadTest, ClockTextsAndSpaceSums) {
    // The fields run year, month, day of the week, day, hour, minute, second, milliseconds. The
    // different small digits show a swapped pair, and the texts pad to two digits with the month
    // first.
    EXPECT_EQ(ClockTimeText({2009, 1, 0, 2, 3, 4, 5, 0}), "03:04:05");
    EXPECT_EQ(ClockDateText({2009, 1, 0, 2, 3, 4, 5, 0}), "01/02/2009");
    // Starting at 7 shows that an unreadable path writes zeros instead of leaving the caller's old
    // numbers.
    uint32_t f = 7, t = 7;
    GetDiskSpaceMB((dir_ / "no" / "such").string(), f, t);
    EXPECT_EQ(f, 0u);
    EXPECT_EQ(t, 0u);
    GetDiskSpaceMB(dir_.string(), f, t);
    EXPECT_GT(t, 0u);
    // Shifting by 20 turns bytes into whole megabytes, rounded down. The total is compared and not
    // the free space, which may change between the two calls.
    EXPECT_EQ(t, uint32_t(platform::TotalBytesAt(dir_.string()) >> 20));
    // No save path: the program folder's drive.
    WriteRegistryDword("Recycle", "SavePathNum", 0);
    // Looks for the part from the slash on, as the free space before it can change while the test
    // runs.
    std::string text = FreeSpaceText(dir_.string());
    EXPECT_NE(text.find(" / " + FormatSizeText(t)), std::string::npos) << text;
    // Three save paths on one drive count it three times; an unreadable one 0.
    WriteRegistryDword("Recycle", "SavePathNum", 4);
    // Paths 0 to 2 name the same folder and path 3 one that doesn't exist, so the expected total
    // is 3 * t and not 4 * t.
    for (int d = 0; d < 3; ++d) WriteRegistryString("Recycle", ("SavePath" + std::to_string(d)).c_str(), dir_.string());
    WriteRegistryString("Recycle", "SavePath3", (dir_ / "gone").string());
    text = FreeSpaceText(dir_.string());
    // Widened to 64 bits before multiplying, so a very large drive can't wrap the expected sum.
    EXPECT_NE(text.find(" / " + FormatSizeText(uint64_t(t) * 3)), std::string::npos) << text;
    WriteRegistryDword("Recycle", "SavePathNum", 0);
}

// ---- skin button ----

class ButtonHost : public SkinButtonHost {
public:
    QWidget widget;
    std::vector<uint32_t> posts;
    QWidget* SkinWidget() override { return &widget; }
    // Keeps the ids in order instead of sending them, so a test can count the clicks that got
    // through.
    void PostCommand(uint32_t id) override { posts.push_back(id); }
};

// Gives one button a real skin and a host that records. The members are destroyed in reverse
// order, so the button goes before the host and the skin whose addresses it was given.
class SkinButtonTest : public ProgramFolderTest {
protected:
    void SetUp() override {
        // Has to come first: ButtonHost holds a QWidget, which can't be made before the
        // QApplication exists. That is also why host_ is a pointer filled here and not a plain
        // member.
        UiApp();
        ProgramFolderTest::SetUp();
        ASSERT_TRUE(LoadStagedSkin(skin_, dir_));
        host_ = std::make_unique<ButtonHost>();
        host_->widget.resize(300, 200);
        // EXIT pictures are 112 x 40 with black (transparent) corners.
        b_.Create(host_.get(), &skin_, QRect(10, 10, 112, 40), QRect(10, 10, 112, 40), 57665, "");
        // The order is resting, pressed, hover, disabled.
        b_.SetBitmaps("EXIT_UP", "EXIT_DW", "EXIT_ON", "EXIT_UN");
    }
    // Paints once and returns the picture the button then holds. Painting picks the look anew from
    // checked and enabled, so this can differ from currentBitmap() just before it. The painter is
    // declared after the image so that it ends first.
    std::string DrawnName() {
        QImage img(300, 200, QImage::Format_RGB32);
        QPainter p(&img);
        b_.Draw(p);
        return b_.currentBitmap();
    }
    SkinLibrary skin_;
    std::unique_ptr<ButtonHost> host_;
    CSkinButton b_;
};

// One button goes through the whole sequence, so each step starts from the state the one before
// left and the posts add up: 1 after the first click, 2 after the checked one. A step moved or
// added shifts the later counts.
TEST_F(SkinButtonTest, LookTable) {
    // The button covers x 10 to 121 and y 10 to 49. "in" is well inside, "corner" is its first
    // pixel, which is black, and "out" lies beyond it but still within the host.
    const QPoint in(60, 30), corner(10, 10), out(250, 150);
    struct Step {
        const char* what;
        int checked;
        const char* current;  // after the step
        int state;
        size_t posts;
    };
    // Hover from rest, leave, press and release over it (posts), press and
    // release outside (no post), a move with the left button down (no hover).
    b_.OnMouseMove(0, in.x(), in.y());
    EXPECT_EQ(b_.currentBitmap(), "EXIT_ON");
    EXPECT_EQ(b_.state, CSkinButton::kHover);
    EXPECT_EQ(DrawnName(), "EXIT_UP");  // a repaint shows the resting look
    b_.OnMouseMove(0, out.x(), out.y());
    EXPECT_EQ(b_.state, CSkinButton::kNormal);
    b_.OnLButtonDown(1, in.x(), in.y());
    EXPECT_EQ(b_.currentBitmap(), "EXIT_DW");
    EXPECT_TRUE(b_.TakeLookPending());
    b_.OnLButtonUp(0, in.x(), in.y());
    EXPECT_EQ(host_->posts, std::vector<uint32_t>({57665}));
    b_.OnLButtonDown(1, in.x(), in.y());
    b_.OnLButtonUp(0, out.x(), out.y());
    // The count stays at 1: a release elsewhere cancels the click, yet still gives back the
    // resting picture.
    EXPECT_EQ(host_->posts.size(), 1u);
    EXPECT_EQ(b_.currentBitmap(), "EXIT_UP");
    b_.OnMouseMove(kMouseLeftOnly, in.x(), in.y());
    EXPECT_EQ(b_.state, CSkinButton::kNormal);
    // A black pixel inside the rectangle is no hit.
    EXPECT_FALSE(b_.HitTest(corner.x(), corner.y()));
    b_.OnLButtonDown(1, corner.x(), corner.y());
    EXPECT_EQ(b_.state, CSkinButton::kNormal);
    // Checked: rests down, pressed shows normal, never hover.
    b_.checked = 1;
    // Setting the field changes no picture by itself; the next paint does.
    EXPECT_EQ(DrawnName(), "EXIT_DW");
    b_.OnMouseMove(0, in.x(), in.y());
    EXPECT_EQ(b_.state, CSkinButton::kNormal);
    b_.OnLButtonDown(1, in.x(), in.y());
    EXPECT_EQ(b_.currentBitmap(), "EXIT_UP");
    b_.OnLButtonUp(0, in.x(), in.y());
    EXPECT_EQ(b_.currentBitmap(), "EXIT_DW");
    b_.checked = 0;
    // Disabled: the disabled picture, no input.
    b_.Enable(false);
    EXPECT_EQ(DrawnName(), "EXIT_UN");
    b_.OnLButtonDown(1, in.x(), in.y());
    b_.OnLButtonUp(0, in.x(), in.y());
    EXPECT_EQ(host_->posts.size(), 2u);  // the checked click above posted once
    // A disabled button without a disabled name keeps its last picture.
    b_.Enable(true);
    b_.SetBitmaps("EXIT_UP", "EXIT_DW", "EXIT_ON", "");
    // Hovering first makes EXIT_ON the last picture, which can be told from the resting EXIT_UP
    // that a plain reset would bring.
    b_.OnMouseMove(0, in.x(), in.y());
    b_.Enable(false);
    EXPECT_EQ(b_.currentBitmap(), "EXIT_ON");
    EXPECT_EQ(DrawnName(), "EXIT_ON");
    // The press variant posts at the press and again at a release over it.
    b_.Enable(true);
    host_->posts.clear();
    b_.OnLButtonDownCommand(1, in.x(), in.y());
    EXPECT_EQ(host_->posts.size(), 1u);
    EXPECT_EQ(b_.state, CSkinButton::kPressed);
    b_.OnLButtonUp(0, in.x(), in.y());
    EXPECT_EQ(host_->posts.size(), 2u);
    // Without an owner nothing happens.
    CSkinButton lone;
    lone.SetBitmaps("EXIT_UP", "EXIT_DW", "EXIT_ON", "EXIT_UN");
    lone.OnLButtonDown(1, 0, 0);
    EXPECT_EQ(lone.state, CSkinButton::kNormal);
}

// Covers both ends: a slider without a skin reports no thumb, and a skinned one centres its
// picture on the handle.
TEST_F(SkinButtonTest, SliderThumbCentredAndNoneWithoutSkin) {
    QWidget parent;
    parent.resize(300, 60);
    CSkinSlider s(Qt::Horizontal, &parent);
    s.setGeometry(10, 10, 250, 24);
    s.setRange(0, 100);
    s.setValue(50);
    parent.show();
    // repaint() does nothing on a hidden widget, so the window has to be up before the thumb is
    // asked for.
    QApplication::processEvents();
    s.repaint();
    EXPECT_TRUE(s.ThumbRect().isNull());  // never skinned: no thumb
    s.SetSkin("PLAY_UP", "PLAY_DW", QRect(0, 0, 12, 24), &skin_);
    // The corners are inclusive, so the handle is 20 wide. A 12 wide thumb leaves (20 - 12) / 2 =
    // 4 on each side and runs from 104 to 115.
    EXPECT_EQ(s.ThumbFor(QRect(QPoint(100, 0), QPoint(119, 23))), QRect(QPoint(104, 0), QPoint(115, 23)));
    s.repaint();
    EXPECT_EQ(s.ThumbRect().size(), QSize(12, 24));
}

// ---- staged assets ----

TEST(StagedAssets, EveryPictureAndKeyThePanelNames) {
    UiApp();
    SkinLibrary skin;
    ASSERT_TRUE(skin.load(std::string(FL_TEST_STAGE) + "/FarlookRES.rcc"));
    std::vector<std::string> names = {"PANEL_RIGHT_2", "PANEL_BOTTOM_1", "PANEL_BOTTOM_2", "LOGO", "OEMLOGO",
                                      "SLIDERBAR",     "PLAY_UP",        "PLAY_DW",        "SS_UP"};
    // Appends the usual set of four looks to a base name; the loops further down list the bases
    // whose sets differ.
    auto four = [&](const std::string& base) {
        for (const char* s : {"_UP", "_DW", "_ON", "_UN"}) names.push_back(base + s);
    };
    for (const char* b : {"ALARMSTATUS", "EXIT", "RECORD", "SETUP", "PLAYBACK", "PTZ", "CENTERMANAGE", "FULLSCREEN",
                          "VIEW1", "VIEW4", "VIEW9", "VIEW16", "BACK", "USERMANAGE", "STORAGE", "CAMERASETUP",
                          "SCHEDULERECORD", "NETWORK", "SENSORSTATUS", "RELAYCONTROL", "ALARMCONTROL", "AUTOPAN",
                          "STOPPAN", "PTZSETUP", "PTZFOCUSIN", "PTZFOCUSOUT", "PTZZOOMIN", "PTZZOOMOUT", "UL", "UP",
                          "UR", "LEFT", "RIGHT", "DL", "DOWN", "DR", "BACKUP", "DELETE", "TODISK", "TOPRINT",
                          "IMAGE_ADJUST", "ZOOMIN", "ZOOMOUT", "TOAVISTART", "TOAVIBACKONE", "TOAVIBACKPLAY",
                          "TOAVIPAUSE", "TOAVIPLAY", "TOAVIPLAYONE", "TOAVIEND"})
        four(b);
    // The sixteen pads and presets are lettered A to P. A preset has a fifth picture, _SUP, which
    // the panel shows in preset setup mode.
    for (int k = 0; k < 16; ++k) {
        four(std::string("PTZ") + char('A' + k));
        four(std::string("PRESET") + char('A' + k));
        names.push_back(std::string("PRESET") + char('A' + k) + "_SUP");
    }
    for (int k = 0; k < 4; ++k) four(std::string("SPEED") + char('A' + k));
    for (const char* b : {"INC", "DEC", "SAVE", "CLEAR"})
        for (const char* s : {"_SUP", "_DW", "_ON", "_UN"}) names.push_back(std::string(b) + s);
    for (const char* b : {"STOPTIME", "ROTATESPEED", "TIME"})
        for (const char* s : {"_SUP", "_UN"}) names.push_back(std::string(b) + s);
    // Starts at 1 because StatusPictures(0) is null and can't be indexed.
    for (int status = 1; status <= 3; ++status)
        for (int k = 0; k < 4; ++k) names.push_back(StatusPictures(status)[k]);
    // EXPECT and not ASSERT, so one run lists every missing picture.
    for (const std::string& n : names) EXPECT_TRUE(skin.contains(n)) << n;

    platform::ini::IniFile ini;
    ASSERT_TRUE(ini.load(std::string(FL_TEST_STAGE) + "/fllayo.bin"));
    // There is no "stoppan" key although its pictures are checked above: the auto pan button swaps
    // pictures and stays in its own rectangle.
    std::vector<std::string> keys = {"clock",   "date",   "status", "campad",   "conpanarea0", "conpanarea1",
                                     "logo",    "alarmstatus", "exit", "record", "setup", "playback", "ptz",
                                     "centermanage", "fullscreen", "view1", "view4", "view9", "view16", "back",
                                     "usermanage", "storage", "camerasetup", "schedulerecord", "network",
                                     "sensorstatus", "relaycontrol", "alarmcontrol", "autopan", "ptzsetup",
                                     "ptzfocusin", "ptzfocusout", "ptzzoomin", "ptzzoomout", "ul", "up", "ur",
                                     "left", "right", "dl", "down", "dr", "ss", "stoptime", "rotatespeed", "time1",
                                     "time2", "inc1", "dec1", "inc2", "dec2", "save", "clear", "opviewarea"};
    for (int k = 0; k < 16; ++k) {
        keys.push_back("v" + std::to_string(k));
        keys.push_back(std::string("ptz") + char('a' + k));
        keys.push_back(std::string("preset") + char('a' + k));
    }
    for (int k = 0; k < 4; ++k) {
        keys.push_back(std::string("group") + char('a' + k));
        keys.push_back(std::string("speed") + char('a' + k));
    }
    // The default is empty, so an absent key and one without a value fail alike.
    for (const std::string& k : keys) EXPECT_FALSE(ini.get("Control1", k, "", 63).empty()) << k;
    for (const char* k : {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "sd", "sdBar",
                          "sdUseSetFoCus", "play"})
        EXPECT_FALSE(ini.get("playback", k, "", 63).empty()) << k;
    // The channel buttons lie in the area the status pass redraws.
    for (int k = 0; k < 16; ++k) {
        int r[4] = {0, 0, 0, 0};
        platform::ini::parseIntList(ini.get("Control1", "v" + std::to_string(k), "", 63), r, 4);
        // The layout's right and bottom lie one past the button, while a QRect made from two
        // points includes both, hence the - 1. A button outside this area would keep its old look
        // after a status change.
        EXPECT_TRUE(kChannelArea.contains(QRect(QPoint(r[0], r[1]), QPoint(r[2] - 1, r[3] - 1)))) << k;
    }
}

}  // namespace
}  // namespace fl
