// The panel's state display: toggle, layout and camera-pad buttons, the
// network, alarm, relay, sensor and voice indicators, the status and message
// lines, and the window timers other parts arm on the panel.

#include "recorder/ui/control_panel.h"

#include "recorder/core/lang_format.h"

#include "platform/appdir/app_dir.h"
#include "recorder/core/app_globals.h"
#include "recorder/core/exit_mode.h"
#include "recorder/core/history_log.h"
#include "recorder/core/language_table.h"
#include "recorder/core/message_box.h"
#include "recorder/core/reg_settings.h"
#include "recorder/ui/panel_ids.h"
#include "shared/storage/storage.h"

#include <QMessageBox>

#include <filesystem>
#include <fstream>
#include <iterator>

using namespace panel;

namespace {
QString Q(const std::string& s) { return QString::fromStdString(s); }

// Sets the flag and the drawn state together, so a button cannot look pressed while it counts as
// unchecked. It overwrites whatever state was there, so callers that also switch a button on call
// Enable(true) first.
void setChecked(CSkinButton& b, bool on) {
    b.checked = on ? 1 : 0;
    b.state = on ? CSkinButton::kPressed : CSkinButton::kNormal;
    b.Invalidate();
}

// A voice clip is at most ten seconds of audio; anything far larger is not ours.
constexpr std::uintmax_t kMaxClipBytes = 64u << 20;
}  // namespace

// The factor is 20/128, the number of cells over the full level range. The product is truncated
// and then held between 1 and 20: level 64 gives 10 and 128 gives 20, while level 1 gives 0.156,
// which is raised to 1 so that a faint sound still shows. Zero and negative levels light nothing.
int VoiceCellsLit(int level) {
    if (level <= 0) return 0;
    return std::min(20, std::max(1, static_cast<int>(level * 0.15625)));
}

// ---- text lines -----------------------------------------------------------

void CControlPanel::ShowMessage(const std::string& text, QWidget* source, int level) {
    messageText_ = FormatSystemTime(g_sharedClock.now(), timeFormat_) + " " + text;
    messageColour_ = LevelColour(level);
    // Held as a QPointer, so it turns null by itself when the source window is destroyed before
    // the message is replaced.
    messageSource_ = source;
    update(messageRect_);
}

// Unlike ShowMessage, this puts no time in front of the text and keeps no source window.
void CControlPanel::ShowStatus(const std::string& text, int level) {
    statusText_ = text;
    statusColour_ = LevelColour(level);
    update(statusRect_);
}

// ---- buttons and indicators -----------------------------------------------

void CControlPanel::RefreshIndicators(bool enteringSetup) {
    IPanelAudio* audio = host_->Audio();
    IPanelAlarms* alarms = host_->Alarms();
    IPanelPtz* ptz = host_->Ptz();
    // Entering setup only switches controls off and gives up the PTZ port, then returns. The
    // registry, audio and layout work below runs on the way back, when the same controls are
    // enabled again.
    if (enteringSetup) {
        for (int i : {kMonitor, kMask, kNetwork, kFullscreen}) fixed_[i].Enable(false);
        horn_.Enable(false);
        voice_.Enable(false);
        relay_.Enable(false);
        sensor_.Enable(false);
        for (int i : {kPlaybook, kPtz, kSuper}) fixed_[i].Enable(true);
        update(voiceArea_);
        update(relayArea_);
        update(sensorArea_);
        if (ptzShown_) {
            if (ptz) ptz->EnablePtzPad(false);
            for (int i = 0; i < padCount_ && i < host_->ChannelCount(); ++i) pad_[i].Enable(false);
            // Counterpart of the ConnectPtzCamera call below, which claims the port for "host"
            // again when the panel returns from setup.
            ReleasePtzPort(ptz);
        }
        return;
    }
    for (int i : {kMonitor, kMask, kNetwork, kPlaybook, kPtz, kSuper, kFullscreen}) fixed_[i].Enable(true);
    setChecked(fixed_[kSuper], false);
    const bool audioOn = audio && audio->IsAudioRecordingEnabled();
    horn_.Enable(audioOn);
    voice_.Enable(audioOn);
    // The level is reset first because UpdateVoiceBar reads it back from the audio object; in the
    // other order the bar would keep showing the old level.
    if (audio) audio->SetLevel(0);
    UpdateVoiceBar();
    relay_.Enable(alarms && alarms->RelayCount() > 0);
    sensor_.Enable(alarms && alarms->SensorCount() > 0);
    RefreshRelayIndicators();
    RefreshSensorIndicators();
    update();
    if (ptzShown_) {
        const int first = FirstPtzCamera();
        if (first >= 0) {
            if (ptz) {
                ptz->EnablePtzPad(true);
                ptz->UpdatePtzPadState();
            }
            // A negative number means no PTZ camera was chosen yet, so the first usable one is
            // selected through its normal camera command. Otherwise the earlier camera is
            // connected again, and a failure is reported with the camera number counted from 1.
            if (currentPtzCamera_ < 0) {
                SendCommand(ID_CAMERA_FIRST + static_cast<uint32_t>(first));
            } else if (!ptz || !ptz->ConnectPtzCamera(currentPtzCamera_, "host")) {
                AppMessageBox(FormatLangText(GetLangString(203), {currentPtzCamera_ + 1}), this, MB_OK);
            }
        } else {
            AppMessageBox(GetLangString(213), this, MB_OK);
            if (ptz) ptz->EnablePtzPad(false);
        }
    }
    RefreshLayoutButtons();
    uint32_t s = 0;
    const uint32_t def = 16;
    // Passes 16 as the default, the same value sensitivity_ starts with. The result is kept in the
    // panel and handed to the recorder as its threshold, so the two agree.
    RegGetSetting("Audio", "Sensitivity", &def, 4, &s, 4);
    sensitivity_ = static_cast<int>(s);
    if (audio) audio->SetThreshold(sensitivity_);
}

