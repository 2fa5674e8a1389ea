/*
 * Tests the choice of exit back end, the fake's records, the logind call descriptions and the
 * autostart entries. The fixture points XDG_CONFIG_HOME at a temporary folder and clears
 * KX_EXIT_REQUESTER, so results do not depend on the user's environment and no entry lands in the
 * real autostart folder. Requests are sent to the fake only; for logind the tests stop at the name
 * and the call description.
 */
#include "platform/power/exit_requester.h"
#include "platform/power/startup_shortcut.h"
#include "platform/testing/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;
using platform::ExitAction;

namespace {

class PowerTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
        unsetenv("KX_EXIT_REQUESTER");
        // Remembered because one test points HOME at the temporary folder; TearDown puts it back
        // for the tests that follow in this process.
        if (const char* h = std::getenv("HOME")) home_ = h;
    }
    void TearDown() override {
        setenv("HOME", home_.c_str(), 1);
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("KX_EXIT_REQUESTER");
    }
    static std::string read(const fs::path& p) {
        std::ifstream in(p);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    platform::test::TempDir tmp_{"kx-power"};
    // Initialized from tmp_, so it must stay declared after it.
    fs::path dir_ = tmp_.path();
    std::string home_;
};

TEST_F(PowerTest, FactoryChoosesByEnvironmentThenSetting) {
    // Only the name is compared: calling request() on this object could end the session of whoever
    // runs the tests.
    EXPECT_STREQ(platform::makeExitRequester()->name(), "logind");
    EXPECT_STREQ(platform::makeExitRequester("fake")->name(), "fake");
    setenv("KX_EXIT_REQUESTER", "fake", 1);
    EXPECT_STREQ(platform::makeExitRequester("logind")->name(), "fake");
    setenv("KX_EXIT_REQUESTER", "logind", 1);
    EXPECT_STREQ(platform::makeExitRequester("fake")->name(), "logind");
}

TEST_F(PowerTest, FakeRecordsEveryRequestAndLeavesALineForOthers) {
    const fs::path log = dir_ / "exits.log";
    setenv("KX_EXIT_REQUESTER", ("fake:" + log.string()).c_str(), 1);
    auto r = platform::makeExitRequester();
    ASSERT_STREQ(r->name(), "fake");
    EXPECT_TRUE(r->request(ExitAction::Reboot));
    EXPECT_TRUE(r->request(ExitAction::PowerOff));
    EXPECT_TRUE(r->request(ExitAction::LogOff));
    EXPECT_EQ(read(log), "reboot\npoweroff\nlogoff\n");
    // requests() is not part of the interface, so the concrete type is needed to reach the list.
    auto* fake = dynamic_cast<platform::FakeExitRequester*>(r.get());
    ASSERT_NE(fake, nullptr);
    EXPECT_EQ(fake->requests(),
              (std::vector<ExitAction>{ExitAction::Reboot, ExitAction::PowerOff, ExitAction::LogOff}));

    // The folder "no/such" does not exist and O_CREAT makes only the file, so the open fails and
    // request() must give a reason.
    platform::FakeExitRequester broken((dir_ / "no" / "such" / "file").string());
    std::string error;
    EXPECT_FALSE(broken.request(ExitAction::Reboot, &error));
    EXPECT_FALSE(error.empty());
}

TEST_F(PowerTest, LogindCallsAreNonInteractive) {
    struct Case {
        ExitAction action;
        const char* path;
        const char* method;
    };
    const Case cases[] = {
        {ExitAction::Reboot, "/org/freedesktop/login1", "Reboot"},
        {ExitAction::PowerOff, "/org/freedesktop/login1", "PowerOff"},
        {ExitAction::LogOff, "", "Terminate"},  // the session's path is looked up
    };
    // The empty path for LogOff matters as much as the others: it is what makes request() look up
    // the session.
    for (const auto& c : cases) {
        const auto call = platform::logindCallFor(c.action);
        EXPECT_EQ(call.path, c.path);
        EXPECT_EQ(call.method, c.method);
        EXPECT_FALSE(call.interactive);
    }
    EXPECT_EQ(platform::logindCallFor(ExitAction::Reboot).interface, "org.freedesktop.login1.Manager");
    EXPECT_EQ(platform::logindCallFor(ExitAction::LogOff).interface, "org.freedesktop.login1.Session");
}

TEST_F(PowerTest, StartupShortcutWrittenAndRemoved) {
    const fs::path p = platform::startupShortcutPath("kestra");
    EXPECT_EQ(p, dir_ / "autostart" / "kestra.desktop");
    std::string error;
    ASSERT_TRUE(platform::writeStartupShortcut("kestra", "Kestra", "/opt/kx/Kestra", {"/s"}, &error))
        << error;
    const std::string text = read(p);
    EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
    EXPECT_NE(text.find("Type=Application\n"), std::string::npos);
    EXPECT_NE(text.find("Exec=/opt/kx/Kestra /s\n"), std::string::npos);
    // Rewriting replaces it.
    ASSERT_TRUE(platform::writeStartupShortcut("kestra", "Kestra", "/opt/kx/Kestra", {}));
    // The line break right after the program shows that the "/s" of the first write is gone.
    EXPECT_NE(read(p).find("Exec=/opt/kx/Kestra\n"), std::string::npos);
    EXPECT_TRUE(platform::removeStartupShortcut("kestra"));
    EXPECT_FALSE(fs::exists(p));
    EXPECT_TRUE(platform::removeStartupShortcut("kestra"));  // nothing left: fine

    // With the variable unset the path must fall back to .config below HOME.
    unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", dir_.c_str(), 1);
    EXPECT_EQ(platform::startupShortcutPath("kestra"), dir_ / ".config" / "autostart" / "kestra.desktop");
}

TEST_F(PowerTest, StartupShortcutRefusesBadNamesAndQuotesArguments) {
    // In turn: empty, a leading dot with a slash, a slash alone, a hidden name, and a blank.
    for (const char* bad : {"", "../x", "a/b", ".hidden", "a b"}) {
        EXPECT_TRUE(platform::startupShortcutPath(bad).empty()) << bad;
        EXPECT_FALSE(platform::writeStartupShortcut(bad, "", "/bin/true", {})) << bad;
    }
    EXPECT_FALSE(platform::writeStartupShortcut("kx", "", "relative/prog", {}));
    // The line break would otherwise put a second Exec line into the entry.
    EXPECT_FALSE(platform::writeStartupShortcut("kx", "", "/bin/true", {"a\nExec=evil"}));

    EXPECT_EQ(platform::desktopExecArg("/s"), "/s");
    EXPECT_EQ(platform::desktopExecArg("50%"), "50%%");
    EXPECT_EQ(platform::desktopExecArg("a b"), "\"a b\"");
    // The blank and the quotes force quoting, and then each inner quote and the dollar sign get a
    // backslash: the result reads "say \"\$x\"" with its outer quotes.
    EXPECT_EQ(platform::desktopExecArg("say \"$x\""), "\"say \\\"\\$x\\\"\"");
    EXPECT_EQ(platform::desktopExecArg(""), "\"\"");
    // The argument is C:\x with one backslash; the eight in the expected literal below stand for
    // four in the file.
    ASSERT_TRUE(platform::writeStartupShortcut("kx", "K", "/opt/my dir/Kestra", {"C:\\x"}));
    // Quoting first, then the value escapes: one backslash becomes four.
    EXPECT_NE(read(platform::startupShortcutPath("kx")).find("Exec=\"/opt/my dir/Kestra\" \"C:\\\\\\\\x\"\n"),
              std::string::npos);
}

}  // namespace
