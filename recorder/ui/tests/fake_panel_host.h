/*
 * Answers the panel's questions from plain fields that a test sets, and appends what the panel
 * does to vectors that the test compares afterwards. FakeHost is the way in: it owns the alarm,
 * UPS, audio and PTZ fakes and hands out pointers to them, so they live exactly as long as the
 * host. UPS, audio and PTZ are absent (null) until a test turns them on, which it does before it
 * creates the panel. Calls are kept as short texts in the order they came, so one comparison
 * checks both content and sequence.
 */
#pragma once
// A recording stand-in for what the control panel needs of the program, and
// the application object the panel's tests share.

#include "recorder/ui/panel_host.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <array>
#include <mutex>
#include <string>
#include <vector>

namespace panel_test {

// Creates the application on the first call and returns the same one afterwards, so any suite can
// call it without caring which ran first.
inline QApplication& app() {
    // QApplication keeps references to argc and argv for its whole life, so both must be static
    // and not locals that vanish on return.
    static int argc = 1;
    static char name[] = "control_panel_test";
    static char* argv[] = {name, nullptr};
    // Never destroyed: Qt's input devices do not survive destruction at exit.
    static QApplication* a = new QApplication(argc, argv);
    return *a;
}

// One window message with its two parameters. The defaulted comparison lets a test match a whole
// vector of messages in one check.
struct Sent {
    uint32_t msg;
    uintptr_t w;
    intptr_t l;
    bool operator==(const Sent&) const = default;
};

// The counts, relay states and sensor states are fixed, while the camera states can be set by a
// test. Only actions are written to calls; questions leave no trace there.
class FakeAlarms : public IPanelAlarms {
public:
    std::vector<std::string> calls;
    std::array<int, 16> cameraStates{};
    void FireAlarm(int r) override { calls.push_back("fire" + std::to_string(r)); }
    void ClearActivationPending(int r) override { calls.push_back("pending" + std::to_string(r)); }
    void SetMailArmed(int r) override { calls.push_back("mail" + std::to_string(r)); }
    uint32_t AlarmActiveMask() override { return 0; }
    // The index is used as it comes, so the camera must be within 0 to 15.
    int CameraAlarmState(int c) override { return cameraStates[c]; }
    int RelayCount() override { return 3; }
    bool RelayOn(int r) override { return r == 1; }
    int SensorCount() override { return 4; }
    // Sensors 0 and 2 are active (0x5 is binary 0101), cut down to the bits asked for: mask 0x4
    // gives 0x4 and mask 0x2 gives 0.
    uint32_t SensorStateMask(uint32_t mask) override { return 0x5 & mask; }
    int AlarmCount() override { return 0; }
    bool AlarmName(int, std::string*) override { return false; }
    uint32_t AlarmEnabledMask() override { return 0; }
    void SetAlarmEnabledMask(uint32_t, uint32_t) override {}
    bool SensorName(int, std::string*) override { return false; }
    bool RelayName(int, std::string*) override { return false; }
    void SetRelayOutputs(uint32_t s, uint32_t v, const std::vector<uint16_t>&) override {
        // Logged as mask=value, so switching relay 5 off reads "relays32=0".
        calls.push_back("relays" + std::to_string(s) + "=" + std::to_string(v));
    }
    void LoadCallOutAvailability() override {}
};

// The defaults describe a mains failure with a low battery and a working link, so a test that
// turns the UPS on gets a power-off request unless it changes a field.
class FakeUps : public IPanelUps {
public:
    bool battery = true;
    bool commLost = false;
    int capacity = 49;
    bool IsPresent() override { return true; }
    bool IsSupportEnabled() override { return true; }
    bool IsCommLost() override { return commLost; }
    bool IsOnBattery() override { return battery; }
    int GetBatteryCapacity() override { return capacity; }
    bool IsStatusDialogVisible() override { return true; }
    void ShowStatusDialog() override {}
};

// Only OpenFile() changes recording. Stop(), Close() and FinishFile() do nothing, so a started
// clip runs until the test resets the field or the whole fake.
class FakeAudio : public IPanelAudio {
public:
    bool recording = false, voice = true, opens = true;
    int level = 0;
    std::vector<std::string> calls;
    bool IsRecording() override { return recording; }
    bool IsAudioRecordingEnabled() override { return true; }
    int Open() override { return 0; }
    void StartRecording() override {}
    void OnTimer() override {}
    void FinishFile() override {}
    void ClipTimes(platform::SystemTime*, platform::SystemTime*) override {}
    void Stop() override {}
    void Close() override {}
    int Level() override { return level; }
    void SetLevel(int l) override { level = l; }
    bool VoiceActivation() override { return voice; }
    // With opens set to false the attempt is still logged, but it returns -1 and no clip counts as
    // running.
    int OpenFile() override {
        calls.push_back("open");
        recording = opens;
        return opens ? 0 : -1;
    }
    void AppendClip(const uint8_t*, size_t n) override { calls.push_back("append" + std::to_string(n)); }
    int QueueBuffer(int i) override {
        calls.push_back("queue" + std::to_string(i));
        return 1;
    }
    int threshold = 16;
    void SetThreshold(int t) override { threshold = t; }
    int Threshold() override { return threshold; }
};

// Has two slots, but a connection always lands in slot 0, whichever camera it is for, and replaces
// what was there. Rules about sharing slots therefore cannot be tested with this fake and need the
// real manager.
class FakePtz : public IPanelPtz {
public:
    std::vector<std::string> calls;
    std::string owner[2];
    int boundCamera[2] = {-1, -1};
    bool ConnectPtzCamera(int camera, const std::string& who) override {
        calls.push_back("connect" + std::to_string(camera));
        owner[0] = who;
        boundCamera[0] = camera;
        return true;
    }
    void DisconnectPtzSlot(int slot) override {
        calls.push_back("disconnect" + std::to_string(slot));
        owner[slot].clear();
        boundCamera[slot] = -1;
    }
    int GetPtzComPort(int camera) override { return boundCamera[0] == camera ? 0 : -1; }
    // A slot counts as taken when its owner has a name, so a connection made with an empty name
    // would look free.
    bool SlotHasDevice(int slot) override { return !owner[slot].empty(); }
    std::string SlotOwner(int slot) override { return owner[slot]; }
    int SlotCamera(int slot) override { return boundCamera[slot]; }
    std::string ProtocolPath(int) override { return {}; }
    int PresetDwell(int, int) override { return 0; }
    int PresetSpeed(int, int) override { return 0; }
    void EnablePtzPad(bool on) override { calls.push_back(on ? "pad on" : "pad off"); }
    void UpdatePtzPadState() override {}
    void ExecuteScript(int, const std::string& command, const std::string& event) override {
        calls.push_back(command + "/" + event);
    }
    void OnPtzButton(uint32_t id) override { calls.push_back("button" + std::to_string(id)); }
    // Index 2 is the third speed, which the panel selects through button 203.
    int StoredSpeedIndex(int) override { return 2; }
};

class FakeHost : public IPanelHost {
public:
    int channels = 4;
    int level = 0;
    bool loginOk = true;
    int logins = 0;
    bool restore = false, schedule = false;
    int viewMode = 1;
    int firstCamera = 0;
    std::vector<Sent> toOpView, posted, toMain;
    std::vector<intptr_t> exitRequests;
    FakeAlarms alarms;
    FakeUps ups;
    bool withUps = false;
    FakeAudio audio;
    bool withAudio = false;
    FakePtz ptz;
    bool withPtz = false;
    // The value -1 matches no channel, so by default no camera has PTZ in use.
    int ptzCamera = -1;  // the one camera with PTZ in use

