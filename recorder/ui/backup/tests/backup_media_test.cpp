// Playbook.INI as written and as the viewer reads it, and the viewer's
// files put on a medium by the copy, keep and replace rules.

#include "backup_fixture.h"

#include "platform/ini/ini.h"

using namespace backup;
using namespace backuptest;

namespace {

TEST(Playbook, SectionsInOrderForTheSelectedCamerasOnly) {
    platform::test::TempDir dir("kx-playbook");
    const fs::path ini = dir.path() / "Playbook.INI";
    // A section left from an earlier file must be gone after the write: the new content replaces
    // the file and is not merged into it.
    WriteText(ini, "[Camera7]\nName=stale\n");
    PlaybookContent c;
    c.modelId = 1028;
    c.languageId = 1036;
    // This is the number of cameras in the system, written as Number; it stays 16 although two are
    // selected.
    c.cameraCount = 16;
    c.cameras = {{2, "Door"}, {5, "Yard, back"}};
    ASSERT_TRUE(WritePlaybookIni(ini, c));
    EXPECT_EQ(platform::ini::sectionNames(ini),
              (std::vector<std::string>{"System", "Camera", "Camera2", "Camera5"}));
    EXPECT_EQ(platform::ini::keyNames(ini, "System"), (std::vector<std::string>{"xyz", "Language"}));
    // Read as the viewer reads: names without regard to case.
    EXPECT_EQ(platform::ini::getInt(ini, "system", "XYZ", 0), 1028);
    EXPECT_EQ(platform::ini::getInt(ini, "SYSTEM", "language", 9), 1036);
    EXPECT_EQ(platform::ini::getInt(ini, "camera", "number", 0), 16);
    EXPECT_EQ(platform::ini::getString(ini, "camera5", "name", ""), "Yard, back");
    EXPECT_EQ(platform::ini::getString(ini, "Camera5", "Path", ""), "Camera5");

    // Written over the first file with no cameras selected: the camera sections disappear and
    // Audio follows the two fixed ones.
    PlaybookContent audio;
    audio.cameraCount = 8;
    audio.audio = true;
    ASSERT_TRUE(WritePlaybookIni(ini, audio));
    EXPECT_EQ(platform::ini::sectionNames(ini), (std::vector<std::string>{"System", "Camera", "Audio"}));
    EXPECT_EQ(platform::ini::getString(ini, "Audio", "Name", ""), "Audio");
    EXPECT_EQ(platform::ini::getString(ini, "Audio", "Path", ""), "Audio");
}

// Stages a program folder whose viewer files hold "v1" and their own name, so a test can tell from
// the content on the medium whether a file was kept or replaced. The program folder comes into
// being through WriteText, which creates parent folders.
class PlayerMediaTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(media);
        // The staged viewer files, in their own letter case.
        for (const char* f : {"rewindo.INI", "rewindores1.rcc", "orbsprorewindores1.rcc", "Tracelook3", "Histlook"})
            WriteText(program / f, std::string("v1 ") + f);
        // The source folder is SetupLang, while the copy on the medium is expected as setuplang;
        // the names below it keep their case.
        WriteText(program / "SetupLang/REWINDO/REWINDOString_en.bin", "en");
        WriteText(program / "SetupLang/log/LogString_en.bin", "log en");
        WriteText(program / "kxm.ini", "[PLAYBACK]\nLOGO=logo.bmp\nLOGO_Pan=pan.bmp\n");
        WriteText(program / "logo.bmp", "logo");
        WriteText(program / "pan.bmp", "pan");
    }
    // In these tests ap 1 brings the rewindo files and Tracelook3, and 0 brings Histlook with the
    // log strings. Branding adds kxm.ini and the two pictures it names.
    PlayerSource Source(int ap, bool branding) {
        PlayerSource s;
        s.programFolder = program;
        s.backupAp = ap;
        s.branding = branding;
        s.playbook = "[System]\nxyz=0\n";
        return s;
    }
    platform::test::TempDir dir{"kx-player"};
    fs::path program = dir.path() / "Kestra";
    fs::path media = dir.path() / "media";
};

// The lookup ignores letter case and answers in the staged spelling: the two .dll names turn into
// .rcc, the .exe ending is dropped, and a name without a staged counterpart comes back unchanged.
TEST_F(PlayerMediaTest, StagedNamesStandForTheMediaNames) {
    EXPECT_EQ(StagedNameOf("rewindores1.dll"), "rewindores1.rcc");
    EXPECT_EQ(StagedNameOf("ORBSPROREWINDORES1.DLL"), "orbsprorewindores1.rcc");
    EXPECT_EQ(StagedNameOf("Tracelook3.exe"), "Tracelook3");
    EXPECT_EQ(StagedNameOf("logo.bmp"), "logo.bmp");
}

