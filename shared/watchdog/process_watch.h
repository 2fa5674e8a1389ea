#pragma once
// The watchdog's watch over the program that started it. The program ends
// normally by starting the watchdog with "/x" first, which ends the
// watchdog; a program that is gone without it (a crash, a kill) is started
// again the way it was started, at most kMaxRestartsPerHour times an hour. A later "/h" start of the watchdog
// hands over the program it names (the restarted one, or a new run).
//
// Poll() runs every half second or so on one thread.

#include <sys/types.h>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>

namespace watchdog_core {

// Starts the watched program again; absent for programs that are not restarted.
class IProgramStarter {
public:
    virtual ~IProgramStarter() = default;
    // Notes how `pid` was started (program, arguments, folder, environment)
    // while it still runs.
    virtual bool Remember(pid_t pid, std::string* error) = 0;
    // Starts it again as remembered; the new process id.
    virtual std::optional<pid_t> StartAgain(std::string* error) = 0;
};

class ProcessWatch {
public:
    static constexpr int kMaxRestartsPerHour = 5;
    // How long a program that is gone may take to say "/x" (its exit starts
    // the watchdog with it just before it ends), which ends the watchdog.
    static constexpr std::chrono::seconds kEndGrace{5};

    using Clock = std::chrono::steady_clock;
    struct Hooks {
        // The start time of a process (0: none, or ended); tells a process
        // from a later one with the same number. Default: /proc.
        std::function<unsigned long long(pid_t)> startTime;
        IProgramStarter* starter = nullptr;
        std::function<void(const std::string&)> log;
        std::function<Clock::time_point()> now;  // default: steady clock
        std::string programName = "the program";
    };
    explicit ProcessWatch(Hooks hooks);

    // Watches `pid` from now on; false when no such process runs.
    bool Watch(pid_t pid);
    enum class Result {
        Watching,
        Done,  // the program is gone for good (no starter): the watchdog ends
    };
    Result Poll();
    pid_t Pid() const { return pid_; }
    int RestartsInLastHour();

private:
    Hooks hooks_;
    pid_t pid_ = 0;
    unsigned long long start_ = 0;
    std::optional<Clock::time_point> goneSince_;
    std::deque<Clock::time_point> restarts_;
    bool limitLogged_ = false;
};

}  // namespace watchdog_core
