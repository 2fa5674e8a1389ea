/*
 * Drives the setup frame and its tree from small alarm and map files, loaded into a real config,
 * with a probe page registered under number 10. A test changes files, registry values, flags or
 * level first and then calls MakeFrame, because the tree is built from what is there by then.
 * After that it selects a node or a record row and sends OnCommand, which acts on the current
 * selection. Results are read back from the tree, the config, the registry and the files. Replies
 * to prompts are set in answers beforehand, and the prompt texts collect in boxes.
 */
#include "setup_test_env.h"

#include "recorder/alarms/tests/cards_only_device.h"
#include "recorder/core/reg_values.h"
#include "recorder/setup/blank_pages.h"

#include <QLabel>

using namespace setuptest;

namespace {

// A page that counts its protocol messages.
class ProbePage : public CSetupPage {
public:
    explicit ProbePage(int n, QWidget* parent) : CSetupPage(n, "IDD_Probe", parent) {
        MakeCommonButtons();
        SetInitialised();
    }
    void OnSync(intptr_t arg) override { syncs.push_back(arg); }
    // Stores nothing and returns true, so the counter tells a test that the page was asked to
    // save, and how often.
    bool OnUpdate() override {
        ++updates;
        return true;
    }
    void OnRestore() override { ++restores; }
    std::vector<intptr_t> syncs;
    int updates = 0, restores = 0;
};

class FrameTest : public SetupFixture {
protected:
    void SetUp() override {
        SetupFixture::SetUp();
        // Gate, rule A1 and their zero enable flags give the tree tests a disabled record beside
        // enabled ones. The input section lists two points while the card has four, so points 2
        // and 3 run on defaults. A1 and A3 name message files, which the removal test needs.
        WriteText(dir.path() / "kxalarm.bin",
                  "[input]\nn=2\n0=0,0\n0enb=1\n0nam=Door\n1=0,1\n1enb=0\n1nam=Gate\n"
                  "[output]\nn=1\n0=0,0\n0enb=1\n0nam=Siren\n"
                  "[alarm]\nn=4\n0nam=A0\n0ena=1\n0cam=1,\n1nam=A1\n1ena=0\n1eml=MsgAlarm1.txt\n2nam=A2\n2ena=1\n2cam=1,\n"
                  "3nam=A3\n3ena=1\n3cam=2,\n3eml=MsgAlarm3.txt\n");
        WriteText(dir.path() / "kxmap.bin", "[General]\nn=1\n[Emap0]\nname=Floor\n");
        // The loads come after both files are written, since they read them at the call. The two
        // point lists also take the device, whose cards decide how many records there are: four
        // sensors and three relays here.
        config.LoadSensorInputs(&device);
        config.LoadRelayOutputs(&device);
        config.LoadAlarmRules();
        config.LoadEmaps();
        // The creator keeps the new page in probe, so a test can reach the page that the frame
        // made. It captures this fixture and must not outlive it, which is why TearDown replaces
        // it with an empty one.
        RegisterSetupPage(10, [this](QWidget* parent) {
            probe = new ProbePage(10, parent);
            return probe;
        });
    }
    void TearDown() override {
        RegisterSetupPage(10, {});
        SetupFixture::TearDown();
    }
    // Null until the frame first asks for page 10, so a test shows that page before it uses the
    // pointer.
    ProbePage* probe = nullptr;
    CardsOnlyDevice device{{4}, {3}};
};

TEST_F(FrameTest, ShowPageFindsTheRegisteredPageOrTheBlankOne) {
    MakeFrame();
    // Numbers with a page of their own show it; 6, 11, 99 and -1 have none and end on the blank
    // page 14. Page 8 is found although the tree has no node for it.
    struct Case {
        int asked, shown;
    } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {10, 10}, {8, 8}, {6, 14}, {11, 14}, {14, 14}, {99, 14}, {-1, 14}};
    for (const Case& c : cases) {
        frame->ShowPage(c.asked);
        EXPECT_EQ(frame->ShownPageNumber(), c.shown) << c.asked;
        EXPECT_TRUE(dynamic_cast<ISetupPage*>(frame->ShownPage()) != nullptr);
    }
    // Each page is made once and kept.
    QWidget* system = frame->PageIfMade(0);
    frame->ShowPage(14);
    frame->ShowPage(0);
    EXPECT_EQ(frame->ShownPage(), system);
    EXPECT_TRUE(dynamic_cast<CSetupView*>(frame->PageIfMade(14)) != nullptr);
    // Asking for 6 showed page 14 and left no entry under 6, so a fallback is not remembered as a
    // page of its own.
    EXPECT_EQ(frame->PageIfMade(6), nullptr);
}

