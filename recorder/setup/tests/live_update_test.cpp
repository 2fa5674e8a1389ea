// The live update: version texts, the server's text made safe, the public
// key setting, the detached signature damaged at every byte, the installer's
// look-up, and the dialog against pyftpdlib on 127.0.0.1 (active mode):
// offers, refusals and their history-log lines, a signed package unpacked
// and its installer started before the restart request, packages with a bad
// or missing signature never unpacked, Stop, and the faults of the package.

#include "recorder/setup/live_update_dialog.h"
#include "recorder/setup/update_package.h"
#include "update_fixture.h"

#include "page_test_env.h"
#include "recorder/core/history_log.h"
#include "recorder/core/reg_values.h"
#include "recorder/core/string_resources.h"

#include <QKeyEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using updatetest::ClosedPort;
using updatetest::FtpServer;
using updatetest::KeyPair;

// A missing file reads as an empty string, so an empty History() also covers a log that was never
// created.
std::string ReadFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}
void WriteFile(const fs::path& p, const std::string& s) {
    // Parent folders are made on the way, which lets the tests write entries such as sub/Setup.exe
    // in one call.
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << s;
}

// Waits for a condition while keeping the dialog alive: the calling thread is the GUI thread, so
// the worker's results would not be shown if it merely slept. The condition is tested before the
// clock, so one that already holds succeeds even with a zero bound. False means that the time ran
// out.
bool PumpUntil(const std::function<bool()>& done, std::chrono::seconds bound = 60s) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TEST(LiveUpdateVersion, VersionStringRules) {
    // Validity asks for two dots, not for digits: "a.b.c" passes with zeros and suffix c, while
    // "4.0" fails but keeps the parts it has. Blanks and signs before a number are accepted, and a
    // number too large stops at the int maximum. A last character that is not a letter, as in
    // "1.2.3/", gives no suffix.
    struct Case {
        const char* text;
        bool valid;
        int major, minor, build;
        char suffix;
    } cases[] = {
        {"4.0.9", true, 4, 0, 9, 0},         {"4.0.12a", true, 4, 0, 12, 'a'}, {"4.0", false, 4, 0, 0, 0},
        {"", false, 0, 0, 0, 0},             {"4", false, 4, 0, 0, 0},         {" 4. 1.x7b", true, 4, 1, 0, 'b'},
        {"-3.+2.5", true, -3, 2, 5, 0},      {"1.2.3/", true, 1, 2, 3, 0},     {"1.2.3.", true, 1, 2, 0, 0},
        {"99999999999.1.1", true, 2147483647, 1, 1, 0},                       {"a.b.c", true, 0, 0, 0, 'c'},
    };
    for (const auto& c : cases) {
        const CVersionString v(c.text);
        EXPECT_EQ(v.IsValid(), c.valid) << c.text;
        EXPECT_EQ(v.GetMajor(), c.major) << c.text;
        EXPECT_EQ(v.GetMinor(), c.minor) << c.text;
        EXPECT_EQ(v.GetBuild(), c.build) << c.text;
        EXPECT_EQ(v.GetSuffix(), c.suffix) << c.text;
    }
    // A build is newer only within the same major, minor and suffix: 4.0.12 follows 4.0.9, but
    // 4.1.0 and 5.0.1 do not. A missing installed version counts as 0.0.0, so it accepts 0.0.1 and
    // refuses 4.0.12.
    struct Offer {
        const char* installed;
        const char* offered;
        bool newer;
    } offers[] = {
        {"4.0.9", "4.0.12", true},   {"4.0.9", "4.1.0", false},  {"4.0.9", "5.0.1", false},
        {"4.0.9a", "4.0.12", false}, {"4.0.9a", "4.0.12a", true}, {"4.0.9", "4.0.9", false},
        {"", "0.0.1", true},         {"", "4.0.12", false},       {"4.0.12", "4.0.9", false},
    };
    for (const auto& o : offers)
        EXPECT_EQ(IsNewerBuild(CVersionString(o.offered), CVersionString(o.installed)), o.newer)
            << o.installed << " -> " << o.offered;
}

