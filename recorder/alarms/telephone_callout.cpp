/*
 * Places the telephone calls of an alarm rule, one entry after another, as a chain of timers and
 * line messages. StartAlarmCallOut arms the step timer; Step opens the rule's modem line and
 * dials; an answer reported to OnMessage arms Connected, which sends the voice file or the digits;
 * HangUp closes the line and either arms Step again or resets. callState_ carries the outcome from
 * OnMessage to HangUp, and next_ against count_ tells whether entries are left.
 */
#include "recorder/alarms/telephone_callout.h"

#include "platform/audio/audio_output.h"
#include "recorder/core/history_log.h"
#include "recorder/core/language_table.h"
#include "recorder/core/reg_values.h"

#include <cstdio>

namespace tel = platform::telephony;

namespace {

constexpr int kLangModemError = 161;
constexpr int kLangLineDisconnected = 162;
constexpr int kLangSendMessage = 163;
constexpr int kLangMakeCall = 164;

std::string RTrim(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
    return s;
}

// A language text with one "%s" or "%s" and "%d", filled without ever
// reading the text as a format of other arguments.
std::string Fill(std::string text, const std::string& s, int d = 0, bool withD = false) {
    // Only the first %s is replaced. With withD, "Call %s for %d", "5551" and 3 give "Call 5551
    // for 3".
    if (auto at = text.find("%s"); at != std::string::npos) text.replace(at, 2, s);
    if (withD)
        if (auto at = text.find("%d"); at != std::string::npos) text.replace(at, 2, std::to_string(d));
    return text;
}

}  // namespace

CTelephoneCallout::CTelephoneCallout(platform::MessageTarget* owner) : owner_(owner) {}

CTelephoneCallout::~CTelephoneCallout() { Close(); }

int CTelephoneCallout::Open(uint32_t deviceId) {
    line_ = std::make_unique<CTapiLine>(owner_);
    if (line_->Open(deviceId, false) != 0) {
        line_.reset();
        return -303;
    }
    open_ = true;
    return 0;
}

int CTelephoneCallout::Close() {
    // The order matters: the player plays into the line's voice output, and the wave device was
    // registered on that output, so both go before the line itself. Each part is checked first, so
    // a second Close, as from the destructor, finds nothing left to do.
    if (player_) {
        player_->Stop();
        player_.reset();
    }
    if (waveDevice_) RegisterWaveDevice(waveDevice_, {});
    waveDevice_ = 0;
    if (line_) {
        if (line_->HasCall()) line_->Drop();
        line_->Close();
        line_.reset();
    }
    open_ = false;
    return 0;
}

int CTelephoneCallout::Dial(const std::string& number) {
    if (line_) line_->MakeCall(number, false);
    return 0;
}

int CTelephoneCallout::PlayWave(const std::string& path) {
    if (!line_ || busy_) return 1;
    if (player_) {
        player_->Stop();
        player_.reset();
    }
    player_ = std::make_unique<CWavePlayer>(owner_);
    // The line's voice output as a wave device that takes the line's format only.
    const int device = line_->GetWaveOutId();
    if (device && line_->VoiceOutput()) {
        // Registered before Play so that the device number leads to the call; waveDevice_ keeps it
        // for Close, which takes the registration back even when the file below is refused.
        RegisterWaveDevice(device, {line_->VoiceOutput(), tel::IsLineVoiceFormat});
        waveDevice_ = device;
    }
    if (!player_->LoadFile(path) || !tel::IsLineVoiceFormat(player_->Format())) return -304;
    // busy_ is true only while Play runs, so it turns away a PlayWave entered from within that
    // call.
    busy_ = true;
    const bool played = player_->Play(device, false);
    busy_ = false;
    return played ? 0 : -307;
}

int CTelephoneCallout::SendDigits(const std::string& digits) {
    if (!line_) return 0;
    line_->GenerateDigits(digits, 1000);
    return 0;
}

int CTelephoneCallout::SetRings(int rings) {
    if (!line_ || !open_) return -310;
    return line_->SetRings(rings);
}

CallOutSequence::CallOutSequence(platform::MessageTarget* owner, Routes routes)
    : callout_(owner), routes_(std::move(routes)) {}

int CallOutSequence::StartAlarmCallOut(int rule) {
    if (!idle_) return 0;
    idle_ = false;
    rule_ = rule;
    // A stored count of 9 becomes 5 and -2 becomes 0. With 0 the start still returns 1, and the
    // first Step resets the sequence without dialling.
    count_ = std::clamp(RegInt(("Alarm" + std::to_string(rule)).c_str(), "calloutcnt", 0), 0, 5);
    next_ = 0;
    routes_.setTimer(kCallOutStepTimer, 10);
    return 1;
}

// Timers may still be pending after this; Step and HangUp return early on idle_. callState_ stays,
// so CallState() still gives the last outcome.
void CallOutSequence::ResetAlarmCallOut() {
    callout_.Close();
    idle_ = true;
    count_ = 0;
    next_ = 0;
    rule_ = -1;
}

