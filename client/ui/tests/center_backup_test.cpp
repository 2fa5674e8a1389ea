// Center Management and the backup export offscreen: recorders added
// through Add Server against fake control ends on 127.0.0.1, rows deleted
// and edited with nothing changed before OK, the dial-up values written
// for exactly the servers there are; the export's copy, keep and replace
// rules, its refusals and its one run at a time.

#include "client/core/client_settings.h"
#include "client/core/control_socket.h"
#include "client/core/discovery_socket.h"
#include "client/core/server_edit_dialog.h"
#include "client/ui/backup_export.h"
#include "client/ui/center_manage_dialog.h"
#include "client/ui/fl_dialog_add_server.h"
#include "client/ui/tests/ui_test_support.h"
#include "platform/ini/ini.h"
#include "platform/registry/registry.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#include <fstream>
#include <set>

namespace fl {
namespace {

using namespace fltest;
namespace fs = std::filesystem;

std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void Put(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// The files below a folder, relative, with their bytes.
std::map<std::string, std::string> Tree(const fs::path& root) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file()) out[fs::relative(it->path(), root).string()] = Slurp(it->path());
    return out;
}

class ScriptedDialer : public IDialer {
public:
    std::set<std::string> up;
    std::vector<std::string> hungUp, dialled;
    bool Entries(std::vector<std::string>& names) override {
        names = {"Depot"};
        return true;
    }
    bool CreateEntry(QWidget*) override { return false; }
    bool IsConnected(const std::string& e) override { return up.count(e) != 0; }
    bool ReadDialParams(const std::string& e, std::string& u, std::string& p) override {
        u = "dial-" + e;
        p = "secret";
        return e != "Unreadable";
    }
    bool Dial(QWidget*, const std::string& e, const std::string&, const std::string&) override {
        dialled.push_back(e);
        return true;
    }
    void HangUp(const std::string& e) override {
        hungUp.push_back(e);
        up.erase(e);
    }
};

class CenterManageTest : public NetTest {
protected:
    void SetUp() override {
        UiApp();
        NetTest::SetUp();
        user_.name = "root";
        discovery_ = std::make_unique<CDiscoverySocket>("127.0.0.1", 0);
        context_.user = &user_;
        context_.controls = &controls_;
        context_.portRange = &range_;
        context_.discovery = [this] { return discovery_.get(); };
        context_.dialer = &dialer_;
        context_.saveUsers = [this] {
            savedUsers_.push_back(user_);
            return true;
        };
        manage_.dialogs = &context_;
        manage_.dialupFlags = &flags_;
        manage_.phoneBook = &phoneBook_;
        manage_.skin = &skin_;
        ASSERT_TRUE(LoadStagedSkin(skin_, dir_));
        manage_.reconnect = [this](uint16_t base) { bases_.push_back(base); };
        manage_.cameraSetup = [this](QWidget*) { ++cameraSetups_; };
    }
    void TearDown() override {
        controls_.clear();
        NetTest::TearDown();
    }
    void AddRecorder(const std::string& name, const std::string& address, uint32_t port, uint16_t dialUp = 0,
                     const std::string& entry = "") {
        CServerManager s;
        s.name = name;
        s.address = address;
        s.port = port;
        s.user = "admin";
        s.password = "pw-" + name;
        user_.recorders.push_back(s);
        flags_.push_back(dialUp);
        phoneBook_.push_back(entry);
    }
    static uint32_t Dword(const std::string& name) { return ReadRegistryDword("ServerManager\\root", name.c_str(), 77); }
    static bool HasValue(const std::string& name) {
        for (const std::string& v : platform::Registry::instance().valueNames(ClientKeyPath("ServerManager\\root")))
            if (v == name) return true;
        return false;
    }