TEST_F(PlayerMediaTest, FullViewerCopiedThenKeptOrReplaced) {
    ASSERT_EQ(CopyPlayerToMedia(media, Source(1, true)), 1);
    EXPECT_EQ(Tree(media), (std::set<std::string>{"Playbook.INI", "rewindo.INI", "rewindores1.rcc",
                                                  "orbsprorewindores1.rcc", "Tracelook3",
                                                  "setuplang/REWINDO/REWINDOString_en.bin", "kxm.ini", "logo.bmp",
                                                  "pan.bmp"}));
    // A second backup: kept files stay, replaced ones are new.
    for (const char* f : {"rewindo.INI", "rewindores1.rcc", "Tracelook3", "logo.bmp"})
        WriteText(program / f, std::string("v2 ") + f);
    WriteText(program / "SetupLang/REWINDO/REWINDOString_en.bin", "en v2");
    PlayerSource again = Source(1, true);
    again.playbook = "[System]\nxyz=1\n";
    ASSERT_EQ(CopyPlayerToMedia(media, again), 1);
    // The viewer program, its INI and the language files on the medium win over newer ones in the
    // program folder.
    EXPECT_EQ(Slurp(media / "rewindo.INI"), "v1 rewindo.INI");
    EXPECT_EQ(Slurp(media / "Tracelook3"), "v1 Tracelook3");
    EXPECT_EQ(Slurp(media / "setuplang/REWINDO/REWINDOString_en.bin"), "en");
    // Resource files, pictures and Playbook.INI follow the latest backup instead.
    EXPECT_EQ(Slurp(media / "rewindores1.rcc"), "v2 rewindores1.rcc");
    EXPECT_EQ(Slurp(media / "logo.bmp"), "v2 logo.bmp");
    EXPECT_EQ(Slurp(media / "Playbook.INI"), "[System]\nxyz=1\n");
}

TEST_F(PlayerMediaTest, OtherBackupApTakesTheLogViewer) {
    ASSERT_EQ(CopyPlayerToMedia(media, Source(0, false)), 1);
    EXPECT_EQ(Tree(media), (std::set<std::string>{"Playbook.INI", "Histlook", "setuplang/log/LogString_en.bin"}));
}

TEST_F(PlayerMediaTest, NoLanguageFilesMeansNoBranding) {
    fs::remove_all(program / "SetupLang/REWINDO");
    // The result is 0 when the language folder has no source, and the branding step is then not
    // reached. The empty folder on the medium remains, since it is made before the files are
    // looked for.
    EXPECT_EQ(CopyPlayerToMedia(media, Source(1, true)), 0);
    EXPECT_FALSE(fs::exists(media / "kxm.ini"));
    EXPECT_FALSE(fs::exists(media / "logo.bmp"));
    EXPECT_TRUE(fs::is_directory(media / "setuplang/REWINDO"));
}

TEST_F(PlayerMediaTest, ExistingSetuplangWithoutTheViewersFolderGetsNoLanguageFiles) {
    // A setuplang folder that is already there is taken as it is: the viewer's own folder is not
    // added to it, yet the copy still counts as a success.
    fs::create_directories(media / "setuplang/log");
    EXPECT_EQ(CopyPlayerToMedia(media, Source(1, false)), 1);
    EXPECT_FALSE(fs::exists(media / "setuplang/REWINDO"));
    EXPECT_FALSE(fs::exists(media / "kxm.ini"));  // not branded at start-up
}

TEST_F(PlayerMediaTest, LogoNamesMustBePlainFilesOfTheProgramFolder) {
    // Lies beside the program folder, exactly where ../secret leads from there.
    WriteText(dir.path() / "secret", "secret");
    // Separators of both kinds, a drive prefix, the dot names and an empty name are all refused.
    // The last entry has only ordinary characters and is refused for its length of 30.
    struct Case {
        const char* name;
        bool plain;
    } cases[] = {
        {"logo.bmp", true},   {"../secret", false}, {"/etc/passwd", false}, {"sub/logo.bmp", false},
        {"C:logo.bmp", false}, {"..\\secret", false}, {"..", false},        {".", false},
        {"", false},          {"a23456789012345678901234567890", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsPlainLogoName(c.name), c.plain) << c.name;
    WriteText(program / "kxm.ini", "[PLAYBACK]\nLOGO=../secret\nLOGO_Pan=/etc/hostname\n");
    // Refused logo names do not fail the copy: kxm.ini is still put on the medium, just without
    // the pictures.
    ASSERT_EQ(CopyPlayerToMedia(media, Source(1, true)), 1);
    EXPECT_TRUE(fs::exists(media / "kxm.ini"));
    EXPECT_FALSE(fs::exists(dir.path() / "secret.copy"));
    EXPECT_EQ(Tree(media).count("hostname"), 0u);
    EXPECT_FALSE(fs::exists(media.parent_path() / "secret2"));
    // Searches the whole temporary tree, so a copy under any other folder or name containing the
    // word would be found; only the original may match.
    for (const std::string& f : Tree(dir.path()))
        EXPECT_TRUE(f.find("secret") == std::string::npos || f == "secret") << f;
}

}  // namespace