// Brings the layout and camera-pad buttons in line with the operator view. The low byte of the
// view mode is the layout and the rest names the first camera: 773 is 3 x 256 + 5, so layout 5 and
// the kView1 button. Buttons for layouts that need more channels than exist are left untouched.
void CControlPanel::RefreshLayoutButtons() {
    if (!host_->OpViewExists()) return;
    const int mode = host_->ViewMode();
    const int m = mode % 256;
    const int n = host_->ChannelCount();
    setChecked(fixed_[kView1], m == 5);
    setChecked(fixed_[kView4], m == 1);
    setChecked(fixed_[kView41], m == 6);
    if (n > 4) {
        setChecked(fixed_[kView6], m == 7);
        setChecked(fixed_[kView8], m == 8);
        setChecked(fixed_[kView9], m == 2);
    }
    if (n > 8) {
        setChecked(fixed_[kView10], m == 9);
        setChecked(fixed_[kView12], m == 3);
        setChecked(fixed_[kView13], m == 10);
    }
    if (n > 12) setChecked(fixed_[kView16], mode == 4);

    const int count = std::min(n, padCount_);
    if (!ptzShown_) {
        const int c = host_->FirstDisplayedCamera();
        for (int i = 0; i < count; ++i) {
            // Without the PTZ pad, a camera button works only in layouts 5 to 10 and only for a
            // channel in state 0. In layouts 1 to 4, the 4, 9, 12 and 16 views, the whole pad is
            // disabled.
            if (host_->ChannelState(i) != 0 || m < 5 || m > 10) {
                pad_[i].Enable(false);
            } else {
                pad_[i].Enable(true);
                setChecked(pad_[i], i == c);
            }
        }
    } else {
        for (int i = 0; i < count; ++i) {
            // With the PTZ pad open the layout no longer matters: a button needs a shown channel
            // whose PTZ is in use, and the checked one is the camera being steered, not the first
            // one displayed.
            if (host_->ChannelState(i) == 0 && host_->ChannelPtzInUse(i)) {
                pad_[i].Enable(true);
                setChecked(pad_[i], i == currentPtzCamera_);
            } else {
                pad_[i].Enable(false);
            }
        }
    }
    update(campadRect_);
}

void CControlPanel::RefreshToggleButtons() {
    if (!host_->OpViewExists()) return;
    setChecked(fixed_[kMonitor], host_->MonitoringOn());
    setChecked(fixed_[kSuper], setupShown_ == 1);
    setChecked(fixed_[kNetwork], host_->NetworkServersActive());
    setChecked(fixed_[kAutoscan], host_->AutoScanOn());
}