TEST(LiveUpdateVersion, ServerTextLosesControlCharactersAndIsCutTo63) {
    EXPECT_EQ(CleanServerText("4.0.12"), "4.0.12");
    // Control characters go, line breaks and DEL among them, so server text cannot start a log
    // line of its own. The printable rest of the escape sequence, "[31m", stays.
    EXPECT_EQ(CleanServerText("4.0\r\n[LiveUpdate] fake\x1b[31m.1\x7f"), "4.0[LiveUpdate] fake[31m.1");
    EXPECT_EQ(CleanServerText(std::string(100, '9')), std::string(63, '9'));
    // Cleaning comes before the cut. The other way round, the 70 line breaks would use up the 63
    // characters and the version would be lost.
    EXPECT_EQ(CleanServerText(std::string(70, '\n') + "1.2.3"), "1.2.3");
}

TEST(LiveUpdatePackage, PublicKeySetting) {
    // 64 hex digits make the 32 bytes of the key. The last pair mixes a digit with a capital, and
    // its value 0x0f is checked below.
    const std::string hex64 = std::string(62, 'a') + "0F";
    EXPECT_TRUE(ParseUpdatePublicKey(hex64));
    // Blanks and line ends around the key are dropped, as they easily come along with a pasted
    // setting.
    EXPECT_EQ(ParseUpdatePublicKey("  " + hex64 + "\n")->back(), '\x0f');
    // Blanks within the digits are refused: the fifth text has the right length of 64, but its
    // last pair is a blank and a 1.
    for (const std::string& bad : {std::string(), std::string(63, 'a'), std::string(65, 'a'), std::string(64, 'g'),
                                  std::string(62, 'a') + " 1", std::string(128, 'a')})
        EXPECT_FALSE(ParseUpdatePublicKey(bad)) << bad;
}

class Package : public ::testing::Test {
protected:
    // Declared before the two paths, because members are initialised in this order and the paths
    // are built from it.
    platform::test::TempDir dir{"kx-lu-pkg"};
    KeyPair key;
    fs::path pkg = dir.path() / "KXsp.zip";
    fs::path sig = dir.path() / "KXsp.zip.sig";
    // The default cap of 1 MiB lies far above the 300 test bytes, so size decides just in the case
    // that passes its own cap.
    PackageCheck Check(const std::string& hex, uint64_t cap = 1 << 20) {
        return VerifyUpdatePackage(pkg.string(), sig.string(), hex, cap);
    }
};