TEST_F(FrameTest, TheShownPageGetsItsSavePromptOnEverySwitch) {
    MakeFrame();
    frame->ShowPage(10);
    ASSERT_TRUE(probe);
    probe->MarkChanged();
    answers = {IDNO};
    frame->ShowPage(10);  // the page shown: prompt, still shown
    EXPECT_EQ(frame->ShownPageNumber(), 10);
    // No throws the edit away through OnRestore and clears the changed mark. Without that, the
    // next switch would ask again about an edit already refused.
    EXPECT_EQ(probe->restores, 1);
    EXPECT_FALSE(probe->Modified());
    probe->MarkChanged();
    answers = {IDYES};
    frame->ShowPage(14);
    // One update in total: the earlier No did not reach OnUpdate, and the Yes reached it once. The
    // two boxes below are those same two prompts.
    EXPECT_EQ(probe->updates, 1);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0], "Do you want to save the change?");
    // Without changes nothing is asked.
    frame->ShowPage(10);
    frame->ShowPage(14);
    EXPECT_EQ(boxes.size(), 2u);
}

TEST_F(FrameTest, TreeHoldsCategoriesAndRecordsWithTheirImages) {
    MakeFrame();
    CMainView* tree = Tree();
    ASSERT_TRUE(tree->HasImages());
    // A node's image has the number of its category, except category 2 with image 23. The children
    // are the records: four sensors and three relays from the card, four rules and one map from
    // the files.
    struct Node {
        int category, image, children;
    } nodes[] = {{0, 0, 0}, {1, 1, 8}, {2, 23, 0}, {3, 3, 8},  {4, 4, 4},   {5, 5, 3},
                 {7, 7, 4}, {9, 9, 0}, {10, 10, 0}, {11, 11, 2}, {12, 12, 1}, {13, 13, 0}};
    for (const Node& n : nodes) {
        QStandardItem* node = tree->Node(n.category);
        ASSERT_TRUE(node) << n.category;
        EXPECT_EQ(tree->ImageOf(node), n.image) << n.category;
        EXPECT_EQ(node->rowCount(), n.children) << n.category;
    }
    // Pages 8 and 14 exist all the same, so a missing node does not mean a missing page.
    for (int c : {6, 8, 14}) EXPECT_EQ(tree->Node(c), nullptr);
    EXPECT_EQ(Child(1, 2)->text(), "Camera3");
    EXPECT_EQ(Child(3, 2)->text(), "Camera3");
    // Record images by state.
    EXPECT_EQ(tree->ImageOf(Child(4, 0)), 4);
    // Row 1 is Gate, disabled in the file, so it takes 31 where the enabled Door takes 4. Rule A1,
    // also disabled, takes 18 below.
    EXPECT_EQ(tree->ImageOf(Child(4, 1)), 31);
    EXPECT_EQ(tree->ImageOf(Child(7, 1)), 18);
    EXPECT_EQ(tree->ImageOf(Child(11, 0)), 28);
    EXPECT_EQ(tree->ImageOf(Child(11, 1)), 29);
    // Status is decided before display: with status 1 the display flag picks 1 or 14, while status
    // 0 and 2 both give 15 even with display on.
    struct Rec {
        int status, display, want;
    } displays[] = {{1, 1, 1}, {1, 0, 14}, {0, 1, 15}, {2, 1, 15}};
    for (const Rec& r : displays) {
        CameraDisplayItem d(0);
        d.status = r.status;
        d.display = r.display;
        EXPECT_EQ(CMainView::RecordImage(&d), r.want);
    }
    // Modes 0 and 1 have their own images; 2 and the out-of-range 5 share 17, so an odd stored
    // mode still gets an image.
    for (auto [mode, want] : {std::pair{0, 16}, {1, 3}, {2, 17}, {5, 17}}) {
        CameraRecordItem rec(0);
        rec.recordMode = mode;
        EXPECT_EQ(CMainView::RecordImage(&rec), want);
    }
    // The images themselves: 33 of 20 x 20 from the skin.
    SaveScreen(skin.bitmap(setuptree::kImageBitmap), "setup_tree_images.png");
}

