#pragma once
// Ending the session, rebooting or powering off the machine when the
// recorder leaves with such an exit mode. The real back end asks the login
// manager (logind over the system bus); tests and CI use a fake that only
// records what was asked.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class ExitAction { LogOff, Reboot, PowerOff };

// "logoff", "reboot", "poweroff".
const char* exitActionName(ExitAction action);

class IExitRequester {
public:
    virtual ~IExitRequester() = default;
    // Hands the request to the system and returns; false (with a reason)
    // when it was refused or could not be delivered.
    virtual bool request(ExitAction action, std::string* error = nullptr) = 0;
    virtual const char* name() const = 0;
};

// The bus call one action becomes.
struct LogindCall {
    std::string path;
    std::string interface;
    std::string method;
    bool interactive = false;  // the Manager methods' argument
};
LogindCall logindCallFor(ExitAction action);

class LogindExitRequester : public IExitRequester {
public:
    bool request(ExitAction action, std::string* error = nullptr) override;
    const char* name() const override { return "logind"; }
};

// Records every request; with a file, also appends one line per request
// ("reboot") so another process can see it.
class FakeExitRequester : public IExitRequester {
public:
    explicit FakeExitRequester(std::string recordFile = {});
    bool request(ExitAction action, std::string* error = nullptr) override;
    const char* name() const override { return "fake"; }
    std::vector<ExitAction> requests() const;

private:
    std::string file_;
    mutable std::mutex mutex_;
    std::vector<ExitAction> requests_;
};

// The back end by choice: $KX_EXIT_REQUESTER when set, else `setting`
// (the caller's settings value); "fake" or "fake:<file>" gives the fake,
// anything else (and "") logind.
std::unique_ptr<IExitRequester> makeExitRequester(std::string_view setting = {});

}  // namespace platform