    CUser user_;
    std::vector<std::unique_ptr<CControlSocket>> controls_;
    PortRange range_{40000, 40100};
    std::unique_ptr<CDiscoverySocket> discovery_;
    ScriptedDialer dialer_;
    DialogContext context_;
    CenterManageContext manage_;
    std::vector<uint16_t> flags_;
    std::vector<std::string> phoneBook_;
    SkinLibrary skin_;
    std::vector<CUser> savedUsers_;
    std::vector<uint16_t> bases_;
    int cameraSetups_ = 0;
};

// Add: the discovered recorder picked in Add Server, its name from reply 8
// shown in the edit dialog; the test connection is closed on every path.
TEST_F(CenterManageTest, AddGoesThroughAddServerAndClosesItsConnectionOnEveryPath) {
    enum class Then { CancelEdit, Accept, Duplicate };
    struct Case {
        const char* what;
        Then then;
        size_t rows;
    };
    const Case cases[] = {
        {"edit cancelled", Then::CancelEdit, 0},
        {"added", Then::Accept, 1},
        {"same address again, other port", Then::Duplicate, 1},
    };
    CCenterManageDlg dlg(manage_);
    dlg.show();
    EXPECT_EQ(dlg.windowTitle(), "Center Management");
    EXPECT_FALSE(dlg.OkButton()->isEnabled());  // no recorder yet
    EXPECT_TRUE(dlg.AddButton()->isEnabled());
    EXPECT_FALSE(dlg.DeleteButton()->isEnabled());
    EXPECT_FALSE(dlg.UpdateButton()->isEnabled());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boxes.clear();
        FakeRecorder f;
        discovery_->HandleDatagram("Lobby," + std::to_string(f.port()), "127.0.0.1");
        bool edited = false;
        WhenModalOf<CAddServerDlg>([&](CAddServerDlg* add) {
            EXPECT_EQ(add->windowTitle(), "Add Server");
            add->OnTimer(0);  // the list refilled from discovery
            const int row = add->List()->rowCount() - 1;
            ASSERT_GE(row, 0);
            add->List()->setCurrentCell(row, 0);
            add->OnListClick(row);
            // Discovery lists one entry per address: this run's recorder by its port.
            add->PortEdit()->setText(QString::number(f.port()));
            WhenModalOf<CServerEditDlg>([&](CServerEditDlg* edit) {
                EXPECT_EQ(edit->windowTitle(), "Add Server");
                EXPECT_EQ(edit->AddressEdit()->text(), "127.0.0.1");
                EXPECT_FALSE(edit->AddressEdit()->isEnabled());
                // The recorder answers command 8 while the dialog is open.
                EXPECT_TRUE(f.Accept());
                const std::vector<uint8_t> p = f.Next();
                EXPECT_EQ(p.size() >= 8 ? platform::le::get16(p.data() + 6) : 0, rproto::CMD_QUERY_SERVER_NAME);
                f.Send(Packet(rproto::CMD_QUERY_SERVER_NAME, {'Y', 'a', 'r', 'd', 0}));
                EXPECT_TRUE(PumpUntil([&] { return edit->NameEdit()->text() == "Yard"; }));
                edited = true;
                if (c.then == Then::CancelEdit) return edit->reject();
                edit->UserEdit()->setText("admin");
                edit->PasswordEdit()->setText("secret");
                edit->QualitySlider()->setValue(3);
                edit->OnOk();
                if (edit->isVisible()) edit->reject();  // a failure above, not a hang
            });
            add->OnOK();
            if (add->isVisible()) add->reject();
        });
        dlg.OnAdd();
        EXPECT_TRUE(edited);
        EXPECT_TRUE(f.WaitClosed());  // the test connection is gone
        EXPECT_FALSE(dlg.AddServerDialog().Socket().IsOpen());
        ASSERT_EQ(dlg.Rows().size(), c.rows);
        if (c.then == Then::Duplicate) {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0], "Server which you input has existed.");
        } else {
            EXPECT_TRUE(boxes.empty());
        }
    }
    const CCenterManageDlg::Row& row = dlg.Rows()[0];
    EXPECT_EQ(row.record.name, "Yard");
    EXPECT_EQ(row.record.user, "admin");
    EXPECT_EQ(row.record.password, "secret");
    EXPECT_EQ(row.record.linkQuality, 3u);
    EXPECT_EQ(row.record.address, "127.0.0.1");
    EXPECT_EQ(row.dialUp, 0);
    EXPECT_EQ(dlg.List()->item(0, 0)->text(), "Yard");
    EXPECT_EQ(dlg.List()->item(0, 3)->text(), "admin");
    EXPECT_FALSE(dlg.List()->item(0, 0)->icon().isNull());
    EXPECT_TRUE(dlg.OkButton()->isEnabled());
    EXPECT_TRUE(user_.recorders.empty());  // nothing is the user's before OK
    EXPECT_TRUE(savedUsers_.empty());
    SaveClientScreen(dlg, "center_manage.png");

    boxes.clear();
    dlg.OnOK();
    ASSERT_EQ(user_.recorders.size(), 1u);
    EXPECT_EQ(user_.recorders[0].name, "Yard");
    ASSERT_EQ(savedUsers_.size(), 1u);
    ASSERT_EQ(bases_.size(), 1u);
    EXPECT_GE(bases_[0], 40000);
    EXPECT_LE(bases_[0], 40100);
    EXPECT_EQ(flags_, std::vector<uint16_t>{0});
    EXPECT_EQ(Dword("dialup0"), 0u);
    EXPECT_TRUE(HasValue("PhoneBook0"));
    EXPECT_EQ(cameraSetups_, 0);  // adding alone asks for no new camera setup
    EXPECT_TRUE(boxes.empty());
}

