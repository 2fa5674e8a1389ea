#pragma once
// What the setup frame, its tree and its pages reach of the program. The
// program fills it; tests fill what they need. Channels come from the
// core's table (g_channels); everything here may be left empty.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class AlarmConfig;
class IPanelAudio;
class IPanelPtz;
class IPanelUps;
class SkinLibrary;

// Model flags of the application.
inline constexpr int kModelNoUps = 0x10;
inline constexpr int kModelNoSensorsAndRelays = 0x1000;
inline constexpr int kModelNoAudio = 0x10000;

struct SetupEnv {
    std::string appDir;  // with its trailing separator
    std::string title;   // the application's title
    int featureFlags = 0;
    std::function<int()> channelCount;
    std::function<int()> channelsPerDevice;
    std::function<int()> userLevel;
    const SkinLibrary* skin = nullptr;
    // The skin layout file of the control panel and whether the panel
    // uses its second section ("Control2").
    std::string layoutFile;
    bool layoutSecond = false;

    // The alarm manager's lists and their reload (which refills the tree).
    AlarmConfig* alarms = nullptr;
    std::function<void()> loadAlarmConfig;
    // The saved table of rule enable flags (from "%dena").
    std::function<void(const std::vector<int>&)> setSavedAlarmEnables;

    // The control panel: a command sent to it (3005 leaves setup), its
    // timers.
    std::function<long(uint32_t id)> panelCommand;
    std::function<void(uintptr_t id, uint32_t ms)> setPanelTimer;
    std::function<void(uintptr_t id)> killPanelTimer;
    // The UPS threshold kept beside the panel.
    std::function<int()> upsThreshold;
    std::function<void(int)> setUpsThreshold;
    // A command posted to the operator view (3012 applies the settings).
    std::function<void(uint32_t id)> postToOpView;
    // Opens the live-update dialog over `parent` (a QWidget); empty: the
    // button does nothing.
    std::function<void(void* parent)> liveUpdate;

    // Subsystems; null while they do not exist.
    IPanelUps* ups = nullptr;
    IPanelAudio* audio = nullptr;
    IPanelPtz* ptz = nullptr;

    int ChannelCount() const { return channelCount ? channelCount() : 0; }
    int PerDevice() const { return channelsPerDevice ? channelsPerDevice() : 4; }
    int UserLevel() const { return userLevel ? userLevel() : 0; }
};
