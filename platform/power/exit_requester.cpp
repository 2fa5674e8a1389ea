/*
 * Turns a log-off, reboot or power-off request into one blocking call to logind on the system bus,
 * or only records it. makeExitRequester picks the back end from the environment or the setting.
 * LogindExitRequester::request gets a call description from logindCallFor, fills in the session
 * path when that is empty, and passes the bus error text back on failure. FakeExitRequester keeps
 * a mutex-guarded list and can also append to a file.
 */
#include "platform/power/exit_requester.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr const char* kService = "org.freedesktop.login1";
constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
constexpr const char* kSession = "org.freedesktop.login1.Session";

bool fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
}

}  // namespace

const char* exitActionName(ExitAction action) {
    switch (action) {
        case ExitAction::LogOff: return "logoff";
        case ExitAction::Reboot: return "reboot";
        case ExitAction::PowerOff: return "poweroff";
    }
    return "?";
}

LogindCall logindCallFor(ExitAction action) {
    switch (action) {
        case ExitAction::Reboot: return {kManagerPath, kManager, "Reboot", false};
        case ExitAction::PowerOff: return {kManagerPath, kManager, "PowerOff", false};
        case ExitAction::LogOff:
            // Our own session: its path is looked up by our process id first.
            return {"", kSession, "Terminate", false};
    }
    return {};
}

bool LogindExitRequester::request(ExitAction action, std::string* error) {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) return fail(error, "no system bus");
    LogindCall call = logindCallFor(action);
    // An empty path marks the session call: Terminate belongs to one session object, so the
    // manager must first name the session our process runs in.
    if (call.path.empty()) {
        QDBusInterface manager(kService, kManagerPath, kManager, bus);
        QDBusReply<QDBusObjectPath> session =
            manager.call("GetSessionByPID", static_cast<uint32_t>(getpid()));
        if (!session.isValid()) {
            return fail(error, "no login session: " + session.error().message().toStdString());
        }
        call.path = session.value().path().toStdString();
    }
    QDBusInterface target(kService, QString::fromStdString(call.path), QString::fromStdString(call.interface),
                          bus);
    // The Manager methods take the interactive flag as their argument; Terminate takes none, and a
    // call with the wrong signature would come back as an error.
    QDBusMessage reply = call.interface == kManager
                             ? target.call(QString::fromStdString(call.method), call.interactive)
                             : target.call(QString::fromStdString(call.method));
    if (reply.type() == QDBusMessage::ErrorMessage) {
        return fail(error, reply.errorName().toStdString() + ": " + reply.errorMessage().toStdString());
    }
    return true;
}

FakeExitRequester::FakeExitRequester(std::string recordFile) : file_(std::move(recordFile)) {}

bool FakeExitRequester::request(ExitAction action, std::string* error) {
    {
        // Recorded before the file is touched, so requests() holds the action even when the append
        // fails.
        std::lock_guard lock(mutex_);
        requests_.push_back(action);
    }
    if (file_.empty()) return true;
    const std::string line = std::string(exitActionName(action)) + "\n";
    // O_APPEND puts each line at the current end, after what other processes wrote; a missing
    // folder is not created and makes the open fail.
    const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return fail(error, "cannot open " + file_);
    const bool ok = ::write(fd, line.data(), line.size()) == ssize_t(line.size());
    ::close(fd);
    return ok || fail(error, "cannot write " + file_);
}

std::vector<ExitAction> FakeExitRequester::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::unique_ptr<IExitRequester> makeExitRequester(std::string_view setting) {
    std::string choice(setting);
    // An empty variable counts as unset. "fake:/tmp/x" drops five characters and records to
    // /tmp/x; a bare "fake:" leaves no file name and records in memory only.
    if (const char* env = std::getenv("KX_EXIT_REQUESTER"); env && *env) choice = env;
    if (choice == "fake") return std::make_unique<FakeExitRequester>();
    if (choice.starts_with("fake:")) return std::make_unique<FakeExitRequester>(choice.substr(5));
    return std::make_unique<LogindExitRequester>();
}

}  // namespace platform