void CControlPanel::UpdateVoiceBar() {
    if (!host_->OpViewExists()) return;
    IPanelAudio* audio = host_->Audio();
    const int lit = VoiceCellsLit(audio ? audio->Level() : 0);
    // voiceLit_ remembers how many cells were lit last, so an unchanged level costs no repaint.
    // Code that clears voiceCells_ must reset voiceLit_ too, as UpdateVoiceButton does, or this
    // test would skip a needed update.
    if (lit == voiceLit_) return;
    for (int i = 0; i < 20; ++i) voiceCells_[i] = i < lit ? 1 : 0;
    update(voiceArea_);
    voiceLit_ = lit;
}

void CControlPanel::RefreshRelayIndicators() {
    if (!host_->OpViewExists()) return;
    IPanelAlarms* alarms = host_->Alarms();
    const int count = alarms ? std::clamp(alarms->RelayCount(), 0, 12) : 0;
    bool changed = false;
    for (int i = 0; i < 12; ++i) {
        // The states are -1 for a place without a relay, 0 for off and 1 for on. With three
        // relays, places 3 to 11 hold -1, and alarms is not touched for them, which also covers a
        // null pointer.
        const int s = i < count ? (alarms->RelayOn(i) ? 1 : 0) : -1;
        changed = changed || relayStates_[i] != s;
        relayStates_[i] = s;
    }
    if (changed) update(relayArea_);
}

void CControlPanel::RefreshSensorIndicators() {
    if (!host_->OpViewExists()) return;
    IPanelAlarms* alarms = host_->Alarms();
    const int count = alarms ? std::clamp(alarms->SensorCount(), 0, 16) : 0;
    // One bit for each sensor: a count of 4 asks for mask 0xF. The clamp to 16 above keeps the
    // shift within the width of the type.
    const uint32_t all = count >= 32 ? 0xFFFFFFFFu : ((1u << count) - 1);
    const uint32_t states = alarms && count ? alarms->SensorStateMask(all) : 0;
    bool changed = false;
    for (int i = 0; i < 16; ++i) {
        const int s = i < count ? static_cast<int>((states >> i) & 1) : -1;
        changed = changed || sensorStates_[i] != s;
        sensorStates_[i] = s;
    }
    if (changed) update(sensorArea_);
}

void CControlPanel::SetNetworkIndicator(bool on) {
    if (!host_->OpViewExists()) return;
    // With on set, each call inverts the lamp, because it lights only if it was dark; repeated
    // calls from the blink timer make it flash. When the network activity ends, the next call
    // leaves it dark.
    const bool lit = on && host_->NetworkActivity() && !netStatus_.checked;
    if (lit != (netStatus_.checked != 0)) setChecked(netStatus_, lit);
}

void CControlPanel::SetAlarmIndicator(bool on) {
    if (!host_->OpViewExists()) return;
    IPanelAlarms* alarms = host_->Alarms();
    // Inverts on each call like the network lamp, for as long as at least one alarm is active.
    const bool lit = on && alarms && alarms->AlarmActiveMask() != 0 && !alarmStatus_.checked;
    if (lit != (alarmStatus_.checked != 0)) setChecked(alarmStatus_, lit);
}

void CControlPanel::BlinkIndicators() {
    if (blinkVoice_) UpdateVoiceBar();
    if (blinkNetwork_) SetNetworkIndicator(true);
    ++blinkCounter_;
    if (blinkAlarm_) {
        // The alarm lamp changes on every fourth tick, about 640 ms at 160 ms a tick. The counter
        // also runs while no alarm blinks, so the first change comes one to four ticks after the
        // flag is set.
        blinkCounter_ %= 4;
        if (blinkCounter_ == 0) {
            SetAlarmIndicator(true);
            RefreshSensorIndicators();
        }
    }
}

void CControlPanel::StartBlinkTimer() {
    // Owners set their flag before or after this call; the timer runs once.
    if (!HasTimer(BlinkTimer)) SetTimer(BlinkTimer, kBlinkMs);
}

// Clearing all flags does not stop the timer here; OnTimer ends it at its next tick. Nor does it
// darken a lit lamp, which takes SetNetworkIndicator(false) or SetAlarmIndicator(false).
void CControlPanel::SetBlinkFlags(bool voice, bool network, bool alarm) {
    blinkVoice_ = voice;
    blinkNetwork_ = network;
    blinkAlarm_ = alarm;
    if (voice || network || alarm) StartBlinkTimer();
}

