// The cabinet and its installer, into a temporary HOME: the cabinet's files
// and that it is made reproducibly, the desktop entry and the scheme's
// handler, the class in the installation's store, xdg-open of a link
// starting the installed host, which reaches the test's fake recorder; an
// awkward prefix, the uninstall and a missing library.
#include "platform/com/runtime.h"
#include "platform/registry/registry.h"
#include "platform/testing/temp_dir.h"
#include "webview/linkview_iface.h"
#include "webview/tests/fake_recorder.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using platform::test::ReadText;

// Runs the cabinet's install script, the desktop tools and the host itself as child processes,
// then checks what they leave on disk and what reaches a fake recorder. The fixture gives every
// child an environment whose HOME lies in the test's temporary folder. Exec waits for a child and
// hands back an Outcome, and Sh builds on it for the script. The tests unpack the cabinet before
// they install from it, and the link is opened only after the handler is registered.
struct Outcome {
    // Stays -1 when the child did not start, ran out of time or was ended by a signal, so a check
    // for 0 or 1 cannot pass on a run that never finished.
    int code = -1;
    std::string out, err;
};

class Installer : public ::testing::Test {
protected:
    void SetUp() override {
        // A copy of this process's environment: the changes below reach the children only.
        env_ = QProcessEnvironment::systemEnvironment();
        // An inherited XDG_DATA_HOME would move the entry out of the folder apps() names, and the
        // desktop variables would make xdg-open choose a desktop's own opener.
        for (const char* v : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS",
                              "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID",
                              "BROWSER", "DISPLAY", "KX_REGISTRY_FILE", "KX_APPDIR"})
            env_.remove(v);
        env_.insert("HOME", QString::fromStdString(home().string()));
        // xdg-open looks for a handler only where a display is said to be;
        // the host itself draws offscreen.
        env_.insert("WAYLAND_DISPLAY", "kestra-test-none");
        env_.insert("QT_QPA_PLATFORM", "offscreen");
        fs::create_directories(home());
    }
    fs::path home() const { return dir_ / "home"; }
    fs::path apps() const { return home() / ".local/share/applications"; }

    // Passes the arguments as they are, with no shell in between. The limit applies to the start
    // and to the finish separately. A timeout comes back as code -1 with the program's name in
    // err, which the assertions print.
    Outcome Exec(const QString& program, const QStringList& args, int ms = 120000) {
        QProcess p;
        p.setProcessEnvironment(env_);
        p.start(program, args);
        Outcome r;
        if (!p.waitForStarted(ms) || !p.waitForFinished(ms)) {
            p.kill();
            // The kill is only a request; this wait lets the child end before p is destroyed.
            p.waitForFinished();
            r.err = "did not finish: " + program.toStdString();
            return r;
        }
        // An exit code means something only after a normal exit.
        r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = p.readAllStandardOutput().toStdString();
        r.err = p.readAllStandardError().toStdString();
        return r;
    }
    // The first element is the script's path and the rest are its arguments. Each stays one
    // argument, so a prefix with blanks, dollar signs or quotes reaches the script unchanged.
    Outcome Sh(const std::vector<std::string>& args) {
        QStringList a;
        for (const auto& s : args) a << QString::fromStdString(s);
        return Exec("/bin/sh", a);
    }
    // The cabinet unpacked into a folder of the test.
    fs::path Unpack(const std::string& name) {
        const fs::path to = dir_ / name;
        fs::create_directories(to);
        const Outcome r = Exec("tar", {"-xzf", KX_TEST_CABINET, "-C", QString::fromStdString(to.string())});
        // A fatal assertion cannot be used in a function that returns a value, so a failed unpack
        // is recorded here and the test goes on.
        EXPECT_EQ(r.code, 0) << r.err;
        return to;
    }
    // Returns the whole line, key included, or an empty string when there is none. The search is
    // tied to position 0, so a TryExec= line does not match.
    std::string ExecLine() {
        std::istringstream in(ReadText(apps() / "linkview.desktop"));
        for (std::string l; std::getline(in, l);)
            if (l.rfind("Exec=", 0) == 0) return l;
        return "";
    }

    platform::test::TempDir dir_{"lv-install"};
    QProcessEnvironment env_;
};