TEST_F(Package, SignatureHoldsOnlyForTheSignedBytesDamagedAtEveryByte) {
    std::string bytes(300, '\0');
    // The values wrap at 256 and differ from one byte to the next, so the file is not one repeated
    // byte.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7);
    const std::string s = key.Sign(bytes);
    WriteFile(pkg, bytes);
    WriteFile(sig, s);
    ASSERT_EQ(Check(key.Hex()), PackageCheck::Valid);
    // Every byte of the package changed, and the package cut at every length.
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::string d = bytes;
        // One flipped bit in an otherwise equal file of the same length is the smallest damage
        // there is.
        d[i] = char(d[i] ^ 1);
        WriteFile(pkg, d);
        EXPECT_EQ(Check(key.Hex()), PackageCheck::Mismatch) << i;
        // At i = 0 the file is empty, which also counts as a mismatch and not as unreadable.
        WriteFile(pkg, bytes.substr(0, i));
        EXPECT_EQ(Check(key.Hex()), PackageCheck::Mismatch) << i;
    }
    WriteFile(pkg, bytes + "x");
    EXPECT_EQ(Check(key.Hex()), PackageCheck::Mismatch);
    // The package is made whole again before the signature is damaged; otherwise the mismatches
    // below could still come from the package.
    WriteFile(pkg, bytes);
    // Every byte of the signature changed; the signature cut or too long.
    for (size_t i = 0; i < s.size(); ++i) {
        std::string d = s;
        // A changed byte leaves the length right, so the signature is checked and does not match.
        // A wrong length, one newline too many included, already counts as no signature.
        d[i] = char(d[i] ^ 0x80);
        WriteFile(sig, d);
        EXPECT_EQ(Check(key.Hex()), PackageCheck::Mismatch) << i;
        WriteFile(sig, s.substr(0, i));
        EXPECT_EQ(Check(key.Hex()), PackageCheck::NoSignature) << i;
    }
    WriteFile(sig, s + "\n");
    EXPECT_EQ(Check(key.Hex()), PackageCheck::NoSignature);
    WriteFile(sig, s);
    // Another key, no key, a package over the cap, a symlinked package, none.
    KeyPair other;
    EXPECT_EQ(Check(other.Hex()), PackageCheck::Mismatch);
    EXPECT_EQ(Check(""), PackageCheck::NoKey);
    // One byte below the package's 300, so the cap is tested right at its edge.
    EXPECT_EQ(Check(key.Hex(), 299), PackageCheck::TooLarge);
    fs::rename(pkg, dir.path() / "real.zip");
    // The link leads to the intact, correctly signed package and is still refused: the path itself
    // has to be a regular file.
    fs::create_symlink(dir.path() / "real.zip", pkg);
    EXPECT_EQ(Check(key.Hex()), PackageCheck::Unreadable);
    // Removes the link and not its target, so now the package path is really empty.
    fs::remove(pkg);
    EXPECT_EQ(Check(key.Hex()), PackageCheck::Unreadable);
    fs::remove(sig);
    // With both files gone the answer is NoSignature, while a missing package alone gave
    // Unreadable, so the signature file is looked at before the package.
    EXPECT_EQ(Check(key.Hex()), PackageCheck::NoSignature);
    // The empty package can be signed too.
    WriteFile(pkg, "");
    WriteFile(sig, key.Sign(""));
    EXPECT_EQ(Check(key.Hex()), PackageCheck::Valid);
}

TEST_F(Package, InstallerIsOneRegularSetupExeAtTheTopIgnoringCase) {
    // An empty name in found means that no installer may be picked. Two spellings of the name are
    // refused rather than one being chosen by chance, which relies on a file system that tells
    // upper from lower case.
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        const char* found;
    } cases[] = {
        {"plain", [](const fs::path& f) { WriteFile(f / "Setup.exe", "x"); }, "Setup.exe"},
        {"other case", [](const fs::path& f) { WriteFile(f / "sETUP.EXE", "x"); }, "sETUP.EXE"},
        {"two spellings", [](const fs::path& f) { WriteFile(f / "setup.exe", "x"), WriteFile(f / "SETUP.exe", "y"); },
         ""},
        {"only deeper", [](const fs::path& f) { WriteFile(f / "sub" / "Setup.exe", "x"); }, ""},
        {"a folder", [](const fs::path& f) { fs::create_directories(f / "Setup.exe"); }, ""},
        {"a symlink", [](const fs::path& f) { WriteFile(f / "real", "x"), fs::create_symlink(f / "real", f / "Setup.exe"); },
         ""},
        {"missing", [](const fs::path& f) { WriteFile(f / "Setup.exe.txt", "x"); }, ""},
    };
    for (const auto& c : cases) {
        const fs::path f = dir.path() / "case";
        // Starts from an empty folder, so a Setup.exe left by the case before cannot be found in
        // this one.
        fs::remove_all(f);
        fs::create_directories(f);
        c.make(f);
        const std::string got = FindInstaller(f.string());
        EXPECT_EQ(got, *c.found ? (f / c.found).string() : "") << c.what;
    }
    const std::string work = MakeUpdateWorkFolder(dir.path().string());
    ASSERT_FALSE(work.empty());
    struct stat st{};
    ASSERT_EQ(stat(work.c_str(), &st), 0);
    // The work folder is open to its owner alone, so other users of the machine cannot swap files
    // in it between check and start.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // A missing parent is not created; the empty string reports the failure.
    EXPECT_EQ(MakeUpdateWorkFolder((dir.path() / "missing").string()), "");
}

