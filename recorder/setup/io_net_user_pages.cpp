/*
 * Fills the setup's page table with factories for four pages, which build a page when it is asked
 * for. The lambdas capture copies of what they need, not the environment itself, so the
 * AlarmConfig must outlive the pages.
 */
#include "recorder/setup/io_net_user_pages.h"

#include "recorder/setup/io_pages.h"
#include "recorder/setup/network_page.h"
#include "recorder/setup/setup_env.h"
#include "recorder/setup/users_page.h"

void RegisterIoNetUserPages(const SetupEnv& env) {
    AlarmConfig* alarms = env.alarms;
    RegisterSetupPage(FInputSetting::kPage, [alarms](QWidget* parent) -> QWidget* {
        // The null device makes the page use the recorder's global capture device.
        return new FInputSetting(alarms, nullptr, parent);
    });
    RegisterSetupPage(FOutputSetting::kPage, [alarms](QWidget* parent) -> QWidget* {
        return new FOutputSetting(alarms, nullptr, parent);
    });
    FNetworkSetting::Options net;
    net.noRemoteView = (env.featureFlags & 0x100) != 0;
    if (!env.appDir.empty()) net.appDir = env.appDir;
    RegisterSetupPage(FNetworkSetting::kPage, [net](QWidget* parent) -> QWidget* {
        return new FNetworkSetting(net, parent);
    });
    // The count is asked for when the page is built, not now; without a function the page gets -1.
    const auto channels = env.channelCount;
    RegisterSetupPage(FUsersSetting::kPage, [channels](QWidget* parent) -> QWidget* {
        return new FUsersSetting(channels ? channels() : -1, parent);
    });
}