// The host started by xdg-open, found by its program file; 0 for none.
pid_t HostPid(const fs::path& program) {
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string id = e.path().filename().string();
        // Only the all-digit names under /proc are processes.
        if (id.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code ec;
        // A process that has just ended, or whose link may not be read, gives an empty path
        // through ec and so does not match, where the other overload would throw.
        if (fs::read_symlink(e.path() / "exe", ec) == program) return pid_t(std::stoi(id));
    }
    return 0;
}

TEST_F(Installer, CabinetHoldsTheHostAndItsLibrariesAndIsReproducible) {
    const Outcome list = Exec("tar", {"-tzf", KX_TEST_CABINET});
    ASSERT_EQ(list.code, 0) << list.err;
    // The whole listing is compared, so an added, missing or reordered member fails.
    EXPECT_EQ(list.out,
              "install.sh\nLinkview/\nLinkview/libkxcom.so\nLinkview/libkxmsgbox.so\nLinkview/liblinkview.so\nLinkview/libpictran.so\n"
              "Linkview/linkview\n");
    const fs::path unpacked = Unpack("cab");
    for (const char* f : {"linkview", "liblinkview.so"}) {
        const Outcome d = Exec("readelf", {"-d", QString::fromStdString((unpacked / "Linkview" / f).string())});
        // $ORIGIN makes the loader look beside the file itself, so the libraries are found
        // wherever the cabinet is unpacked. The brackets show that the entry holds nothing else.
        EXPECT_NE(d.out.find("[$ORIGIN]"), std::string::npos) << f << d.out;
        EXPECT_EQ(d.out.find(KX_TEST_BUILD_DIR), std::string::npos) << f;  // no path of this build
    }
    // The same inputs give the same bytes.
    const fs::path again = dir_ / "again.cab";
    // The file list arrives separated by '|' and becomes a CMake list with ';'. The definitions
    // must stand before -P for the script to see them.
    const Outcome make = Exec(KX_TEST_CMAKE, {"-DOUT=" + QString::fromStdString(again.string()),
                                          "-DWORK=" + QString::fromStdString((dir_ / "work").string()),
                                          "-DINSTALLER=" KX_TEST_INSTALLER, "-DSTRIP=" KX_TEST_STRIP,
                                          "-DFILES=" + QString(KX_TEST_CABINET_FILES).replace('|', ';'), "-P", KX_TEST_MAKE_CABINET});
    ASSERT_EQ(make.code, 0) << make.err;
    // A time stamp or member order that varied between runs would show here.
    EXPECT_EQ(ReadText(again), ReadText(KX_TEST_CABINET));
}

