// Request codes from outside programs and the panel, decoded into exit modes.
#include "recorder/core/exit_mode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

namespace {

struct CodeCase {
    intptr_t code;
    std::optional<ExitMode> mode;
};

TEST(ExitModeFromRequest, TableOfCodes) {
    const CodeCase cases[] = {
        {1, ExitMode::Restart},
        {2, ExitMode::Reboot},
        {3, ExitMode::PowerOff},
        {4, ExitMode::Plain},
        // The plain mode's own position is not its code.
        {0, std::nullopt},
        {5, std::nullopt},
        {7, std::nullopt},
        {-1, std::nullopt},
        {0x100000001, std::nullopt},  // a 32-bit reader would see 1
        {std::numeric_limits<intptr_t>::max(), std::nullopt},
        {std::numeric_limits<intptr_t>::min(), std::nullopt},
    };
    for (const CodeCase& c : cases) EXPECT_EQ(ExitModeFromRequest(c.code), c.mode) << c.code;
}

TEST(ExitModeFromRequest, EveryModeHasTheCodeThatAsksForIt) {
    for (ExitMode m : {ExitMode::Plain, ExitMode::Restart, ExitMode::Reboot, ExitMode::PowerOff})
        EXPECT_EQ(ExitModeFromRequest(ExitRequestCode(m)), m) << ExitRequestCode(m);
}

}  // namespace