// Delete and Update change the rows only: Cancel keeps the user's servers,
// dial-up lists, settings and link; OK writes them for exactly the servers
// there are and asks for a new camera setup.
TEST_F(CenterManageTest, DeleteAndUpdateTakeEffectOnlyOnOk) {
    for (int i = 0; i < 16; ++i)
        AddRecorder("R" + std::to_string(i), "10.0.0." + std::to_string(i + 1), 9090, i == 1 ? 1 : 0,
                    i == 1 ? "Depot" : "");
    user_.cameras.assign(16, CCameraSetup());
    user_.cameras[0].recorderIndex = 2;
    for (int i = 0; i < 16; ++i) {
        WriteRegistryDword("ServerManager\\root", ("dialup" + std::to_string(i)).c_str(), flags_[size_t(i)]);
        WriteRegistryString("ServerManager\\root", ("PhoneBook" + std::to_string(i)).c_str(), phoneBook_[size_t(i)]);
    }
    dialer_.up.insert("Depot");
    const CUser before = user_;
    const auto flagsBefore = flags_;
    const auto registryBefore = platform::Registry::instance().valueNames(ClientKeyPath("ServerManager\\root"));

    {
        CCenterManageDlg dlg(manage_);
        dlg.show();
        EXPECT_FALSE(dlg.AddButton()->isEnabled());  // 16 listed
        // The dial-up server whose link is up: asked first; No keeps the row.
        setMessageBoxHandlerForTesting([this](const std::string&, const std::string& text, unsigned) {
            boxes.push_back(text);
            return IDNO;
        });
        dlg.List()->setCurrentCell(1, 0);
        EXPECT_TRUE(dlg.DeleteButton()->isEnabled());
        dlg.OnDelete();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0], "Do you want to delete the server and hung up Dial-Up Networking [Depot]?");
        EXPECT_EQ(dlg.Rows().size(), 16u);
        setMessageBoxHandlerForTesting([this](const std::string&, const std::string& text, unsigned) {
            boxes.push_back(text);
            return IDYES;
        });
        dlg.OnDelete();
        EXPECT_EQ(dlg.Rows().size(), 15u);
        EXPECT_TRUE(dlg.AddButton()->isEnabled());
        EXPECT_TRUE(dialer_.hungUp.empty());  // not before OK
        dlg.reject();
    }
    EXPECT_EQ(user_.recorders.size(), 16u);
    EXPECT_TRUE(user_.recorders[1].SamePersistent(before.recorders[1]));
    EXPECT_EQ(flags_, flagsBefore);
    EXPECT_EQ(platform::Registry::instance().valueNames(ClientKeyPath("ServerManager\\root")), registryBefore);
    EXPECT_TRUE(savedUsers_.empty());
    EXPECT_TRUE(dialer_.up.count("Depot"));
    EXPECT_EQ(user_.cameras[0].recorderIndex, 2);

    boxes.clear();
    CCenterManageDlg dlg(manage_);
    dlg.show();
    dlg.List()->setCurrentCell(1, 0);
    dlg.OnDelete();
    dlg.List()->setCurrentCell(0, 0);
    WhenModalOf<CServerEditDlg>([](CServerEditDlg* edit) {
        EXPECT_EQ(edit->windowTitle(), "Edit");
        EXPECT_FALSE(edit->AddressEdit()->isEnabled());
        EXPECT_FALSE(edit->PortEdit()->isEnabled());
        edit->NameEdit()->setText("Gate");
        edit->OnOk();
    });
    dlg.OnUpdate();
    EXPECT_EQ(dlg.Rows()[0].record.name, "Gate");
    EXPECT_EQ(dlg.Rows()[0].record.address, "10.0.0.1");  // address and port never change
    EXPECT_EQ(dlg.List()->item(0, 0)->text(), "Gate");
    dlg.OnOK();
    ASSERT_EQ(user_.recorders.size(), 15u);
    EXPECT_EQ(user_.recorders[0].name, "Gate");
    EXPECT_EQ(user_.recorders[1].name, "R2");
    EXPECT_EQ(dialer_.hungUp, std::vector<std::string>{"Depot"});
    // Saved without camera setups that would name the wrong recorders.
    ASSERT_EQ(savedUsers_.size(), 1u);
    EXPECT_TRUE(savedUsers_[0].cameras.empty());
    EXPECT_EQ(flags_, std::vector<uint16_t>(15, 0));
    for (int i = 0; i < 15; ++i) EXPECT_EQ(Dword("dialup" + std::to_string(i)), 0u) << i;
    EXPECT_FALSE(HasValue("dialup15"));
    EXPECT_FALSE(HasValue("PhoneBook15"));
    ASSERT_EQ(boxes.size(), 2u);  // the question again (the link is still up), then the warning
    EXPECT_EQ(boxes[1], "Servers have changed. You will change your camera setup value.");
    EXPECT_EQ(cameraSetups_, 1);
    EXPECT_EQ(bases_.size(), 1u);
}