// ---- the dialog against the FTP server -----------------------------------------------------

class LiveUpdate : public PageTest {
protected:
    // The defaults are a full success: 4.0.9 installed, 4.0.12 on the server and the matching
    // public key set. A test then spoils the one thing it is about.
    void SetUp() override {
        PageTest::SetUp();
        SetHistoryLogPath((dir.path() / "history.log").string());
        fs::create_directories(work);
        fs::create_directories(kx);
        RegSetString("LiveUpdate", "ServerIP", "127.0.0.1");
        RegSetString("LiveUpdate", "PublicKey", key.Hex());
        RegSetString("setup", "version", "4.0.9");
        Offer("4.0.12");
    }
    void TearDown() override {
        // The log is turned away from the test folder before the base class tears down.
        SetHistoryLogPath("");
        PageTest::TearDown();
    }
    void Offer(const std::string& version) { updatetest::OfferVersion(kx, version); }
    // A package with the given entries, signed (or not) beside it.
    void Publish(const std::vector<ZipSpec>& entries, bool sign = true) {
        // A null key publishes the package without a signature file.
        updatetest::PublishPackage(kx, entries, sign ? &key : nullptr);
    }
    void PublishBytes(const std::string& bytes, bool sign = true) {
        updatetest::PublishBytes(kx, bytes, sign ? &key : nullptr);
    }
    // A shell script stands in for the installer; its first line lets the system run it despite
    // the name. It writes its arguments to the marker too, so a marker of just "installed" shows
    // that it was started without any.
    std::vector<ZipSpec> Installer() {
        return {{"Setup.exe", "#!/bin/sh\necho installed \"$@\" > '" + marker.string() + "'\n"},
                {"data/readme.txt", "new build"}};
    }
    LiveUpdateOptions Options(uint16_t port) {
        LiveUpdateOptions o;
        o.ftp.port = port;
        o.ftp.connectTimeout = 20s;
        // The dialog makes its own work folder inside this one, which keeps it within the test's
        // temporary folder.
        o.workParent = work.string();
        return o;
    }
    // Opens the dialog and waits for the version check to end. Both conditions are needed: the
    // worker may be gone before the dialog has handled its result, and Close is enabled once it
    // has. The restart request merely counts here.
    std::unique_ptr<CLiveUpdateDlg> Open(uint16_t port) {
        auto dlg = std::make_unique<CLiveUpdateDlg>([this] { ++restarts; }, nullptr, Options(port));
        dlg->show();
        EXPECT_TRUE(PumpUntil([&] { return !dlg->WorkerRunning() && dlg->CloseButton()->isEnabled(); }));
        return dlg;
    }
    // Download pressed; waits until the worker is gone and the dialog settled.
    void Download(CLiveUpdateDlg& dlg) {
        ASSERT_TRUE(dlg.DownloadButton()->isVisible());
        QTest::mouseClick(dlg.DownloadButton(), Qt::LeftButton);
        // Close is locked while the download runs, so the dialog cannot be left with a worker
        // still writing to its folder.
        EXPECT_FALSE(dlg.CloseButton()->isEnabled());
        EXPECT_TRUE(PumpUntil([&] { return !dlg.WorkerRunning(); }));
        QCoreApplication::processEvents();
    }
    std::string History() { return ReadFile(dir.path() / "history.log"); }
    // Status texts are string resources counted from 8000, so Status(221) is resource 8221.
    std::string Status(int entry) { return LoadResourceString(8000 + entry); }

