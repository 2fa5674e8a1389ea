/*
 * Answers status questions afresh on each call: cameras come from g_channels and registry values,
 * PTZ use from an INI file, user rights from the account, and rules, sensors and relays from the
 * IPanelAlarms object that the links deliver. SetStatusLinks has to run first, or the alarm side
 * counts 0 and the PTZ mask is empty. The mask getters return 0 even when a source is absent, so
 * callers see that only as cleared bits. The links carry no lock; the host name override has its
 * own mutex.
 */
#include "recorder/net/status_helpers.h"

#include "platform/ini/ini.h"
#include "recorder/core/reg_values.h"
#include "recorder/core/subsystem_links.h"
#include "recorder/core/video_channel.h"
#include "recorder/net/user_accounts.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

StatusLinks& links() {
    static StatusLinks l;
    return l;
}

// Guards hostOverride. It is not recursive, so a function that holds it must not call
// GetComputerNameText.
std::mutex& hostLock() {
    static std::mutex m;
    return m;
}
std::string& hostOverride() {
    static std::string s;
    return s;
}

// Asks the link anew each time, because the engine can be absent. The result may be null and is
// used only within the calling function.
IPanelAlarms* alarms() { return links().alarms ? links().alarms() : nullptr; }

// Mask of the lowest count bits: 3 gives 7, 0 or less gives 0. From 32 on the full mask is
// returned directly, as shifting a 32-bit value by 32 is undefined.
uint32_t firstBits(int count) { return count >= 32 ? 0xFFFFFFFFu : (count <= 0 ? 0 : (1u << count) - 1); }

// Shared by the rule, sensor and relay names; get selects the engine's method. On -1 the caller's
// string is left untouched, since the name is first read into a local.
int nameOf(bool (IPanelAlarms::*get)(int, std::string*), int index, std::string* name) {
    IPanelAlarms* a = alarms();
    std::string n;
    if (!a || index < 0 || !(a->*get)(index, &n)) return -1;
    if (name) *name = n;
    return 0;
}

}  // namespace

void SetStatusLinks(StatusLinks l) { links() = std::move(l); }

int GetCameraCount() { return std::clamp(g_channelCount.load(), 0, kMaxChannels); }

int GetCameraName(int index, std::string* name) {
    // Tested before the range check, so the audio name is available whatever the camera count is.
    if (index == 16) {
        if (name) *name = RegString("Audio", "name").substr(0, 63);
        return 0;
    }
    if (index < 0 || index >= GetCameraCount()) return -1;
    // A channel slot may be null below the count; the name is then empty and the call still
    // succeeds.
    VideoChannel* ch = g_channels[index];
    if (name) *name = ch ? ch->CameraName() : std::string();
    return 0;
}

int GetNetworkCameraMask(uint32_t request, uint32_t* out) {
    const uint32_t offered = uint32_t(RegInt("Network", "camera", 0));
    const int count = GetCameraCount();
    uint32_t mask = 0;
    for (int i = 0; i < count; ++i) {
        const uint32_t bit = 1u << i;
        VideoChannel* ch = g_channels[i];
        // A camera needs all of these: requested, offered in the registry, and a channel with a
        // capture channel. Request 7 with offered 5 can yield at most cameras 0 and 2.
        if ((request & offered & bit) && ch && ch->GetCaptureChannel()) mask |= bit;
    }
    const uint32_t audio = 1u << (count + 1);
    if ((request & offered & audio) && RegInt("Audio", "enable", 0) == 1) mask |= audio;
    if (out) *out = mask;
    return 0;
}

int GetPtzCameraMask(uint32_t request, uint32_t* out) {
    uint32_t mask = 0;
    const std::string& path = links().ptzMapPath;
    if (!path.empty()) {
        platform::ini::IniFile map;
        if (map.load(path)) {
            for (int i = 0; i < GetCameraCount(); ++i) {
                // Keys are numbered from 21: camera 0 reads "21use", camera 3 reads "24use". A
                // missing key defaults to "0", and text that is no number also counts as unused.
                const std::string v = map.get("ini_camname", std::to_string(i + 21) + "use", "0");
                if ((request & (1u << i)) && std::atoi(v.c_str()) > 0) mask |= 1u << i;
            }
        }
    }
    if (out) *out = mask;
    return 0;
}