// A dial-up server whose link is down is dialled on OK; one whose entry
// cannot be read is still written and connected without dialling.
TEST_F(CenterManageTest, OkDialsTheServersThatUseDialUp) {
    AddRecorder("A", "10.0.0.1", 9090, 1, "Unreadable");
    AddRecorder("B", "10.0.0.2", 9090, 1, "Depot");
    AddRecorder("C", "10.0.0.3", 9090, 1, "Office");
    dialer_.up.insert("Office");
    CCenterManageDlg dlg(manage_);
    dlg.OnOK();
    EXPECT_EQ(dialer_.dialled, std::vector<std::string>{"Depot"});
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Dword("dialup" + std::to_string(i)), 1u) << i;
    EXPECT_EQ(ReadRegistryString("ServerManager\\root", "PhoneBook2", "", 255), "Office");
    EXPECT_EQ(bases_.size(), 1u);
}

// Names that cannot be a settings key part are not written, with a line
// in the history log.
TEST_F(CenterManageTest, UnsafeUserNamesWriteNoSettings) {
    AddRecorder("A", "10.0.0.1", 9090);
    for (const char* name : {"a\\b", "a/b", ".", ".."}) {
        SCOPED_TRACE(name);
        user_.name = name;
        CCenterManageDlg dlg(manage_);
        dlg.OnOK();
        EXPECT_TRUE(platform::Registry::instance().subKeys(ClientKeyPath("ServerManager")).empty());
    }
    EXPECT_NE(readFile(dir_ / "FLhistory.log").find("the dial-up values are not written"), std::string::npos);
    EXPECT_EQ(savedUsers_.size(), 4u);  // the user file is written all the same
}

// ---- the backup export --------------------------------------------------------