TEST_F(FrameTest, ModelFlagsAndUserLevelShapeTheTree) {
    flags = kModelNoSensorsAndRelays | kModelNoAudio;
    level = 1;
    MakeFrame();
    // The model flags take away 2, 4 and 5. Category 13 depends on the user level instead: it is
    // absent at levels 1 and 2 and comes back at 0 with the flags unchanged.
    for (int c : {2, 4, 5, 13}) EXPECT_EQ(Tree()->Node(c), nullptr) << c;
    level = 0;
    frame->LoadUserItems();
    ASSERT_TRUE(Tree()->Node(13));
    // The node returns as the last top-level row, so rebuilding the user items leaves the rows
    // before it in place.
    EXPECT_EQ(Tree()->model()->rowCount() - 1, Tree()->Node(13)->row());
    level = 2;
    frame->LoadUserItems();
    EXPECT_EQ(Tree()->Node(13), nullptr);
    // Save-all leaves the sensor and relay sections alone.
    const std::string before = Ini(dir.path() / "kxalarm.bin", "input", "0nam");
    frame->OnCommand(setuptree::kSaveConfig);
    EXPECT_EQ(Ini(dir.path() / "kxalarm.bin", "input", "0nam"), before);
}

TEST_F(FrameTest, ClicksOpenTheirPages) {
    MakeFrame();
    // Categories 0, 2 and 10 open their page from the node itself. The camera categories 1 and 3
    // open theirs from a record row, and their nodes lead to the blank page.
    struct Case {
        int category, row, page;  // row -1: the node
    } cases[] = {{0, -1, 0}, {1, -1, 14}, {1, 0, 1}, {2, -1, 2}, {3, -1, 14}, {3, 1, 3},
                 {7, -1, 14}, {9, -1, 14}, {10, -1, 10}, {11, -1, 14}, {13, -1, 14}};
    for (const Case& c : cases) {
        QStandardItem* item = c.row < 0 ? Tree()->Node(c.category) : Child(c.category, c.row);
        // A real click moves the selection before the click handler runs, so the test keeps the
        // same order.
        Tree()->Select(item);
        Tree()->OnItemClicked(item);
        EXPECT_EQ(frame->ShownPageNumber(), c.page) << c.category << "/" << c.row;
    }
}

