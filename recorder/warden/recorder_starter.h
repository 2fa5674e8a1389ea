#pragma once
// How Warden3 starts the recorder again after a crash: the restart helper's
// own way (recorder/restart), with the program file, arguments, working
// folder and environment the recorder had.

#include "recorder/restart/restart_request.h"
#include "shared/watchdog/process_watch.h"

#include <optional>

class RecorderStarter final : public watchdog_core::IProgramStarter {
public:
    bool Remember(pid_t pid, std::string* error) override;
    std::optional<pid_t> StartAgain(std::string* error) override;

private:
    std::optional<RestartRequest> request_;
};