class BackupExportTest : public NetTest {
protected:
    void SetUp() override {
        UiApp();
        NetTest::SetUp();
        program_ = dir_ / "prog";
        Put(program_ / "Rewindo", "viewer");
        Put(program_ / "rewindores1.rcc", "skin");
        Put(program_ / "REWINDO.ini", "layout");
        Put(program_ / "libpictran.so", "codec");
        Put(program_ / "SetupLang/REWINDO/REWINDOString_en.bin", "texts");
        Put(program_ / "kxm.ini", "[PLAYBACK]\nLOGO=brand.bmp\nLOGO_Pan=../secret.bmp\n");
        Put(program_ / "brand.bmp", "logo");
        Put(dir_ / "secret.bmp", "not for the medium");
        source_.savePath = UseSavePath(dir_);
        source_.programFolder = program_.string() + "/";
        source_.languageId = 9;
        // Downloaded hours below a download folder written in another letter case.
        downloads_ = fs::path(source_.savePath) / "qmrtmp";
        Put(downloads_ / "Camera1/20260105/2026010510_01.qmr", "hour 10 of camera 1");
        Put(downloads_ / "Camera1/20260105/2026010510_01.log", "index");
        Put(downloads_ / "Camera3/20260105/2026010511_03.qmr", "hour 11 of camera 3");
        fs::create_directories(downloads_ / "Camera16");
        medium_ = dir_ / "medium";
        fs::create_directories(medium_);
    }
    BackupExportResult Export() { return BackupExportRun(medium_.string(), source_).RunBackupExport(); }

    fs::path program_, downloads_, medium_;
    BackupExportSource source_;
};

TEST_F(BackupExportTest, CopyKeepAndReplaceRules) {
    // The medium already holds a viewer and codec (kept) and older copies of
    // Playbook.ini, a language file and an hour (replaced).
    Put(medium_ / "Rewindo", "older viewer");
    Put(medium_ / "libpictran.so", "older codec");
    Put(medium_ / "Playbook.ini", "old");
    Put(medium_ / "SetupLang/REWINDO/REWINDOString_en.bin", "old texts");
    Put(medium_ / "Camera1/20260105/2026010510_01.qmr", "old hour");
    const auto programBefore = Tree(program_);

    const BackupExportResult r = Export();
    EXPECT_TRUE(r.ok()) << r.firstFailure;
    EXPECT_EQ(r.files, 3);
    const auto medium = Tree(medium_);
    const std::map<std::string, std::string> expected = {
        {"Rewindo", "older viewer"},
        {"libpictran.so", "older codec"},
        {"rewindores1.rcc", "skin"},
        {"REWINDO.ini", "layout"},
        {"SetupLang/REWINDO/REWINDOString_en.bin", "texts"},
        {"Camera1/20260105/2026010510_01.qmr", "hour 10 of camera 1"},
        {"Camera1/20260105/2026010510_01.log", "index"},
        {"Camera3/20260105/2026010511_03.qmr", "hour 11 of camera 3"},
        {"Playbook.ini", medium.count("Playbook.ini") ? medium.at("Playbook.ini") : ""},
    };
    EXPECT_EQ(medium, expected);  // no branding without Farlook.ini
    const fs::path ini = medium_ / "Playbook.ini";
    EXPECT_EQ(platform::ini::getString(ini, "System", "xyz", "", 16), "16");
    EXPECT_EQ(platform::ini::getString(ini, "System", "Language", "", 16), "9");
    EXPECT_EQ(platform::ini::getString(ini, "Camera", "Number", "", 16), "16");
    EXPECT_EQ(platform::ini::getString(ini, "Camera1", "Name", "none", 16), "none");
    // The program folder is never written; the downloads stay, an empty
    // camera-16 folder goes.
    EXPECT_EQ(Tree(program_), programBefore);
    EXPECT_TRUE(fs::exists(downloads_ / "Camera1/20260105/2026010510_01.qmr"));
    EXPECT_FALSE(fs::exists(downloads_ / "Camera16"));

    // Branded: kxm.ini and the plain logo name; a name leaving the folder is passed over.
    source_.branding = true;
    EXPECT_TRUE(Export().ok());
    EXPECT_EQ(Slurp(medium_ / "kxm.ini"), Slurp(program_ / "kxm.ini"));
    EXPECT_EQ(Slurp(medium_ / "brand.bmp"), "logo");
    EXPECT_FALSE(fs::exists(medium_ / "secret.bmp"));
    EXPECT_FALSE(fs::exists(dir_ / "secret.bmp.new"));
}

