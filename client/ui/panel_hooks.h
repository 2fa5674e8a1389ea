#pragma once
// What the control panel reaches outside its own window: the dialogs of
// the client interface (plugged in by the program; an empty hook does
// nothing, a question hook answers Cancel) and the application's actions
// (network, exit, schedules). The program fills both; tests script them.

#include "client/core/remote_download.h"
#include "client/core/startup_rules.h"
#include "client/core/users.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CStorage;
class QWidget;
class SkinLibrary;

namespace fl {

class CControlSocket;

struct PanelDialogHooks {
    // Login: true on OK with the entered ID and password.
    std::function<bool(QWidget* owner, std::string& id, std::string& password)> login;
    // About as the exit confirmation: true on OK.
    std::function<bool(QWidget* owner)> about;
    std::function<void(QWidget* owner)> cameraSetup;      // 2014
    std::function<void(QWidget* owner)> networkSetup;     // 2084
    std::function<void(QWidget* owner)> centerManage;     // 2005
    std::function<void(QWidget* owner)> scheduleRecord;   // 2015
    std::function<void(QWidget* owner, int command)> statusDialog;  // 2016 sensors, 2017 relays, 2018 alarms
    std::function<void(QWidget* owner)> userManage;       // 2013
    std::function<void(QWidget* owner)> storage;          // 2083
    // Alarm Message: shows the accumulated text; its OK empties it.
    std::function<void(QWidget* owner, std::string& text)> alarmMessage;
    // Makes the panel's Download Progress dialog (a member while the panel
    // lives), which reads the panel's downloaded-channel list `chosen`; every
    // remote download reports to it.
    std::function<std::unique_ptr<IDownloadProgress>(QWidget* owner, const std::vector<uint16_t>* chosen)>
        downloadProgress;
    // The folder picker (backup export, playback save): "" when cancelled.
    std::function<std::string(QWidget* owner)> chooseFolder;
    // Playback Setup (32786): true on OK (its OK starts the download).
    std::function<bool(QWidget* owner)> playbackSetup;
    // The backup export of the downloaded recordings (1490).
    std::function<void(QWidget* owner)> exportBackup;
};

struct PanelEnv {
    const SkinLibrary* skin = nullptr;
    CUser* user = nullptr;  // the logged-in user: recorders and camera setups
    std::vector<std::unique_ptr<CControlSocket>>* controls = nullptr;  // one per recorder
    std::vector<std::unique_ptr<CStorage>>* channelRecorders = nullptr;
    PortRange* portRange = nullptr;
    bool branding = false;  // "Farlook.ini" present at start-up
    // The application's actions.
    std::function<void()> sendDiscovery;
    std::function<void(size_t recorder, uint16_t localPort)> connectRecorder;
    std::function<void()> closeLiveAndDiscovery;  // before the exit
    std::function<void()> appExit;                // ID_APP_EXIT to the main frame
    std::function<void()> updateSlotPtzFlags;
    std::function<void()> leaveFullScreen;        // Esc: the main frame's way back
    std::function<void()> loadSchedules;
    std::function<void()> clearScheduleTasks;
    std::function<void()> runDueSchedules;        // second 0 of a minute, on the GUI thread
    std::function<void()> beep;
    PanelDialogHooks dialogs;
    // Periods (tests shorten them).
    std::chrono::milliseconds clockFirstWake{2000}, clockPeriod{500};
    std::chrono::milliseconds statusFirstWake{2000}, statusHalfPeriod{2000};
    uint32_t probeMs = 100, reconnectMs = 60000, blinkMs = 500;
};

}  // namespace fl