    // The order of these members matters: kx is built from root, and the paths are built from the
    // base class's dir.
    KeyPair key;
    fs::path root = dir.path() / "ftproot";
    fs::path kx = updatetest::UpdateFolder(root);
    fs::path work = dir.path() / "work";
    fs::path marker = dir.path() / "installed.txt";
    int restarts = 0;
};

TEST_F(LiveUpdate, NewerBuildIsOfferedAndOnlyCloseLeaves) {
    FtpServer ftp(root);
    ASSERT_NE(ftp.port, 0);
    RegSetString("LiveUpdate", "ServerIP", "127.0.0.1");
    auto dlg = Open(ftp.port);
    EXPECT_EQ(dlg->Status(), "The new version \"4.0.12\" was found!\r\nClick the \"Download\" button for download!");
    EXPECT_TRUE(dlg->DownloadButton()->isVisible());
    EXPECT_EQ(dlg->DownloadButton()->text(), "Download");
    EXPECT_EQ(dlg->windowTitle(), "LiveUpdate");
    EXPECT_FALSE(fs::exists(dlg->WorkFolder() + "/Version.ini")) << "deleted after the check";
    EXPECT_EQ(History(), "");
    SaveScreen(dlg.get(), "live_update_offered");
    // Alt+F4, Esc and the window's close box leave it open; Close ends it.
    QKeyEvent altF4(QEvent::KeyPress, Qt::Key_F4, Qt::AltModifier);
    // sendEvent delivers before it returns, so an event object on the stack is enough.
    QCoreApplication::sendEvent(dlg.get(), &altF4);
    QTest::keyClick(dlg.get(), Qt::Key_Escape);
    dlg->close();
    EXPECT_TRUE(dlg->isVisible());
    // The name is kept in a copy because the dialog is destroyed before the folder is checked
    // again.
    const std::string folder = dlg->WorkFolder();
    EXPECT_TRUE(fs::is_directory(folder));
    QTest::mouseClick(dlg->CloseButton(), Qt::LeftButton);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    dlg.reset();
    EXPECT_FALSE(fs::exists(folder)) << "no installer started: the work folder goes";
}