// The end of a run names its first failure; later steps still run.
TEST_F(BackupExportTest, FailuresAreReportedAndRefusalsCopyNothing) {
    // "SetupLang" without the viewer's folder: the folder is not made.
    fs::create_directories(medium_ / "SetupLang");
    BackupExportResult r = Export();
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.firstFailure.find("REWINDOString_en.bin"), std::string::npos) << r.firstFailure;
    EXPECT_TRUE(fs::exists(medium_ / "Camera3/20260105/2026010511_03.qmr"));
    EXPECT_EQ(BackupExportMessage(r, "/m/"), "The backup to /m/ failed:\n" + r.firstFailure);

    // No language files in the program folder: the viewer step ends there.
    fs::remove_all(program_ / "SetupLang");
    fs::remove_all(medium_);
    fs::create_directories(medium_);
    r = Export();
    EXPECT_NE(r.firstFailure.find("cannot be listed"), std::string::npos) << r.firstFailure;
    EXPECT_TRUE(fs::exists(medium_ / "Playbook.ini"));

    // No save path: nothing at all, not even from the working folder.
    fs::remove_all(medium_);
    fs::create_directories(medium_);
    source_.savePath.clear();
    r = Export();
    EXPECT_EQ(r.firstFailure, "No save path is set.");
    EXPECT_TRUE(Tree(medium_).empty());
}

// The command: a cancelled picker changes nothing; one export at a time;
// the end shown as a message.
TEST_F(BackupExportTest, OneExportAtATimeAndItsEndIsShown) {
    std::vector<std::string> reports;
    CBackupExport exporter([&](const BackupExportResult& r, const std::string& to) {
        reports.push_back(BackupExportMessage(r, to));
    });
    auto source = [this] { return source_; };
    exporter.ExportBackup(nullptr, [](QWidget*) { return std::string(); }, source);
    EXPECT_TRUE(exporter.BackupFolder().empty());
    EXPECT_FALSE(exporter.Running());

    // A large hour keeps the first run busy while the second is asked for.
    {
        fs::create_directories(downloads_ / "Camera2/20260105");
        std::ofstream big(downloads_ / "Camera2/20260105/2026010512_02.qmr", std::ios::binary);
        big.seekp((32 << 20) - 1);
        big.put('x');
    }
    const std::string folder = medium_.string();
    exporter.ExportBackup(nullptr, [&](QWidget*) { return folder; }, source);
    EXPECT_EQ(exporter.BackupFolder(), folder + "/");
    EXPECT_TRUE(exporter.Running());
    exporter.ExportBackup(nullptr, [&](QWidget*) { return folder; }, source);
    EXPECT_FALSE(exporter.Start(folder, source_));
    ASSERT_TRUE(PumpUntil([&] { return !reports.empty(); }, 120000));
    EXPECT_EQ(boxes, std::vector<std::string>{"A backup is still running."});
    EXPECT_EQ(reports, std::vector<std::string>{"The backup to " + folder + "/ is done."});
    EXPECT_EQ(fs::file_size(medium_ / "Camera2/20260105/2026010512_02.qmr"), uintmax_t(32) << 20);

    // No save path: refused with a message, nothing started.
    boxes.clear();
    source_.savePath.clear();
    exporter.ExportBackup(nullptr, [&](QWidget*) { return folder; }, source);
    EXPECT_EQ(boxes, std::vector<std::string>{"No save path is set."});
    EXPECT_FALSE(exporter.Running());
    Pump(50);
    EXPECT_EQ(reports.size(), 1u);
}

}  // namespace
}  // namespace fl