TEST_F(Installer, InstallsTheSchemeHandlerThatXdgOpenStarts) {
    const fs::path cab = Unpack("cab");
    const Outcome install = Sh({(cab / "install.sh").string()});
    ASSERT_EQ(install.code, 0) << install.out << install.err;
    // With no --prefix the script installs beneath HOME, here the test's own.
    const fs::path prefix = home() / ".local/share/linkview";
    const fs::path program = prefix / "Linkview/linkview";
    for (const char* f : {"linkview", "liblinkview.so", "libpictran.so", "libkxcom.so", "libkxmsgbox.so"})
        EXPECT_TRUE(fs::is_regular_file(prefix / "Linkview" / f)) << f;

    EXPECT_EQ(Exec("xdg-mime", {"query", "default", "x-scheme-handler/linkview"}).out, "linkview.desktop\n");
    // %u hands the host the one link it was opened with.
    EXPECT_EQ(ExecLine(), "Exec=" + program.string() + " %u");
    const Outcome validate = Exec("desktop-file-validate", {QString::fromStdString((apps() / "linkview.desktop").string())});
    EXPECT_EQ(validate.code, 0) << validate.out << validate.err;
    // The validator can print warnings and still exit with 0, so its output must be empty too.
    EXPECT_EQ(validate.out, "");
    EXPECT_TRUE(fs::exists(apps() / "mimeinfo.cache"));  // update-desktop-database ran
    {
        platform::Registry store(prefix / "registry.dat");
        // The path must lead to the installed copy, not to the unpacked cabinet. A missing key
        // yields the empty default and fails.
        EXPECT_EQ(store.getString(com::ClassKey(linkview::CLSID_Linkview) + "\\InprocServer32", ""),
                  (prefix / "Linkview/liblinkview.so").string());
        EXPECT_EQ(store.getString("SOFTWARE\\Classes\\LINKVIEW.LinkviewCtrl.1\\CLSID", ""),
                  com::FormatGuid(linkview::CLSID_Linkview));
    }

    // Started before the link is built, because the link carries its port.
    linkview::test::FakeRecorder recorder(
        linkview::test::StandardText(1, [](int) { return "<1,1><0,0>"; }),
        [](const std::string&) { return linkview::test::FakeRecorder::Response{404, {}, -1}; });
    // Not run through Exec, which would block until the host ends; the recorder has to be watched
    // meanwhile.
    QProcess open;
    open.setProcessEnvironment(env_);
    open.start("xdg-open", {QString::fromStdString("linkview:?ServerIP=127.0.0.1&Port=" +
                                                   std::to_string(recorder.Port()) + "&Quality=0")});
    ASSERT_TRUE(open.waitForStarted(30000));
    bool reached = false;
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
         !reached && std::chrono::steady_clock::now() < until;)
        if (!(reached = recorder.Count("$$C") > 0)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(reached) << open.readAllStandardError().toStdString();
    // The host ends on SIGTERM as on its window's close; xdg-open then
    // reports the handler's success.
    pid_t host = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(host = HostPid(program)) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Must come before the kill: a pid of 0 would signal the test's whole process group.
    ASSERT_NE(host, 0);
    kill(host, SIGTERM);
    ASSERT_TRUE(open.waitForFinished(60000));
    EXPECT_EQ(open.exitCode(), 0) << open.readAllStandardError().toStdString();
}

TEST_F(Installer, AwkwardPrefixUninstallAndMissingLibraries) {
    const fs::path cab = Unpack("cab");
    // The blank forces quoting. The dollar sign becomes \$ inside the quotes, and the entry's own
    // string escaping doubles that backslash, so the file holds two backslashes before it; the
    // double quotes go the same way.
    const fs::path prefix = dir_ / "odd $dir \"x\"";
    Outcome r = Sh({(cab / "install.sh").string(), "--prefix", prefix.string()});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    // Quoted, with the reserved characters escaped twice over.
    EXPECT_EQ(ExecLine(), "Exec=\"" + dir_.path().string() + "/odd \\\\$dir \\\\\"x\\\\\"/Linkview/linkview\" %u");
    const Outcome validate = Exec("desktop-file-validate", {QString::fromStdString((apps() / "linkview.desktop").string())});
    EXPECT_EQ(validate.code, 0) << validate.out << validate.err;
    {
        // The scope ends the store before the uninstall removes its file.
        platform::Registry store(prefix / "registry.dat");
        EXPECT_TRUE(store.keyExists(com::ClassKey(linkview::CLSID_Linkview)));
    }

    // The prefix is given again, since it is not the default one.
    r = Sh({(cab / "install.sh").string(), "--prefix", prefix.string(), "--uninstall"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_FALSE(fs::exists(prefix));
    EXPECT_FALSE(fs::exists(apps() / "linkview.desktop"));
    EXPECT_EQ(ReadText(home() / ".config/mimeapps.list").find("linkview"), std::string::npos);
    EXPECT_EQ(Exec("xdg-mime", {"query", "default", "x-scheme-handler/linkview"}).out, "");

    // A library the host needs is missing: named, and nothing installed.
    fs::remove(cab / "Linkview/libkxcom.so");
    const fs::path other = dir_ / "other";
    r = Sh({(cab / "install.sh").string(), "--prefix", other.string()});
    // Exactly 1, since any non-zero value would also accept the -1 of a run that did not finish.
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("libkxcom.so"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(other));
    // The uninstall above removed the entry, so one found here could only come from this refused
    // run.
    EXPECT_FALSE(fs::exists(apps() / "linkview.desktop"));
}

}  // namespace