TEST_F(LiveUpdate, CheckOutcomesAndTheirHistoryLines) {
    FtpServer ftp(root);
    ASSERT_NE(ftp.port, 0);
    // An invalid version or a missing version file leaves this text standing in the dialog; the
    // reason goes to the history log alone.
    const std::string connected = Status(221);
    // In the hostile case the escape character goes first and the cut follows: "[2J4.0" is 6
    // characters, so 57 of the 80 x remain to make 63.
    struct Case {
        const char* what;
        std::function<void()> arrange;
        bool closedPort;
        std::string status;   // exact, or a prefix when `prefix`
        bool prefix;
        std::string logged;   // a part of the history line; "" none
    } cases[] = {
        {"no newer build", [&] { Offer("4.1.0"); }, false,
         "No newer version was found!\r\nThis version of product is the newest version!", false, ""},
        {"same build", [&] { Offer("4.0.9"); }, false, "No newer version was found!", true, ""},
        {"suffix differs", [&] { Offer("4.0.12a"); }, false, "No newer version was found!", true, ""},
        {"invalid version", [&] { Offer("4.0"); }, false, connected, false, "[LiveUpdate] Invalid Version: 4.0\r\n"},
        {"hostile version text", [&] { Offer("\x1b[2J4.0" + std::string(80, 'x')); }, false, connected, false,
         "[LiveUpdate] Invalid Version: [2J4.0" + std::string(57, 'x') + "\r\n"},
        {"version file missing", [&] { fs::remove(kx / "Version.ini"); }, false, connected, false,
         "[LiveUpdate] ERROR "},
        {"server not listening", [] {}, true, "Failed to connect", true, "[LiveUpdate] ERROR!  Failed to connect"},
        {"no server set", [] { RegSetString("LiveUpdate", "ServerIP", ""); }, false,
         "No update server is set (LiveUpdate ServerIP).", false,
         "[LiveUpdate] ERROR!  No update server is set"},
        {"server name that would steer the URL", [] { RegSetString("LiveUpdate", "ServerIP", "evil@127.0.0.1/x#"); },
         false, "The update server's name holds characters a host name cannot have.", false, "[LiveUpdate] ERROR!  "},
        {"installed version missing, 0.0.1 offered", [&] { RegSetString("setup", "version", ""), Offer("0.0.1"); },
         false, "The new version \"0.0.1\" was found!", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The log grows by appending, so the line of the case before would otherwise be found
        // again.
        fs::remove(dir.path() / "history.log");
        // Earlier cases change the server, the installed version and the offer, so all three are
        // set back before arrange makes its one change.
        RegSetString("LiveUpdate", "ServerIP", "127.0.0.1");
        RegSetString("setup", "version", "4.0.9");
        Offer("4.0.12");
        c.arrange();
        auto dlg = Open(c.closedPort ? ClosedPort() : ftp.port);
        if (c.prefix) EXPECT_EQ(dlg->Status().rfind(c.status, 0), 0u) << dlg->Status();
        else EXPECT_EQ(dlg->Status(), c.status);
        // Download shows exactly when a newer version was found, so no failed check can lead on to
        // a download.
        EXPECT_EQ(dlg->DownloadButton()->isVisible(), c.status.rfind("The new version", 0) == 0);
        const std::string h = History();
        if (!c.logged.empty()) EXPECT_NE(h.find(c.logged), std::string::npos) << h;
        else EXPECT_EQ(h, "");
        // Holds for all the cases: the version text from the server reaches the log without its
        // escape character.
        EXPECT_EQ(h.find('\x1b'), std::string::npos);
    }
    // The server setting is written back, so it exists after the first check.
    platform::Registry::instance().deleteKey("SOFTWARE\\Quillon Systems\\QMR\\LiveUpdate");
    Open(ftp.port);
    platform::RegValue v;
    EXPECT_TRUE(platform::Registry::instance().getValue("SOFTWARE\\Quillon Systems\\QMR\\LiveUpdate", "ServerIP", v));
}

TEST_F(LiveUpdate, SignedPackageIsUnpackedItsInstallerStartedThenTheRestartIsAsked) {
    FtpServer ftp(root);
    ASSERT_NE(ftp.port, 0);
    Publish(Installer());
    auto dlg = Open(ftp.port);
    const std::string folder = dlg->WorkFolder();
    Download(*dlg);
    EXPECT_EQ(dlg->Status(), "\"Download complete!\"");
    // The worker is done but the dialog waits about a second before it asks for the restart, so
    // this state can still be seen here.
    EXPECT_EQ(dlg->CurrentState(), CLiveUpdateDlg::State::Installing);
    EXPECT_FALSE(dlg->DownloadButton()->isEnabled());
    EXPECT_EQ(dlg->ProgressBar()->value(), 100);
    SaveScreen(dlg.get(), "live_update_installing");
    ASSERT_TRUE(PumpUntil([&] { return restarts == 1; }));
    EXPECT_FALSE(dlg->isVisible());
    // The installer is a process of its own and may finish later. The shell creates the marker
    // before it writes, so the content is awaited and not just the file.
    ASSERT_TRUE(PumpUntil([&] { return ReadFile(marker) == "installed\n"; }));
    // The installer stays where it runs; the downloaded files went.
    struct stat st{};
    ASSERT_EQ(stat((folder + "/KXsp/Setup.exe").c_str(), &st), 0);
    // The owner's execute bit is set, without which the unpacked script could not be started.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(ReadFile(folder + "/KXsp/data/readme.txt"), "new build");
    EXPECT_FALSE(fs::exists(folder + "/KXsp.zip"));
    EXPECT_FALSE(fs::exists(folder + "/KXsp.zip.sig"));
    EXPECT_EQ(History(), "");
    dlg.reset();
    // Unlike after a plain Close, the folder outlives the dialog, because the installer is running
    // from it.
    EXPECT_TRUE(fs::exists(folder + "/KXsp/Setup.exe"));
}

TEST_F(LiveUpdate, PackagesThatFailAreNeverRunAndSomeNeverUnpacked) {
    FtpServer ftp(root);
    ASSERT_NE(ftp.port, 0);
    // The same text serves a bad signature, a missing key and a package without an installer; the
    // unpacked column tells them apart.
    const std::string damaged = Status(232);
    KeyPair other;
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::string status;
        bool unpacked;  // the package folder exists afterwards
    } cases[] = {
        {"signature missing", [&] { Publish(Installer(), false); }, damaged, false},
        {"signature of other bytes",
         [&] {
             Publish(Installer());
             // Publish has written a good signature, so this one must come after it. It is a real
             // signature by the right key, just for other content.
             WriteFile(kx / "KXsp.zip.sig", key.Sign("other bytes"));
         },
         damaged, false},
        {"signature by another key",
         [&] {
             Publish(Installer());
             // The signature fits these very bytes but was made with a key that the recorder does
             // not hold, so the configured key decides.
             WriteFile(kx / "KXsp.zip.sig", other.Sign(ReadFile(kx / "KXsp.zip")));
         },
         damaged, false},
        {"no key configured",
         [&] {
             Publish(Installer());
             // Without a key nothing can be verified, and the package is refused instead of being
             // accepted unchecked.
             RegSetString("LiveUpdate", "PublicKey", "");
         },
         damaged, false},
        {"package not on the server", [&] { fs::remove(kx / "KXsp.zip"); }, Status(234), false},
        {"signed, not a zip", [&] { PublishBytes("MZ this is no zip archive"); }, Status(230), false},
        {"signed, hostile entry", [&] { Publish({{"ok.txt", "x"}, {"../escape.txt", "x"}}); }, Status(231), true},
        {"signed, no installer", [&] { Publish({{"data/readme.txt", "x"}}); }, damaged, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The case without a key clears this setting, so it is put back each round.
        RegSetString("LiveUpdate", "PublicKey", key.Hex());
        c.arrange();
        auto dlg = Open(ftp.port);
        Download(*dlg);
        EXPECT_EQ(dlg->Status(), c.status);
        EXPECT_TRUE(dlg->CloseButton()->isEnabled());
        EXPECT_EQ(dlg->DownloadButton()->text(), "Download");
        // The folder appears only once the signature holds and the file opens as a zip: the
        // hostile entry and the missing installer come to light during or after unpacking.
        EXPECT_EQ(fs::exists(dlg->WorkFolder() + "/KXsp"), c.unpacked);
        // From the package folder KXsp, "../escape.txt" would land in the work folder, so that is
        // where it is looked for.
        EXPECT_FALSE(fs::exists(dlg->WorkFolder() + "/escape.txt"));
        EXPECT_FALSE(fs::exists(marker));
        if (std::string(c.what) == "signature missing") SaveScreen(dlg.get(), "live_update_refused");
        QTest::qWait(1200);  // past the restart timer's second
        EXPECT_EQ(restarts, 0);
        EXPECT_TRUE(dlg->isVisible());
    }
}

TEST_F(LiveUpdate, PackageOverTheSizeCapEndsAsATransferError) {
    FtpServer ftp(root);
    ASSERT_NE(ftp.port, 0);
    // 1.5 MiB against a cap of 1 MiB. The bytes carry a good signature, so size alone can be the
    // reason for the refusal.
    std::string big(1536 * 1024, 'b');
    PublishBytes(big);
    RegSetInt("LiveUpdate", "MaxPackageMB", 1);
    auto dlg = Open(ftp.port);
    Download(*dlg);
    EXPECT_EQ(dlg->Status(), "The update file is larger than the size cap.\r\nPlease try again latter!");
    EXPECT_NE(History().find("[LiveUpdate] ERROR!  The update file is larger than the size cap."), std::string::npos);
    // What had arrived before the cap was hit is deleted as well.
    EXPECT_FALSE(fs::exists(dlg->WorkFolder() + "/KXsp.zip"));
}

TEST_F(LiveUpdate, StopEndsTheDownloadAsUserInterrupt) {
    FtpServer ftp(root, true);
    ASSERT_NE(ftp.port, 0);
    std::string bytes(4 << 20, '\0');
    // The fixed seed makes the same 4 MiB on each run.
    std::mt19937 rng(7);
    for (char& b : bytes) b = char(rng());
    PublishBytes(bytes);
    auto dlg = Open(ftp.port);
    QTest::mouseClick(dlg->DownloadButton(), Qt::LeftButton);
    // Stop must hit a transfer under way. The wait therefore ends on a progress text with an
    // amount above 0.00, neither before the first data nor on resource text 226.
    ASSERT_TRUE(PumpUntil([&] { return dlg->Status().rfind("File downloaded: ", 0) == 0 &&
                                       dlg->Status().rfind("File downloaded: 0.00 ", 0) != 0 &&
                                       dlg->Status() != Status(226); }));
    EXPECT_EQ(dlg->DownloadButton()->text(), "Stop");
    SaveScreen(dlg.get(), "live_update_downloading");
    // The same button now reads Stop, so this second click ends the download instead of starting
    // another.
    QTest::mouseClick(dlg->DownloadButton(), Qt::LeftButton);
    // Checked without running the event loop in between, so the click handler itself waits until
    // the worker has ended.
    EXPECT_FALSE(dlg->WorkerRunning());
    EXPECT_EQ(dlg->Status(), "User interrupt!");
    EXPECT_TRUE(dlg->DownloadButton()->isEnabled());
    EXPECT_EQ(dlg->DownloadButton()->text(), "Download");
    EXPECT_TRUE(dlg->CloseButton()->isEnabled());
    EXPECT_FALSE(fs::exists(dlg->WorkFolder() + "/KXsp"));
    EXPECT_EQ(restarts, 0);
    // A stop by the user is not an error and leaves no line in the history log.
    EXPECT_EQ(History(), "");
}


TEST_F(LiveUpdate, ASilentServerEndsTheCheckByItsTimeOut) {
    // A listener that takes the connection and never greets.
    const int silent = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so bind picks a free one and getsockname then reports which.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(silent, reinterpret_cast<sockaddr*>(&a), &len);
    // The kernel completes connections for a listening socket without any accept, so the client
    // gets through and then waits for a greeting that does not come.
    ASSERT_EQ(listen(silent, 4), 0);
    LiveUpdateOptions o = Options(ntohs(a.sin_port));
    // The connect time-out does not help here because connecting succeeds; it is this 2 second
    // limit on a silent transfer that ends the check.
    o.ftp.lowSpeedTime = 2s;
    // The dialog is never shown, and the check runs all the same, since the constructor starts it.
    CLiveUpdateDlg dlg([this] { ++restarts; }, nullptr, o);
    EXPECT_TRUE(PumpUntil([&] { return !dlg.WorkerRunning() && dlg.CloseButton()->isEnabled(); }));
    // Closed after the worker has ended. Closing earlier would drop the connection, and the check
    // would fail for that reason and not by its time-out.
    close(silent);
    EXPECT_FALSE(dlg.Status().empty());
    EXPECT_NE(dlg.Status(), Status(220));
    EXPECT_NE(History().find("[LiveUpdate] ERROR!  "), std::string::npos) << History();
    EXPECT_FALSE(dlg.DownloadButton()->isVisible());
}

}  // namespace
