/*
 * Keeps the recorder's start request from while it runs, because a dead process can't be asked; a
 * failed Remember leaves the earlier request in place.
 */
#include "recorder/warden/recorder_starter.h"

bool RecorderStarter::Remember(pid_t pid, std::string* error) {
    std::optional<RestartRequest> r = RestartRequestForProcess(pid, error);
    if (!r) return false;
    request_ = std::move(r);
    return true;
}

std::optional<pid_t> RecorderStarter::StartAgain(std::string* error) {
    if (!request_) {
        if (error) *error = "how it was started is not known";
        return std::nullopt;
    }
    pid_t child = 0;
    if (!StartProgram(*request_, &child, error)) return std::nullopt;
    request_->pid = child;
    return child;
}