TEST_F(FrameTest, MenuFollowsTheSelection) {
    MakeFrame();
    // Sensors and relays share menu 3, rules and maps share menu 0. Menu 0 also opens on a record
    // row, where the camera and sensor rows have none (-1).
    struct Case {
        int category, row, menu;
    } cases[] = {{1, -1, 1}, {3, -1, 2}, {4, -1, 3}, {5, -1, 3}, {7, -1, 0}, {12, -1, 0},
                 {0, -1, -1}, {1, 0, -1}, {7, 0, 0}, {12, 0, 0}, {4, 0, -1}};
    for (const Case& c : cases) {
        QStandardItem* item = c.row < 0 ? Tree()->Node(c.category) : Child(c.category, c.row);
        EXPECT_EQ(Tree()->MenuFor(item), c.menu) << c.category << "/" << c.row;
    }
    Tree()->Select(Tree()->Node(7));
    EXPECT_TRUE(Tree()->CanAdd());
    EXPECT_FALSE(Tree()->CanRemove());
    Tree()->Select(Child(7, 0));
    EXPECT_TRUE(Tree()->CanRemove());
    Tree()->Select(Tree()->Node(1));
    EXPECT_FALSE(Tree()->CanAdd());
}

TEST_F(FrameTest, AddRemoveRewriteTheAlarmSectionWithItsCount) {
    MakeFrame();
    const fs::path file = dir.path() / "kxalarm.bin";
    // The message files have to exist on disk first, or the checks that a file is kept would have
    // nothing to look at.
    WriteText(dir.path() / "MsgAlarm1.txt", "one");
    WriteText(dir.path() / "MsgAlarm3.txt", "three");
    // Remove the second of four: positions 0-2 rewritten, n = 3; rule 3
    // keeps its message file name, so that file stays.
    Tree()->Select(Child(7, 1));
    // No answer is set for this removal and it goes through, so the fixture's default reply counts
    // as consent; the cancel case further down sets its own.
    frame->OnCommand(setuptree::kRemove);
    EXPECT_EQ(frame->ShownPageNumber(), 14);
    EXPECT_EQ(Ini(file, "alarm", "n"), "3");
    EXPECT_EQ(Ini(file, "alarm", "1nam"), "A2");
    EXPECT_EQ(Ini(file, "alarm", "2nam"), "A3");
    // A3 moved from position 3 to 2 and its file name moved with it unchanged, so the number in
    // the file name no longer matches the position.
    EXPECT_EQ(Ini(file, "alarm", "2eml"), "MsgAlarm3.txt");
    EXPECT_EQ(Ini(file, "alarm", "3nam"), "A3");  // left, ignored through n
    EXPECT_TRUE(fs::exists(dir.path() / "MsgAlarm3.txt"));
    EXPECT_EQ(Tree()->Node(7)->rowCount(), 3);
    EXPECT_EQ(config.Rules().size(), 3u);
    // No rule names position 3's file any more after the next save: it goes.
    Tree()->Select(Child(7, 2));
    frame->OnCommand(setuptree::kRemove);
    EXPECT_EQ(Ini(file, "alarm", "n"), "2");
    EXPECT_FALSE(fs::exists(dir.path() / "MsgAlarm2.txt"));
    EXPECT_TRUE(fs::exists(dir.path() / "MsgAlarm3.txt"));  // not position 2's
    // Cancel keeps the item.
    answers = {IDCANCEL};
    Tree()->Select(Child(7, 0));
    frame->OnCommand(setuptree::kRemove);
    EXPECT_EQ(Tree()->Node(7)->rowCount(), 2);
    // Add: "New Alarm 3" at position 2, written at once, its page shown.
    Tree()->Select(Tree()->Node(7));
    frame->OnCommand(setuptree::kAdd);
    EXPECT_EQ(Ini(file, "alarm", "n"), "3");
    EXPECT_EQ(Ini(file, "alarm", "2nam"), "New Alarm 3");
    // The lists have a fixed length, sixteen cameras and twelve outputs, whatever the tree shows,
    // and end with a comma after the last value.
    EXPECT_EQ(Ini(file, "alarm", "2cam"), "3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,");
    EXPECT_EQ(Ini(file, "alarm", "2out"), "0,0,0,0,0,0,0,0,0,0,0,0,");
    EXPECT_EQ(Ini(file, "alarm", "2tim"), "-1");
    EXPECT_EQ(Ini(file, "alarm", "2ivl"), "30");
    // The key is position 2 followed by 1Asec, not position 21.
    EXPECT_EQ(Ini(file, "alarm", "21Asec"), "0");
    // Maps: the same with their own section.
    Tree()->Select(Child(12, 0));
    // The map is added with a record row selected, the rule above with its node selected: Add
    // takes either.
    frame->OnCommand(setuptree::kAdd);
    EXPECT_EQ(Ini(dir.path() / "kxmap.bin", "General", "n"), "2");
    EXPECT_EQ(Ini(dir.path() / "kxmap.bin", "Emap1", "name"), "New Map 2");
    EXPECT_EQ(Ini(dir.path() / "kxmap.bin", "Emap1", "PtCam").substr(0, 12), "-1,-1,-1,-1,");
}