int CallOutSequence::OpenCallOutLine(int rule) {
    std::vector<tel::LineInfo> lines;
    EnumTapiLines(&lines);
    std::string modem;
    if (!routes_.modemOf || !routes_.modemOf(rule, &modem)) modem.clear();
    modem = RTrim(modem);
    const tel::LineInfo* found = nullptr;
    for (const auto& l : lines)
        if (RTrim(l.name) == modem) {
            found = &l;
            break;
        }
    if (!found) {
        routes_.panelMessage("Modem " + modem + " not available", 2);
        return 0;
    }
    // Step treats this 0 like a missing modem and resets the sequence, which closes the open line.
    if (callout_.IsOpen()) return 0;
    if (callout_.Open(found->id) != 0) {
        routes_.panelMessage(Fill(GetLangString(kLangModemError), modem), 2);
        return 0;
    }
    rings_ = callout_.SetRings(rings_);
    return 1;
}

bool CallOutSequence::OnTimer(uintptr_t id) {
    switch (id) {
        case kCallOutStepTimer: Step(); return true;
        case kCallOutHangUpTimer: HangUp(); return true;
        case kCallOutConnectedTimer: Connected(); return true;
        default: return false;
    }
}

void CallOutSequence::Step() {
    routes_.killTimer(kCallOutStepTimer);
    // While a call is up, no step is armed here; HangUp arms the next one.
    if (idle_ || callout_.IsCallActive()) return;
    if (next_ >= count_) {
        routes_.killTimer(kCallOutConnectedTimer);
        ResetAlarmCallOut();
        return;
    }
    // For rule_ 2 and next_ 1 the key is Alarm2\CallOut1; both count from 0.
    const std::string key = "Alarm" + std::to_string(rule_) + "\\CallOut" + std::to_string(next_);
    // The modem belongs to the rule and not to the entry, so a failed opening ends the whole
    // sequence.
    if (!OpenCallOutLine(rule_)) {
        ResetAlarmCallOut();
        return;
    }
    const std::string number = RegString(key.c_str(), "number", "");
    content_ = RegString(key.c_str(), "content", "");
    mode_ = RegInt(key.c_str(), "voice", 1) != 0 ? 1 : 2;
    // Ringing: until an answer, the call counts as not reached.
    callState_ = 2;
    callout_.Dial(number);
    ++next_;
    const std::string line = Fill(GetLangString(kLangMakeCall), number, rule_ + 1, true);
    LogHistory("%s", line.c_str());
    routes_.panelMessage(line, 1);
    // This delay bounds the whole call, not just the ringing: with 60000 and an answer after 20 s,
    // a voiceDelay_ of 6000 starts the message at 26 s and leaves it 34 s.
    routes_.setTimer(kCallOutHangUpTimer, uint32_t(std::max(0, callDelay_)));
}

void CallOutSequence::Connected() {
    routes_.killTimer(kCallOutConnectedTimer);
    if (mode_ == 1)
        callout_.PlayWave(content_);
    else
        callout_.SendDigits(content_);
    const std::string line = Fill(GetLangString(kLangSendMessage), content_);
    LogHistory("%s", line.c_str());
    routes_.panelMessage(line, 0);
}

void CallOutSequence::HangUp() {
    routes_.killTimer(kCallOutHangUpTimer);
    if (idle_) return;
    const int type = RegInt(("Alarm" + std::to_string(rule_)).c_str(), "callouttype", 0);
    callout_.Close();
    const bool monitoring = !routes_.monitoring || routes_.monitoring();
    if (callState_ == 2) {
        // Busy or not answered: the rule is not done; the next entry is tried.
        if (next_ >= count_ || !monitoring)
            ResetAlarmCallOut();
        else
            routes_.setTimer(kCallOutStepTimer, 500);
        return;
    }
    if (routes_.clearCallOutReady) routes_.clearCallOutReady(rule_);
    // With three entries, the first busy and the second answered, type 1 goes on to the third and
    // another type ends here.
    if (next_ >= count_ || !monitoring || type != 1)
        ResetAlarmCallOut();
    else
        routes_.setTimer(kCallOutStepTimer, 500);
}

bool CallOutSequence::OnMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    switch (msg) {
        case WM_LINE_CALLSTATE:
            if (lParam == intptr_t(tel::kCallConnected)) {
                callState_ = 3;
                routes_.setTimer(kCallOutConnectedTimer, uint32_t(std::max(0, voiceDelay_)));
            } else if (lParam == intptr_t(tel::kCallDisconnected) || lParam == intptr_t(tel::kCallBusy)) {
                // A disconnect after an answer ends a delivered call; busy, or
                // a disconnect before any answer, did not reach anyone.
                callState_ = (lParam == intptr_t(tel::kCallDisconnected) && callState_ == 3) ? 0 : 2;
                if (callState_ == 0) {
                    const std::string line = GetLangString(kLangLineDisconnected);
                    LogHistory("%s", line.c_str());
                    routes_.panelMessage(line, 0);
                }
                // Going through the timer keeps HangUp from destroying the line while its own
                // message is still being handled.
                if (!idle_) routes_.setTimer(kCallOutHangUpTimer, 0);
            }
            return true;
        case WM_LINE_REPLY: {
            char text[48];
            std::snprintf(text, sizeof text, "Error code = %x", unsigned(int32_t(lParam)));
            if (int32_t(lParam) != 0) routes_.panelMessage(text, 2);
            return true;
        }
        case WM_LINE_DIGIT: {
            if (routes_.panelStatus) routes_.panelStatus(std::string("Remote: ") + char(wParam & 0xFF));
            return true;
        }
        default: return false;
    }
}