    int ChannelCount() override { return channels; }
    int UserLevel() override { return level; }
    std::string UserName() override { return "admin"; }
    bool RunLogin(const std::string&, bool readOnly) override {
        // Each log-in the panel asks for in these tests must be the read-only kind. A failure here
        // is counted against the test that is running.
        EXPECT_TRUE(readOnly);
        ++logins;
        return loginOk;
    }
    long SendToMainWindow(uint32_t m, uintptr_t w, intptr_t l) override {
        toMain.push_back({m, w, l});
        return 0;
    }
    bool OpViewExists() override { return true; }
    long SendToOpView(uint32_t m, uintptr_t w, intptr_t l) override {
        toOpView.push_back({m, w, l});
        return 1;
    }
    // The clock thread posts from its own thread.
    std::mutex postedLock;
    void PostToOpView(uint32_t m, uintptr_t w, intptr_t l) override {
        // The lock protects the append only. The clock test destroys the panel, and with it the
        // posting thread, before it reads posted.
        std::lock_guard<std::mutex> g(postedLock);
        posted.push_back({m, w, l});
    }
    void RequestExit(intptr_t code) override { exitRequests.push_back(code); }
    int ViewMode() override { return viewMode; }
    int FirstDisplayedCamera() override { return firstCamera; }
    bool MonitoringOn() override { return false; }
    bool NetworkServersActive() override { return false; }
    bool NetworkActivity() override { return false; }
    bool AutoScanOn() override { return false; }
    bool RestoreFlag() override { return restore; }
    bool ScheduleFlag() override { return schedule; }
    void ShowOpView(bool) override {}
    void SuspendScheduleCheck() override {}
    void EnableMonitoring(bool) override {}
    void ShowRecordStatus() override {}
    int ChannelState(int) override { return 0; }
    bool ChannelPtzInUse(int c) override { return c == ptzCamera; }
    IChannelRates* ChannelRates() override { return nullptr; }
    ClientSlotPacing* ClientSlots(int* count) override {
        *count = 0;
        // A count of zero goes with the null pointer, so a caller that loops over the count never
        // touches it.
        return nullptr;
    }
    IPanelAlarms* Alarms() override { return &alarms; }
    IPanelPtz* realPtz = nullptr;  // a real manager wins over the recording one
    // realPtz is not owned and wins even when withPtz is false. With neither set, the program has
    // no PTZ at all.
    IPanelPtz* Ptz() override { return realPtz ? realPtz : withPtz ? &ptz : nullptr; }
    IPanelAudio* Audio() override { return withAudio ? &audio : nullptr; }
    IPanelUps* Ups() override { return withUps ? &ups : nullptr; }
    IPanelSetup* Setup() override { return nullptr; }
    int ShowMap() override { return 1; }
};

}  // namespace panel_test
