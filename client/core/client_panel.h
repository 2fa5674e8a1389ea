#pragma once
// What the client's network code asks of the control panel, which the
// client interface builds. Reached through one global pointer (null until
// a panel exists); the running flag is checked before anything else.

#include <cstdint>
#include <string>

namespace fl {

class IClientPanel {
public:
    virtual ~IClientPanel() = default;
    // Set from the panel's creation to its destruction.
    virtual bool Running() const = 0;
    // The record-all switch, and the display mode (3: local playback).
    virtual bool RecordSwitch() const = 0;
    virtual int DisplayMode() const = 0;
    // A recorder's alarm notice: blink timer 2011 (500 ms), the simple beep,
    // and the line appended to the alarm message text.
    virtual void StartAlarmBlink() = 0;
    virtual void Beep() = 0;
    virtual void AppendAlarmText(const std::string& line) = 0;
    virtual void RefreshPtzPane() = 0;
    // The 100 ms probe timer 4352.
    virtual void StopProbeTimer() = 0;
    virtual void StartProbeTimer() = 0;
};

// A panel that runs with recording on in the live display mode and takes
// no action: where no control panel exists (benches, fuzzing, tests
// that count what they need).
class QuietPanel : public IClientPanel {
public:
    bool running = true;
    bool recordSwitch = true;
    int displayMode = 1;
    bool Running() const override { return running; }
    bool RecordSwitch() const override { return recordSwitch; }
    int DisplayMode() const override { return displayMode; }
    void StartAlarmBlink() override {}
    void Beep() override {}
    void AppendAlarmText(const std::string&) override {}
    void RefreshPtzPane() override {}
    void StopProbeTimer() override {}
    void StartProbeTimer() override {}
};

inline constexpr int kDisplayModeLocalPlayback = 3;
inline constexpr uintptr_t kAlarmBlinkTimer = 2011;
inline constexpr uintptr_t kProbeTimer = 4352;

void SetControlPanel(IClientPanel* panel);
IClientPanel* ControlPanel();
// The panel when it runs, else null.
IClientPanel* RunningPanel();

}  // namespace fl