void CControlPanel::UpdateVoiceButton() {
    IPanelAudio* audio = host_->Audio();
    if (audio && audio->IsRecording()) {
        horn_.checked = 1;
        horn_.state = CSkinButton::kPressed;
        StartBlinkTimer();
        blinkVoice_ = true;
        SetToolText(ID_AUDIO_RECORD, Q(GetLangString(102)));
    } else {
        horn_.checked = 0;
        horn_.state = CSkinButton::kNormal;
        for (int& c : voiceCells_) c = 0;
        voiceLit_ = 0;
        update(voiceArea_);
        // While monitoring is on, the voice bar goes on being refreshed by the blink timer even
        // though no recording runs.
        if (!host_->MonitoringOn()) blinkVoice_ = false;
        SetToolText(ID_AUDIO_RECORD, Q(GetLangString(96)));
    }
    horn_.Invalidate();
}

// Switches the operator view to the single view of the first camera that is in alarm and watched
// by the rule, then arms the timer that brings the earlier layout back.
void CControlPanel::ShowAlarmCamera(const AlarmCloseUp& rule) {
    IPanelAlarms* alarms = host_->Alarms();
    if (!alarms) return;
    int camera = -1;
    for (int i = 0; i < 16; ++i) {
        const int s = alarms->CameraAlarmState(i);
        // A state of 3 or more ends the whole search, not just this camera, so later cameras are
        // not looked at.
        if (s >= 3) break;
        if (s == 1 && rule.cameraCondition[i] == 1) {
            camera = i;
            break;
        }
    }
    if (camera < 0) return;
    // The camera already fills the view, so neither the saved layout nor a running restore timer
    // is changed.
    if (host_->ViewMode() % 256 == 5 && host_->FirstDisplayedCamera() == camera) return;
    KillTimer(LayoutRestoreTimer);
    // Must be read before the commands below are posted, since they change the mode that
    // RestoreLayout has to return to.
    savedViewMode_ = host_->ViewMode();
    host_->PostToOpView(WM_COMMAND, ID_VIEW_1, 0);
    host_->PostToOpView(WM_COMMAND, ID_CAMERA_FIRST + static_cast<uint32_t>(camera), 0);
    // Seconds become milliseconds, so 10 gives 10000; a negative time counts as 0.
    SetTimer(LayoutRestoreTimer, static_cast<uint32_t>(std::max(0, rule.retrieveSeconds)) * 1000u);
}

void CControlPanel::StopAlertSounds() {
    // The queue is emptied before the player is stopped, so that no waiting request starts as soon
    // as the current sound is cut.
    ClearAlertRequests();
    if (alertPlayer_) alertPlayer_->StopAll();
}

void CControlPanel::RestoreLayout() {
    const int s = savedViewMode_;
    host_->PostToOpView(WM_COMMAND, LayoutCommand(s % 256), 0);
    // The upper part of the mode counts cameras from 1 here, while the commands count from 0: a
    // saved 773 gives layout 5 and camera index 2. A mode below 256 falls back to index 0.
    const int k = s / 256 > 0 ? s / 256 - 1 : 0;
    host_->PostToOpView(WM_COMMAND, ID_CAMERA_FIRST + static_cast<uint32_t>(k), 0);
}

// ---- timers -----------------------------------------------------------------

void CControlPanel::OnTimer(uintptr_t id) {
    // Apart from the blink and UPS timers, which repeat, each timer is killed before its action
    // runs. Killing it afterwards would cancel a timer that the action had just armed again. For
    // the ranges, the offset from the base is the rule or relay: 4407 is relay 2.
    IPanelAlarms* alarms = host_->Alarms();
    if (id == AudioClipTimer) {
        KillTimer(id);
        StoreAudioClip();
    } else if (id == BlinkTimer) {
        BlinkIndicators();
        if (!blinkVoice_ && !blinkNetwork_ && !blinkAlarm_) KillTimer(id);
    } else if (id >= AlarmDelayTimer && id < AlarmDelayTimer + 32) {
        KillTimer(id);
        const int rule = static_cast<int>(id - AlarmDelayTimer);
        if (alarms) {
            alarms->ClearActivationPending(rule);
            alarms->FireAlarm(rule);
        }
    } else if (id >= RelayOffTimer && id < RelayOffTimer + 32) {
        KillTimer(id);
        const int relay = static_cast<int>(id - RelayOffTimer);
        relayPulse_[relay] = 0;
        // The timer counts relay index numbers, not list positions.
        if (alarms) alarms->SwitchRelayOffByIndex(relay);
    } else if (id == LayoutRestoreTimer) {
        KillTimer(id);
        RestoreLayout();
    } else if (id == UpsCapacityTimer) {
        UpsCheck();
    } else if (id >= EmailRepeatTimer && id < EmailRepeatTimer + 32) {
        KillTimer(id);
        if (alarms) alarms->SetMailArmed(static_cast<int>(id - EmailRepeatTimer));
    } else if (id == AutoPanEnableTimer) {
        KillTimer(id);
        autopan_.Enable(true);
    }
}

