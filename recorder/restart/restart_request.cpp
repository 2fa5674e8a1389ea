/*
 * Describes a running process by its /proc entries and starts it again once it has ended.
 * requestFor collects the pid, program path and arguments, and for another process also its folder
 * and environment. RestartHelperArgs flattens a request into an argument list, and
 * ParseRestartCommand turns such a list back into a request. The helper then calls
 * WaitForProcessEnd before StartProgram, so that the old and the new process don't overlap.
 * Failures come back as false or nullopt, with a text in the caller's error string if one was
 * given.
 */
#include "recorder/restart/restart_request.h"

#include "platform/process/process_id.h"

#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

extern char** environ;

namespace {

constexpr const char* kDeletedSuffix = " (deleted)";

// Always returns false, so a bool function can return the call itself; functions with an optional
// result call it and then return nullopt.
bool fail(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
}

}  // namespace

// The folder and environment of `r` are not carried over. Pid 7, program "/opt/p" and the argument
// "a b" give "/s", "7", "/opt/p", "a b"; the blank needs no quoting because each argument stays
// its own string.
std::vector<std::string> RestartHelperArgs(const RestartRequest& r) {
    std::vector<std::string> out{"/s", std::to_string(r.pid), r.program};
    out.insert(out.end(), r.args.begin(), r.args.end());
    return out;
}

namespace {

// The zero-separated fields of a /proc file ("cmdline", "environ").
std::optional<std::vector<std::string>> readZeroSeparated(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> out;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\0', start);
        // The last field may lack its closing zero. Empty fields are kept, so "a\0\0b\0" gives
        // "a", "" and "b", and an empty argument survives the restart.
        if (end == std::string::npos) end = text.size();
        out.emplace_back(text, start, end - start);
        start = end + 1;
    }
    return out;
}

std::optional<std::string> readLink(const std::string& link) {
    std::string target(PATH_MAX, '\0');
    const ssize_t n = readlink(link.c_str(), target.data(), target.size());
    // readlink cuts a long target without an error, so a completely filled buffer counts as a
    // failure and not as a path.
    if (n <= 0 || size_t(n) >= target.size()) return std::nullopt;
    target.resize(size_t(n));
    return target;
}

std::optional<RestartRequest> requestFor(const std::string& proc, pid_t pid, bool full, std::string* error) {
    RestartRequest r;
    r.pid = pid;
    std::optional<std::string> exe = readLink(proc + "/exe");
    if (!exe) {
        fail(error, "cannot read " + proc + "/exe: " + std::strerror(errno));
        return std::nullopt;
    }
    // A program file replaced while it ran (an update): the new file starts.
    const size_t suffix = std::strlen(kDeletedSuffix);
    if (exe->size() > suffix && exe->compare(exe->size() - suffix, suffix, kDeletedSuffix) == 0)
        exe->resize(exe->size() - suffix);
    r.program = *exe;
    const auto argv = readZeroSeparated(proc + "/cmdline");
    if (!argv) {
        fail(error, "cannot read " + proc + "/cmdline");
        return std::nullopt;
    }
    // The first field is the program's own name, which StartProgram puts back from r.program. A
    // process can have an empty command line, and begin() + 1 would then be out of range.
    if (!argv->empty()) r.args.assign(argv->begin() + 1, argv->end());
    if (full) {
        // An unreadable folder is tolerated and left empty, which StartProgram takes as "stay in
        // the caller's folder"; an unreadable environment refuses the request.
        r.cwd = readLink(proc + "/cwd").value_or("");
        r.environment = readZeroSeparated(proc + "/environ");
        if (!r.environment) {
            fail(error, "cannot read " + proc + "/environ");
            return std::nullopt;
        }
    }
    return r;
}

}  // namespace

std::optional<RestartRequest> RestartRequestForThisProcess(std::string* error) {
    return requestFor("/proc/self", getpid(), false, error);
}

std::optional<RestartRequest> RestartRequestForProcess(pid_t pid, std::string* error) {
    if (pid <= 0) {
        fail(error, "not a process id: " + std::to_string(pid));
        return std::nullopt;
    }
    return requestFor("/proc/" + std::to_string(pid), pid, true, error);
}

bool StartProgram(const RestartRequest& r, pid_t* child, std::string* error) {
    // The pointers lead into the strings of `r`, which therefore has to stay unchanged until
    // posix_spawn returns.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(r.program.c_str()));
    for (const std::string& a : r.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    // An environment that is set but empty starts the program with no variables at all; only
    // nullopt passes on the caller's own.
    if (r.environment) {
        for (const std::string& e : *r.environment) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The file actions run in the child, so the caller keeps its descriptors and its working
    // folder.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (!r.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, r.cwd.c_str());
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, r.program.c_str(), &actions, nullptr, argv.data(),
                               r.environment ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number instead of setting errno. On failure *child is left
    // untouched.
    if (rc != 0) return fail(error, "cannot start " + r.program + ": " + std::strerror(rc));
    if (child) *child = pid;
    return true;
}

std::optional<RestartCommand> ParseRestartCommand(const std::vector<std::string>& args, std::string* error) {
    RestartCommand c;
    if (args.size() == 1 && args[0] == "/t") return c;
    if (args.empty() || args[0] != "/s") {
        fail(error, "expected /s <pid> <program> [<argument>...] or /t");
        return std::nullopt;
    }
    if (args.size() < 3) {
        fail(error, "/s needs the pid and the program to start");
        return std::nullopt;
    }
    const std::optional<pid_t> pid = platform::ParseProcessId(args[1]);
    if (!pid) {
        fail(error, "not a process id: " + args[1]);
        return std::nullopt;
    }
    if (args[2].empty() || args[2][0] != '/') {
        fail(error, "the program must be an absolute path: " + args[2]);
        return std::nullopt;
    }
    c.restart = true;
    c.request.pid = *pid;
    c.request.program = args[2];
    // With exactly three arguments begin() + 3 is end(), and the program gets no arguments.
    c.request.args.assign(args.begin() + 3, args.end());
    return c;
}

// Comparing the start time as well as the pid ends the wait even if the pid has meanwhile gone to
// a new process. A startTime of 0 means the process had already ended when it was looked up, so
// there is no wait.
void WaitForProcessEnd(pid_t pid, unsigned long long startTime, std::chrono::milliseconds poll) {
    while (startTime != 0 && ProcessStartTime(pid) == startTime) std::this_thread::sleep_for(poll);
}