TEST_F(FrameTest, AddStopsAtTheCaps) {
    std::string text = "[alarm]\nn=32\n";
    for (int i = 0; i < 32; ++i) text += std::to_string(i) + "nam=R" + std::to_string(i) + "\n";
    WriteText(dir.path() / "kxalarm.bin", text);
    std::string maps = "[General]\nn=16\n";
    for (int i = 0; i < 16; ++i) maps += "[Emap" + std::to_string(i) + "]\nname=M\n";
    WriteText(dir.path() / "kxmap.bin", maps);
    // SetUp has already loaded the small files, so the full lists must be loaded again before the
    // frame builds its tree from them.
    config.LoadAlarmRules();
    config.LoadEmaps();
    MakeFrame();
    for (QStandardItem* item : {Tree()->Node(7), Child(7, 5), Tree()->Node(12), Child(12, 3)}) {
        Tree()->Select(item);
        EXPECT_FALSE(Tree()->CanAdd());
        // The command is sent although CanAdd says no: the handler has to hold the cap of 32 rules
        // and 16 maps by itself.
        frame->OnCommand(setuptree::kAdd);
    }
    EXPECT_EQ(config.Rules().size(), 32u);
    EXPECT_EQ(config.Emaps().size(), 16u);
}

TEST_F(FrameTest, BulkCommandsActOnlyOnTheirNode) {
    MakeFrame();
    Tree()->Select(Child(1, 0));  // an item, not the node
    frame->OnCommand(setuptree::kDisableCameras);
    EXPECT_EQ(Tree()->CameraDisplays()[0]->status, 1);
    Tree()->Select(Tree()->Node(1));
    frame->OnCommand(setuptree::kDisableCameras);
    for (auto& d : Tree()->CameraDisplays()) EXPECT_EQ(d->status, 0);
    // The default of 1 would come back if nothing had been stored, so reading 0 proves the write.
    // Registry names count cameras from 0: cam7 is the eighth.
    EXPECT_EQ(RegInt("cam7", "status", 1), 0);  // display values written at once
    EXPECT_EQ(Tree()->ImageOf(Child(1, 7)), 15);
    Tree()->Select(Tree()->Node(3));
    frame->OnCommand(setuptree::kRecordAlways);
    for (auto& r : Tree()->CameraRecords()) EXPECT_EQ(r->recordMode, 2);
    EXPECT_EQ(Tree()->ImageOf(Child(3, 0)), 17);
    Tree()->Select(Tree()->Node(4));
    frame->OnCommand(setuptree::kIoDisable);
    for (auto& s : config.Sensors()) EXPECT_EQ(s->enabled, 0);
    EXPECT_EQ(Tree()->ImageOf(Child(4, 0)), 31);
    // Sensors and relays share the disable command, and the selected node decides which list it
    // changes, so the relay stays enabled.
    EXPECT_EQ(config.Relays()[0]->enabled, 1);
}