void CControlPanel::UpsCheck() {
    IPanelUps* ups = host_->Ups();
    if (!ups) return;
    if (ups->IsCommLost()) {
        // Shown once and left open without stopping the timer: an unattended
        // recorder must still power off when the mains fail after the link
        // came back.
        if (!upsNotice_) {
            auto* box = new QMessageBox(QMessageBox::Critical, QString::fromStdString(AppTitle()),
                                        Q(GetLangString(177)), QMessageBox::Ok, this);
            // Deleting the box on close also resets the QPointer, so a later loss of communication
            // can open a new notice.
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->setModal(false);
            box->setWindowModality(Qt::NonModal);
            upsNotice_ = box;
            box->show();
        }
        return;
    }
    if (upsNotice_) upsNotice_->close();
    if (!ups->IsOnBattery()) {
        upsExitRequested_ = false;  // a later low battery asks again
        return;
    }
    if (!ups->IsStatusDialogVisible()) ups->ShowStatusDialog();
    // Unsigned, so that an unknown capacity (-1) never counts as low.
    const uint32_t capacity = static_cast<uint32_t>(ups->GetBatteryCapacity());
    // Strictly below: with a threshold of 50, a capacity of 49 requests the exit and 50 does not.
    // An unknown -1 becomes 4294967295 and fails the test.
    if (capacity < upsThreshold_ && !upsExitRequested_) {
        // Asked once: the program is already on its way out.
        upsExitRequested_ = true;
        LogHistory("The UPS capacity is below %u%%! Shutdown the system right now!", upsThreshold_);
        host_->RequestExit(ExitRequestCode(ExitMode::PowerOff));
    }
}

void CControlPanel::StoreAudioClip() {
    IPanelAudio* audio = host_->Audio();
    if (!audio) return;
    // The recorder has to finish the file before its size is taken and its content read below.
    audio->FinishFile();
    platform::SystemTime start{}, end{};
    audio->ClipTimes(&start, &end);
    const auto path = platform::appDirPath() / "~wav.tmp";
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    // A missing, empty or oversized file (above 64 MiB) is logged and removed. The size is checked
    // before the buffer is allocated, so a huge file cannot exhaust memory.
    if (ec || size == 0 || size > kMaxClipBytes) {
        LogHistory("Voice clip %s cannot be stored", path.string().c_str());
        std::filesystem::remove(path, ec);
        return;
    }
    std::vector<uint8_t> data(size);
    {
        std::ifstream in(path, std::ios::binary);
        if (!in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(size))) {
            LogHistory("Voice clip %s cannot be read", path.string().c_str());
            return;  // the file stays for a look
        }
    }
    const HourStamp startStamp = HourStampFromSystemTime(&start);
    const HourStamp endStamp = HourStampFromSystemTime(&end);
    try {
        CStorage storage(0, 0, "", true);
        storage.AppendAudioBlock(data.data(), 200, static_cast<uint32_t>(data.size()),
                                 platform::Clock::fromLocal(start), &startStamp, &endStamp, true);
        // Inside the try block, so an exception here also keeps the temporary file.
        storage.Shutdown();
    } catch (const std::exception& e) {
        LogExceptionAtLine("panel_indicators", __LINE__, e.what());
        return;  // the clip stays in "~wav.tmp"
    }
    // Reached only after the block was appended and the storage shut down, so the clip is not
    // deleted before it has been handed over. The error code overload does not throw when the
    // removal fails.
    std::filesystem::remove(path, ec);
}
