/*
 * Exercises the typed-path check, the drive kind lookup and both folder dialogs against real
 * temporary directories. The check is driven without widgets through a lambda that answers the
 * create question. The dialog test calls OnOk directly instead of running an event loop, and a
 * message box handler stands in for the user. That handler is shared by the whole process, so the
 * test installs it before the first box can appear and removes it at the end. The screenshots are
 * written out but not compared with anything.
 */
#include "shared/folderpick/folder_dialog.h"

#include "platform/testing/temp_dir.h"
#include "platform/msgbox/message_box.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace folderpick;

namespace {
// Must run before the first widget is built. The argument variables are static because
// QApplication keeps references to them for as long as it lives.
QApplication& App() {
    static int argc = 1;
    static char name[] = "folderpick";
    static char* argv[] = {name, nullptr};
    // Never destroyed: the file models' threads end with the process.
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Showing the widget and processing events lets its layout settle before the size is read for the
// image.
void SaveScreen(QWidget& w, const char* name) {
    w.show();
    App().processEvents();
    QImage img(w.size(), QImage::Format_ARGB32);
    img.fill(Qt::white);
    w.render(&img);
    fs::create_directories(KX_TEST_SCREENS_DIR);
    img.save(QString(KX_TEST_SCREENS_DIR) + "/" + name);
}
}  // namespace

// The OK button's check: every outcome from the typed text.
TEST(FolderCheck, OutcomesOfTheTypedPath) {
    platform::test::TempDir dir("kx-fpick");
    const std::string base = dir.path().string();
    fs::create_directories(dir.path() / "Video");
    std::ofstream(dir.path() / "file.txt") << "x";
    fs::create_directories(dir.path() / "ro");
    // Without the write bit an ordinary user cannot create anything inside "ro", which the
    // CreateFailed check near the end relies on.
    fs::permissions(dir.path() / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    // The cases run in order on one directory, so a folder made by an earlier case is still there
    // for later ones.
    struct Case {
        std::string typed;
        bool answer;
        Check want;
        std::string folder;  // relative to base; "" for the base itself
    } cases[] = {
        {"", true, Check::Accepted, ""},
        {"Video", true, Check::Accepted, "Video"},
        {"Video/", true, Check::Accepted, "Video"},
        {base + "/Video//", true, Check::Accepted, "Video"},
        {"file.txt", true, Check::IsFile, ""},
        {"New", true, Check::Accepted, "New"},
        {"Later", false, Check::Declined, ""},
        {"a/b/c", true, Check::CreateFailed, ""},  // the parent must exist
        {std::string("bad\x01name"), true, Check::InvalidFolder, ""},
        {std::string(300, 'x'), true, Check::InvalidFolder, ""},
    };
    // Root ignores permission bits, so creating "ro/x" would succeed and the write-protected check
    // is skipped for it.
    const bool root = geteuid() == 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        std::string folder, message, asked;
        // The lambda records the question before answering, which lets the text be compared
        // afterwards. fromEnter keeps its default of false here, hence the otherOk text expected
        // below.
        const Check got = CheckTypedFolder(
            c.typed, base, Texts{}, [&](const std::string& q) { asked = q; return c.answer; }, &folder, &message);
        EXPECT_EQ(got, c.want);
        if (got == Check::Accepted) {
            EXPECT_EQ(folder, c.folder.empty() ? base : (dir.path() / c.folder).string());
        }
        // For "New" the question is "New" followed by createQuestion, so the text shows what was
        // typed and not the resolved path.
        if (c.want == Check::Declined || c.typed == "New") {
            EXPECT_EQ(asked, c.typed + Texts{}.createQuestion);
        }
        if (got == Check::CreateFailed) {
            EXPECT_EQ(message, Texts{}.otherOk);
        }
    }
    EXPECT_TRUE(fs::is_directory(dir.path() / "New"));
    EXPECT_FALSE(fs::exists(dir.path() / "Later"));
    if (!root) {
        std::string folder, message;
        // The last argument marks the check as coming from Enter, which selects otherEnter instead
        // of otherOk for the same kind of failure.
        EXPECT_EQ(CheckTypedFolder("ro/x", base, Texts{}, [](const std::string&) { return true; }, &folder, &message,
                                   true),
                  Check::CreateFailed);
        EXPECT_EQ(message, Texts{}.otherEnter);
    }
    fs::permissions(dir.path() / "ro", fs::perms::owner_all);
}

TEST(FolderCheck, DriveKindsFromTheMountType) {
    struct Case {
        const char* type;
        bool removable;
        DriveKind want;
    } cases[] = {{"ext4", false, DriveKind::Fixed},     {"vfat", true, DriveKind::Removable},
                 {"nfs4", false, DriveKind::Network},   {"cifs", false, DriveKind::Network},
                 {"fuse.sshfs", false, DriveKind::Network}, {"iso9660", true, DriveKind::CdRom},
                 {"udf", false, DriveKind::CdRom},      {"", false, DriveKind::Fixed}};
    // The type outranks the device flag: "iso9660" with removable set is still CdRom, while "vfat"
    // with it is Removable. An empty type counts as Fixed.
    for (const Case& c : cases) EXPECT_EQ(KindOfFsType(c.type, c.removable), c.want) << c.type;
    // A real path resolves through the mount table.
    EXPECT_NE(DriveKindOf("/proc/does/not/exist"), DriveKind::CdRom);
}

TEST(FolderDialogs, OkChecksTheTypedFolderAndScreens) {
    App();
    platform::test::TempDir dir("kx-fpick");
    fs::create_directories(dir.path() / "Video");
    std::ofstream(dir.path() / "clip.avi") << "x";
    std::vector<std::string> boxes;
    // Yes-no boxes are answered with Yes, so a missing folder gets created. Other boxes are just
    // acknowledged.
    setMessageBoxHandlerForTesting([&](const std::string&, const std::string& text, unsigned flags) {
        boxes.push_back(text);
        return (flags & MB_TYPEMASK) == MB_YESNO ? IDYES : IDOK;
    });
    Texts t;
    t.okCaption = "Confirm";
    CFolderDialog dlg(dir.path().string(), t, nullptr);
    EXPECT_EQ(dlg.OkButton()->text(), "Confirm");
    EXPECT_EQ(dlg.Folder(), dir.path().string() + "/");
    SaveScreen(dlg, "setup_folder_dialog.png");
    dlg.PathEdit()->setText("clip.avi");
    dlg.OnOk();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "clip.avi\nThis is a file not a directory.");
    // A refused path must leave the dialog open, so its result is still the initial 0.
    EXPECT_EQ(dlg.result(), 0);
    dlg.PathEdit()->setText("Made");
    // "Made" does not exist yet: the handler answers Yes, the folder is created under the initial
    // one and the dialog accepts.
    dlg.OnOk();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.Folder(), (dir.path() / "Made").string() + "/");
    EXPECT_TRUE(fs::is_directory(dir.path() / "Made"));

    CPathBrowseDlg browse((dir.path() / "Video").string(), Texts{}, nullptr);
    EXPECT_EQ(browse.Folder(), (dir.path() / "Video").string());
    SaveScreen(browse, "setup_path_browse.png");
    // The handler captures the local boxes by reference, so it must not stay installed after the
    // test returns.
    setMessageBoxHandlerForTesting(nullptr);
}
