#pragma once
// The telephone call-out of the alarm rules. CTelephoneCallout drives one
// line (CTapiLine): open, dial, play a voice file into the call through
// CWavePlayer on the line's voice output, send pager digits, close.
// CallOutSequence is the operator view's sequence over a rule's entries
// (`Alarm%d` `calloutcnt`, `callouttype`, `%s\CallOut%d` `number`,
// `content`, `voice`), paced by the view's timers 5 (step), 6 (hang-up)
// and 7 (message), with the line's messages 5124-5126. GUI thread.
//
// Call state: 3 connected, 0 disconnected after an answer, 2 busy or not
// answered (BUSY, NO ANSWER, a disconnect before any answer, or still
// ringing at the hang-up): then the hang-up dials the next entry without
// marking the rule done, which is what "Dial next line if busy" means.

#include "recorder/alarms/wave_player.h"
#include "recorder/devices/tapi_line.h"

#include <functional>
#include <memory>
#include <string>

namespace platform {
class MessageTarget;
}

using kxmsg::kCallOutConnectedTimer;
using kxmsg::kCallOutHangUpTimer;
using kxmsg::kCallOutStepTimer;

class CTelephoneCallout {
public:
    explicit CTelephoneCallout(platform::MessageTarget* owner);
    virtual ~CTelephoneCallout();

    // 0, or -303 when the line does not open.
    int Open(uint32_t deviceId);
    int Close();
    bool IsOpen() const { return open_; }
    bool IsCallActive() const { return line_ && line_->HasCall(); }
    int Dial(const std::string& number);
    // 0; 1 without a line or while a file is being started; -304 the file
    // does not load (or is not 8 kHz mono PCM); -307 playback did not start.
    int PlayWave(const std::string& path);
    int SendDigits(const std::string& digits);
    // -310 without an open line.
    int SetRings(int rings);

private:
    platform::MessageTarget* owner_;
    std::unique_ptr<CTapiLine> line_;
    std::unique_ptr<CWavePlayer> player_;
    int waveDevice_ = 0;
    bool busy_ = false;
    bool open_ = false;
};

class CallOutSequence {
public:
    struct Routes {
        std::function<void(uintptr_t id, uint32_t ms)> setTimer;
        std::function<void(uintptr_t id)> killTimer;
        // The panel's message line (level 0 normal, 1 alarm, 2 error) and status line.
        std::function<void(const std::string&, int level)> panelMessage;
        std::function<void(const std::string&)> panelStatus;
        // The rule's modem name (blanks at the end removed); false when there is no such rule.
        std::function<bool(int rule, std::string* modem)> modemOf;
        std::function<void(int rule)> clearCallOutReady;
        std::function<bool()> monitoring;
    };
    CallOutSequence(platform::MessageTarget* owner, Routes routes);

    // 1 when a sequence started, 0 when one runs.
    int StartAlarmCallOut(int rule);
    void ResetAlarmCallOut();
    int OpenCallOutLine(int rule);
    void SetDelays(int callDelayMs, int voiceDelayMs) {
        callDelay_ = callDelayMs;
        voiceDelay_ = voiceDelayMs;
    }
    // The view's timers 5, 6, 7 and messages 5124-5126; true when handled.
    bool OnTimer(uintptr_t id);
    bool OnMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam);

    bool Idle() const { return idle_; }
    int CallState() const { return callState_; }
    int CurrentRule() const { return rule_; }
    CTelephoneCallout& Controller() { return callout_; }

private:
    void Step();
    void HangUp();
    void Connected();

    CTelephoneCallout callout_;
    Routes routes_;
    std::string content_;
    int mode_ = 1;
    int callState_ = 0;
    int rings_ = 0;
    int count_ = 0;
    int next_ = 0;
    int rule_ = -1;
    bool idle_ = true;
    int callDelay_ = 60000;
    int voiceDelay_ = 6000;
};
