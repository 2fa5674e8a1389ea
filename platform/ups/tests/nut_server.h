/*
 * Runs a real UPS driver and daemon as child processes for tests to talk to over loopback. The
 * constructor only prepares folders, configuration and a port; the caller writes the device file,
 * then starts the driver and the daemon, each start waiting until its process shows signs of life.
 * Both children share one configuration folder and one state folder, passed through the
 * environment. Each can be stopped and started again on its own, since the port and the files stay
 * the same.
 */
#pragma once
// A UPS daemon of the test's own on 127.0.0.1: NUT's dummy-ups driver
// reading a .dev file and upsd on a free port, with their configuration and
// state folders in a temporary folder. Stopped by the object's end.

#include "platform/testing/script_server.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

class NutServer {
public:
    static constexpr const char* kDriver = "/lib/nut/dummy-ups";
    // Not /sbin/upsd: that wrapper refuses unless /etc/nut sets a mode.
    static constexpr const char* kDaemon = "/lib/nut/upsd";

    // Lets a test skip itself on a machine without these two programs instead of failing.
    static bool Available() {
        return std::filesystem::exists(kDriver) && std::filesystem::exists(kDaemon);
    }

    NutServer(std::filesystem::path dir, std::string ups = "testups") : dir_(std::move(dir)), ups_(std::move(ups)) {
        std::filesystem::create_directories(dir_ / "state");
        // Replaces whatever the umask gave, so that only the owner can enter the state folder.
        std::filesystem::permissions(dir_ / "state", std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
        // Chosen before any process starts, because upsd.conf must name it and a client may need
        // it early.
        port = platform::test::FreeLoopbackPort();
        Write("ups.conf", "[" + ups_ + "]\n  driver = dummy-ups\n  port = " + (dir_ / "ups.dev").string() +
                              "\n  desc = \"test\"\n");
        Write("upsd.conf", "LISTEN 127.0.0.1 " + std::to_string(port) + "\n");
        Write("upsd.users", "");
    }
    ~NutServer() {
        StopDaemon();
        StopDriver();
    }

    void WriteDev(int charge, const std::string& status, const std::string& mfr = "Acme",
                  const std::string& model = "Backup 1000") {
        // Written aside and renamed: the driver never reads half a file.
        Write("ups.dev.new", "battery.charge: " + std::to_string(charge) + "\nups.status: " + status +
                                 "\nups.mfr: " + mfr + "\nups.model: " + model + "\n");
        // A rename within one folder replaces the old file in one step, so a running driver sees
        // either the old values or the new ones.
        std::filesystem::rename(dir_ / "ups.dev.new", dir_ / "ups.dev");
    }

    bool StartDriver() {
        // The -D option keeps the process in the foreground; otherwise it would fork away and
        // driver_ would hold the pid of a parent that has already gone.
        driver_ = Spawn({kDriver, "-a", ups_, "-D"}, "driver.log");
        // The driver's socket in the state folder says it is up.
        return WaitFor([&] {
            for (const auto& e : std::filesystem::directory_iterator(dir_ / "state"))
                if (e.path().filename().string().find(ups_) != std::string::npos) return true;
            return false;
        });
    }
    void StopDriver() { Stop(driver_); }

    bool StartDaemon() {
        daemon_ = Spawn({kDaemon, "-D"}, "upsd.log");
        // An accepted connection proves only that upsd listens; it may not have the driver's data
        // yet, so callers still have to repeat their first reads.
        return WaitFor([&] { return Reachable(); });
    }
    void StopDaemon() { Stop(daemon_); }

    uint16_t port = 0;
    std::string Log(const std::string& name) const {
        std::ifstream in(dir_ / name);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    void Write(const std::string& name, const std::string& text) {
        std::ofstream(dir_ / name) << text;
        // The files are readable and writable by the owner alone, so the children must run as the
        // user who wrote them.
        std::filesystem::permissions(dir_ / name,
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::replace);
    }
    bool Reachable() const {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(fd);
        return ok;
    }
    template <class F>
    static bool WaitFor(F f) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!f()) {
            // One last check after the 30 s, in case the condition came true during the final
            // sleep.
            if (std::chrono::steady_clock::now() > end) return f();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }
    pid_t Spawn(std::vector<std::string> args, const std::string& log) {
        // Started by root, these programs would switch to their own user, who could not read the
        // owner-only files; this keeps them as root.
        if (geteuid() == 0) {
            args.push_back("-u");
            args.push_back("root");
        }
        // These strings live until exec because putenv stores the pointer it is given and makes no
        // copy.
        const std::string conf = "NUT_CONFPATH=" + dir_.string();
        const std::string state = "NUT_STATEPATH=" + (dir_ / "state").string();
        const std::string logPath = (dir_ / log).string();
        const pid_t pid = fork();
        if (pid == 0) {
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            putenv(const_cast<char*>(conf.c_str()));
            putenv(const_cast<char*>(state.c_str()));
            FILE* out = std::fopen(logPath.c_str(), "a");
            if (out) {
                dup2(fileno(out), 1);
                dup2(fileno(out), 2);
            }
            execv(argv[0], argv.data());
            // Reached only when exec fails. It leaves without running the exit handlers copied
            // from the test process; the parent notices only because its WaitFor runs out.
            _exit(127);
        }
        return pid;
    }
    // Takes the pid by reference and clears it once the child is reaped, so a second stop, as from
    // the destructor after an explicit one, does nothing and cannot signal a reused pid.
    static void Stop(pid_t& pid) {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        // 100 tries of 50 ms give the child about 5 s to end by itself before it is killed.
        for (int i = 0; i < 100; ++i) {
            if (waitpid(pid, nullptr, WNOHANG) == pid) {
                pid = 0;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = 0;
    }

    std::filesystem::path dir_;
    std::string ups_;
    pid_t driver_ = 0;
    pid_t daemon_ = 0;
};
