// The restart helper's command line, the wait for a process's end, and the
// helper program itself restarting a program with its arguments and
// environment.
#include "recorder/restart/restart_request.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;

namespace {

// One command line and the command it must parse to; `name` labels the failure messages.
struct CommandCase {
    const char* name;
    std::vector<std::string> args;
    std::optional<RestartCommand> expected;  // nullopt: refused
};

RestartCommand Restart(pid_t pid, std::string program, std::vector<std::string> rest = {}) {
    RestartCommand c;
    c.restart = true;
    c.request.pid = pid;
    c.request.program = std::move(program);
    c.request.args = std::move(rest);
    return c;
}

// Covers both switches, the pid's limits and the absolute path rule. The shell characters in the
// second case must come back unchanged, as plain text.
TEST(ParseRestartCommand, GoodShortAndHostileCommandLines) {
    const CommandCase cases[] = {
        {"restart", {"/s", "4321", "/opt/kx/Kestra"}, Restart(4321, "/opt/kx/Kestra")},
        {"restart with arguments",
         {"/s", "7", "/opt/kx/Kestra", "a b", "", "$(rm -rf ~)"},
         Restart(7, "/opt/kx/Kestra", {"a b", "", "$(rm -rf ~)"})},
        {"nothing to do", {"/t"}, RestartCommand{}},
        {"none", {}, std::nullopt},
        {"switch only", {"/s"}, std::nullopt},
        {"no program", {"/s", "12"}, std::nullopt},
        {"pid zero", {"/s", "0", "/k"}, std::nullopt},
        {"negative pid", {"/s", "-5", "/k"}, std::nullopt},
        {"signed pid", {"/s", "+5", "/k"}, std::nullopt},
        {"pid with tail", {"/s", "12x", "/k"}, std::nullopt},
        {"pid too large", {"/s", "99999999999", "/k"}, std::nullopt},
        {"empty pid", {"/s", "", "/k"}, std::nullopt},
        {"relative program", {"/s", "12", "Kestra"}, std::nullopt},
        {"empty program", {"/s", "12", ""}, std::nullopt},
        {"/t with more", {"/t", "12"}, std::nullopt},
        {"other case", {"/S", "12", "/k"}, std::nullopt},
        {"unknown switch", {"/x"}, std::nullopt},
    };
    for (const CommandCase& c : cases) {
        std::string error;
        const auto cmd = ParseRestartCommand(c.args, &error);
        // Both sides must agree on refused or accepted before either is dereferenced below.
        ASSERT_EQ(cmd.has_value(), c.expected.has_value()) << c.name;
        if (!cmd) {
            // A refusal has to explain itself, because the helper prints this text before it exits
            // with 2.
            EXPECT_FALSE(error.empty()) << c.name;
            continue;
        }
        EXPECT_EQ(cmd->restart, c.expected->restart) << c.name;
        EXPECT_EQ(cmd->request.pid, c.expected->request.pid) << c.name;
        EXPECT_EQ(cmd->request.program, c.expected->request.program) << c.name;
        EXPECT_EQ(cmd->request.args, c.expected->request.args) << c.name;
    }
}

TEST(RestartRequest, ThisProcessReadsBackFromTheHelperArguments) {
    std::string error;
    const auto self = RestartRequestForThisProcess(&error);
    ASSERT_TRUE(self) << error;
    EXPECT_EQ(self->pid, getpid());
    // Ties the test to the name of its own binary; renaming the test target means changing this
    // string too.
    EXPECT_EQ(fs::path(self->program).filename(), "kx_restart_tests");
    EXPECT_TRUE(fs::is_regular_file(self->program));
    // Writer and parser are checked against each other, with whatever arguments the test runner
    // was given.
    const auto back = ParseRestartCommand(RestartHelperArgs(*self), &error);
    ASSERT_TRUE(back) << error;
    EXPECT_TRUE(back->restart);
    EXPECT_EQ(back->request.pid, self->pid);
    EXPECT_EQ(back->request.program, self->program);
    EXPECT_EQ(back->request.args, self->args);
}

// Forks a child that does nothing until a signal kills it. The caller has to kill and reap it; a
// failed fork returns -1, which is why callers assert a pid above 0.
pid_t Sleeper() {
    const pid_t pid = fork();
    if (pid == 0) {
        pause();
        _exit(0);
    }
    return pid;
}

// An ended process whose parent has not reaped it yet counts as ended.
TEST(ProcessEnd, AZombieHasEnded) {
    EXPECT_NE(ProcessStartTime(getpid()), 0u);
    const pid_t child = Sleeper();
    ASSERT_GT(child, 0);
    const unsigned long long start = ProcessStartTime(child);
    EXPECT_NE(start, 0u);
    // The child is killed but not reaped until waitpid below, so in between it is a zombie that
    // still holds its pid. The wait can return only if a zombie's start time reads as 0.
    kill(child, SIGKILL);
    WaitForProcessEnd(child, start, std::chrono::milliseconds(10));
    EXPECT_EQ(ProcessStartTime(child), 0u);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(ProcessStartTime(child), 0u);
}

// Gives each test its own temporary folder and the means to run the real helper binary and read
// its exit code.
class RestartHelper : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so it needs a writable string, which
        // afterwards holds the real folder name.
        std::string tmpl = (fs::temp_directory_path() / "kx-restart-XXXXXX").string();
        ASSERT_TRUE(mkdtemp(tmpl.data()));
        dir_ = tmpl;
    }
    void TearDown() override {
        // With an error code remove_all reports trouble there instead of throwing out of the
        // teardown.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // Runs the helper with exactly the given arguments and environment; the caller has to reap the
    // pid it returns.
    pid_t Spawn(const std::vector<std::string>& args, char** env) {
        std::vector<char*> argv{const_cast<char*>(KX_TEST_RESTART_HELPER)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_t pid = 0;
        EXPECT_EQ(posix_spawn(&pid, KX_TEST_RESTART_HELPER, nullptr, nullptr, argv.data(), env), 0);
        return pid;
    }
    // Blocks until the process ends. -1 stands for a failed wait or death by a signal, so it can't
    // be confused with a real exit code of 0 to 255.
    static int ExitCode(pid_t pid) {
        int status = 0;
        if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
        return WEXITSTATUS(status);
    }
    fs::path dir_;
};

TEST_F(RestartHelper, StartsTheProgramAgainOnceItHasEnded) {
    // The "recorder": notes its arguments and an environment value.
    const fs::path program = dir_ / "recorder";
    const fs::path out = dir_ / "started.txt";
    // The script writes to a .tmp file and renames it when done, so once `out` exists its text is
    // complete. It prints its own path, each argument and KX_PROBE on separate lines.
    std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" \"$KX_PROBE\" > '" << out.string()
                           << ".tmp'\nmv '" << out.string() << ".tmp' '" << out.string() << "'\n";
    fs::permissions(program, fs::perms::owner_all);

    const pid_t recorder = Sleeper();
    ASSERT_GT(recorder, 0);
    // Set only while the helper is spawned. The value can therefore reach the restarted program
    // only through the helper's environment, and its "$HOME" shows whether a shell expanded it on
    // the way.
    setenv("KX_PROBE", "kept; $HOME", 1);
    const pid_t helper =
        Spawn({"/s", std::to_string(recorder), program.string(), "one two", "", "*"}, environ);
    unsetenv("KX_PROBE");
    ASSERT_GT(helper, 0);
    // While the recorder runs the helper waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(fs::exists(out));
    // 0 from waitpid with WNOHANG means that the child exists and has not ended.
    EXPECT_EQ(waitpid(helper, nullptr, WNOHANG), 0);

    kill(recorder, SIGKILL);  // left unreaped: a zombie has ended too
    EXPECT_EQ(ExitCode(helper), 0);
    // The helper exits as soon as the program is started, not when it is finished, so the file may
    // appear later. The loop allows 600 times 100 ms, one minute.
    for (int i = 0; i < 600 && !fs::exists(out); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    waitpid(recorder, nullptr, 0);
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    // The empty argument shows as a blank line, and "*" was not expanded to file names.
    EXPECT_EQ(text.str(), program.string() + "\none two\n\n*\nkept; $HOME\n");
}

// The watchdog's way: another process read back as it was started, and
// started again the same way (arguments, working folder, environment).
TEST_F(RestartHelper, AnotherProcessIsStartedAgainAsItWasStarted) {
    // "$$" is the shell's own pid, so each start writes a file of its own, named after the pid
    // that StartProgram reports. The endless loop keeps the process alive while its /proc entries
    // are read.
    const std::string script =
        "printf '%s|%s|%s|%s\\n' \"$PWD\" \"$KX_PROBE\" \"$0\" \"$1\" > out-$$; "
        "while :; do sleep 0.05; done";
    RestartRequest first;
    first.program = "/bin/sh";
    // After "-c" and the script, sh takes the next argument as $0 and the one after it as $1.
    first.args = {"-c", script, "name with blank", "$(no shell)"};
    first.cwd = dir_.string();
    // This is the whole environment of the new process; nothing of the test's own is added to it.
    first.environment = std::vector<std::string>{"KX_PROBE=kept; $HOME", "PATH=/usr/bin:/bin"};
    pid_t a = 0;
    std::string error;
    ASSERT_TRUE(StartProgram(first, &a, &error)) << error;
    for (int i = 0; i < 600 && !fs::exists(dir_ / ("out-" + std::to_string(a))); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));

    const auto again = RestartRequestForProcess(a, &error);
    ASSERT_TRUE(again) << error;
    EXPECT_EQ(again->pid, a);
    // /bin/sh may be a symbolic link, while /proc gives the resolved file, so both sides are
    // resolved before comparing.
    EXPECT_EQ(fs::canonical(again->program), fs::canonical("/bin/sh"));
    EXPECT_EQ(again->args, first.args);
    EXPECT_EQ(again->cwd, dir_.string());
    EXPECT_EQ(again->environment, first.environment);
    kill(a, SIGKILL);
    waitpid(a, nullptr, 0);
    // Once reaped, the process has no /proc entry left and its program link can't be read. `again`
    // holds copies and stays usable.
    EXPECT_FALSE(RestartRequestForProcess(a, &error)) << "gone";

    pid_t b = 0;
    ASSERT_TRUE(StartProgram(*again, &b, &error)) << error;
    const fs::path out = dir_ / ("out-" + std::to_string(b));
    for (int i = 0; i < 600 && !fs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kill(b, SIGKILL);
    waitpid(b, nullptr, 0);
    std::ifstream in(out);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, dir_.string() + "|kept; $HOME|name with blank|$(no shell)");

    RestartRequest missing;
    missing.program = (dir_ / "no-such-program").string();
    // Nothing is started here, and the error has to name the program that failed.
    EXPECT_FALSE(StartProgram(missing, &b, &error));
    EXPECT_NE(error.find("no-such-program"), std::string::npos);
}

TEST_F(RestartHelper, RefusesABadCommandLineAndStartsNothing) {
    EXPECT_EQ(ExitCode(Spawn({"/s", "12"}, environ)), 2);
    // Pid 1 does not end, so the helper can exit here only because the relative path is refused
    // before any waiting begins.
    EXPECT_EQ(ExitCode(Spawn({"/s", "1", "relative"}, environ)), 2);
    EXPECT_EQ(ExitCode(Spawn({"/t"}, environ)), 0);
}

}  // namespace
