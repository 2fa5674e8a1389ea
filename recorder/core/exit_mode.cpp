#include "recorder/core/exit_mode.h"

namespace {

struct RequestCode {
    intptr_t code;
    ExitMode mode;
};

// The one table both directions read.
constexpr RequestCode kRequestCodes[] = {
    {1, ExitMode::Restart},
    {2, ExitMode::Reboot},
    {3, ExitMode::PowerOff},
    {4, ExitMode::Plain},
};

}  // namespace

std::optional<ExitMode> ExitModeFromRequest(intptr_t code) {
    for (const RequestCode& r : kRequestCodes)
        if (r.code == code) return r.mode;
    return std::nullopt;
}

intptr_t ExitRequestCode(ExitMode mode) {
    for (const RequestCode& r : kRequestCodes)
        if (r.mode == mode) return r.code;
    return 0;  // unreachable: every mode has a code
}