int GetUserCameraMask(const std::string& userId, uint32_t request, uint32_t* out) {
    // Keeps bits 0 to 16 of the account value, then only those requested.
    if (out) *out = AccountCameraValue(userId) & 0x1FFFF & request;
    return 0;
}

int GetAlarmCount() {
    IPanelAlarms* a = alarms();
    return a ? std::max(0, a->AlarmCount()) : 0;
}

int GetAlarmName(int index, std::string* name) { return nameOf(&IPanelAlarms::AlarmName, index, name); }

int GetAlarmEnabledMask(uint32_t request, uint32_t* out) {
    IPanelAlarms* a = alarms();
    // firstBits drops bits beyond the rule list: with 3 rules, only bits 0 to 2 can come through.
    if (out) *out = a ? a->AlarmEnabledMask() & request & firstBits(a->AlarmCount()) : 0;
    return 0;
}

int GetAlarmActiveMask(uint32_t request, uint32_t* out) {
    IPanelAlarms* a = alarms();
    if (out) *out = a ? a->AlarmActiveMask() & request & firstBits(a->AlarmCount()) : 0;
    return 0;
}

int SetAlarmEnabledMask(uint32_t select, uint32_t values) {
    IPanelAlarms* a = alarms();
    if (a && a->AlarmCount() > 0) a->SetAlarmEnabledMask(select, values);
    return 0;
}

int GetSensorCount() {
    IPanelAlarms* a = alarms();
    return a ? std::max(0, a->SensorCount()) : 0;
}

int GetSensorName(int index, std::string* name) { return nameOf(&IPanelAlarms::SensorName, index, name); }

int GetSensorStateMask(uint32_t request, uint32_t* out) {
    IPanelAlarms* a = alarms();
    if (out) *out = a ? a->SensorStateMask(request) & request : 0;
    return 0;
}

int GetRelayCount() {
    IPanelAlarms* a = alarms();
    return a ? std::max(0, a->RelayCount()) : 0;
}

int GetRelayName(int index, std::string* name) { return nameOf(&IPanelAlarms::RelayName, index, name); }

int GetRelayStateMask(uint32_t request, uint32_t* out) {
    IPanelAlarms* a = alarms();
    uint32_t mask = 0;
    // Stops at 32 relays because the mask has no bit for more; a null engine ends the loop before
    // RelayCount is reached.
    for (int i = 0; a && i < std::min(a->RelayCount(), 32); ++i)
        if ((request & (1u << i)) && a->RelayOn(i)) mask |= 1u << i;
    if (out) *out = mask;
    return 0;
}

int SetRelayOutputs(uint32_t select, uint32_t values, const std::vector<uint16_t>& pulses) {
    if (IPanelAlarms* a = alarms()) a->SetRelayOutputs(select, values, pulses);
    return 0;
}

int GetComputerNameText(char* buffer, size_t size) {
    if (!buffer || size == 0) return -2;
    {
        std::lock_guard lock(hostLock());
        if (!hostOverride().empty()) {
            std::snprintf(buffer, size, "%s", hostOverride().c_str());
            return 0;
        }
    }
    char name[256] = {};
    // One byte less than the array is offered, so the zeroed last byte ends the text even if the
    // system cuts a long name.
    if (gethostname(name, sizeof name - 1) != 0) return -2;
    std::snprintf(buffer, size, "%s", name);
    return 0;
}

int GetProductVersionText(char* buffer) {
    if (!buffer) return -1;
    std::snprintf(buffer, 64, "%s", KX_PRODUCT_VERSION);
    return 0;
}

std::string GetServerHostName() {
    char name[256] = {};
    // Also covers a failed read, not only an empty name.
    if (GetComputerNameText(name, sizeof name) != 0 || name[0] == 0) return "Distview";
    return name;
}

void SetHostNameForTesting(const std::string& name) {
    std::lock_guard lock(hostLock());
    hostOverride() = name;
}