TEST_F(FrameTest, SaveAllWritesRecordingValuesAndClosingReappliesThem) {
    MakeFrame();
    CameraRecordItem* rec = Tree()->CameraRecords()[4].get();
    rec->path = "/srv/video/Camera5";
    rec->recordMode = 2;
    rec->preRecordMs = 5000;
    // Hidden before it was ever shown: no save, but the settings apply.
    frame->OnHideFrame();
    // The default text comes back, which shows that the value is still absent from the registry.
    EXPECT_EQ(RegString("cam4", "path", "<none>"), "<none>");
    frame->Show();
    EXPECT_TRUE(frame->isVisible());
    EXPECT_EQ(frame->ShownPageNumber(), 14);
    EXPECT_EQ(frame->windowTitle(), "System Configuration");
    SaveScreen(frame->Render(), "setup_frame.png");
    frame->close();  // the close box is the panel's setup command
    EXPECT_TRUE(frame->isVisible());
    ASSERT_EQ(panelCommands, std::vector<uint32_t>{3005});
    frame->Hide();
    EXPECT_FALSE(frame->isVisible());
    // The stored path gains a closing slash that the record in memory did not have. Camera 1,
    // which nobody edited, gets its default folder written in the same form.
    EXPECT_EQ(RegString("cam4", "path", ""), "/srv/video/Camera5/");
    EXPECT_EQ(RegInt("cam4", "record", 0), 2);
    EXPECT_EQ(RegInt("cam4", "PreRecord", 0), 5000);
    EXPECT_EQ(RegString("cam0", "path", ""), dir.path().string() + "/Camera1/");
    EXPECT_EQ(Ini(dir.path() / "kxalarm.bin", "input", "1"), "0,1");
    // One flag for each of the four inputs: Gate is 0, and the two points missing from the file
    // count as enabled.
    EXPECT_EQ(savedEnables, (std::vector<int>{1, 0, 1, 1}));
    // Two commands for two hides: the early OnHideFrame and the later Hide, although the first
    // saved nothing.
    EXPECT_EQ(opViewCommands, (std::vector<uint32_t>{3012, 3012}));
}

TEST_F(FrameTest, StoredTextsAreCutToTheirFields) {
    // The texts are longer than their fields and stored before the frame is made, because the
    // records are read while it is built. They come back cut to 63, 19, 259 and 63 characters.
    RegSetString("cam0", "name", std::string(100, 'n'));
    RegSetString("cam0", "note", std::string(40, 'o'));
    RegSetString("cam0", "path", std::string(300, 'p'));
    RegSetString("cam0", "CODEC", std::string(80, 'c'));
    MakeFrame();
    const auto& d = Tree()->CameraDisplays()[0];
    const auto& r = Tree()->CameraRecords()[0];
    EXPECT_EQ(d->name.size(), 63u);
    EXPECT_EQ(d->note.size(), 19u);
    EXPECT_EQ(r->path.size(), 259u);
    EXPECT_EQ(r->codec.size(), 63u);
    // Unnamed cameras: "Camera" and the number, in both branches.
    EXPECT_EQ(Child(1, 1)->text(), "Camera2");
    EXPECT_EQ(Tree()->CameraRecords()[1]->path, dir.path().string() + "/Camera2");
}

TEST_F(FrameTest, BlankPageShowsTheBranding) {
    WriteText(dir.path() / "kxm.ini", "[OEM]\nCompanyName=Harbour Watch Ltd\nURL=www.example.org\n");
    MakeFrame();
    // Nothing has asked for a page yet, so the blank page is made together with the frame. The
    // branding file therefore has to be written before MakeFrame.
    auto* blank = dynamic_cast<CSetupView*>(frame->PageIfMade(14));
    ASSERT_TRUE(blank);
    EXPECT_EQ(blank->CompanyText(), "Harbour Watch Ltd");
    EXPECT_EQ(blank->UrlText(), "www.example.org");
    EXPECT_EQ(blank->findChild<QLabel*>("1074")->text(), "Kestra 16");
}

}  // namespace
