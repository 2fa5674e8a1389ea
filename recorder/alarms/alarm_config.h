#pragma once
// The alarm configuration in memory: sensor inputs and relay outputs of the
// capture cards, alarm rules and e-maps, each kind in a list that owns its
// records, read from "kxalarm.bin" and "kxmap.bin" (ini files, format in
// ALARM_FILES.md beside this file). The key names and value forms live in
// alarm_keys.h, shared with the setup's writer.
//
// GUI thread only. Workers that need rule data later (e-mail, alert sound)
// take copies or shared sound images, so a reload never frees what they use.

#include "recorder/alarms/alarm_keys.h"
#include "recorder/ui/alert_sound.h"

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CCaptureDevice;

// Kinds of configuration records (setup-tree item kinds).
enum ConfigKind : int { kKindSensor = 4, kKindRelay = 5, kKindAlarmRule = 7, kKindEmap = 12 };

inline constexpr int kMaxRuleCameras = 16;
inline constexpr int kMaxRuleSensors = 16;
inline constexpr int kMaxRuleRelays = 12;
inline constexpr int kSensorsPerCard = 4;
inline constexpr int kRelaysPerCard = 3;
// Rules read from one file; beyond it the rest are left out with a history line.
inline constexpr int kMaxAlarmRulesRead = 1024;
inline constexpr int kMaxEmapsRead = 256;

class CConfigItem {
public:
    CConfigItem(int kind, int index) : index(index), kind(kind) {}
    virtual ~CConfigItem() = default;
    std::string name;  // at most 63 characters
    int index = 0;
    int kind = 0;
};

class SensorInput : public CConfigItem {
public:
    explicit SensorInput(int index) : CConfigItem(kKindSensor, index) {}
    int enabled = 0;
    int card = 0;
    int input = 0;     // 0-3
    std::string note;  // at most 15 characters
};

class RelayOutput : public CConfigItem {
public:
    explicit RelayOutput(int index) : CConfigItem(kKindRelay, index) {}
    int enabled = 0;
    int card = 0;
    int output = 0;    // 0-2
    std::string note;  // at most 16 characters
    int on = 0;        // set while an alarm holds it switched on
};

class AlarmRule : public CConfigItem {
public:
    explicit AlarmRule(int index) : CConfigItem(kKindAlarmRule, index) {
        cameraConditions.fill(3);
        sensorConditions.fill(3);
        relayActions.fill(3);
        recordActions.fill(3);
    }
    int enabled = 0;
    int matched = 0;
    int fullScreen = 0;
    int holdSeconds = 15;
    int activationSeconds = 15;
    int mailInterval = 15;
    int mailTimes = 15;
    // 0 neither motion nor video loss, 1 motion, 2 video loss, 3 not considered.
    std::array<int, kMaxRuleCameras> cameraConditions{};
    // 0 off, 1 on, 3 not considered (2 never matches).
    std::array<int, kMaxRuleSensors> sensorConditions{};
    std::array<int, kMaxRuleRelays> relayActions{};   // 1: switch on
    std::array<int, kMaxRuleCameras> recordActions{};  // 1: record
    SoundImage soundImage;  // the sound file's bytes; shared with the alert queue
    std::string soundFile;  // at most 232 characters
    std::string modem;      // call-out line
    std::string mailFile;   // e-mail message file
};

using Point = alarmkeys::MapPoint;

class EmapItem : public CConfigItem {
public:
    explicit EmapItem(int index) : CConfigItem(kKindEmap, index) {}
    std::array<Point, 16> cameras{};
    std::array<Point, 16> sensors{};
    std::array<Point, 12> relays{};
    std::string info;     // at most 128 characters
    std::string picture;  // at most 259 characters
};

// Setup-tree notices: a category's items go before its list is emptied and
// come back after it is filled. Empty while no setup frame exists.
struct SetupTreeNotices {
    std::function<void(int kind)> deleteItems;
    std::function<void(int kind)> fillItems;
};

// The four lists and their readers.
class AlarmConfig {
public:
    AlarmConfig() = default;
    AlarmConfig(const AlarmConfig&) = delete;
    AlarmConfig& operator=(const AlarmConfig&) = delete;

    void SetFiles(std::filesystem::path alarmFile, std::filesystem::path mapFile);
    const std::filesystem::path& AlarmFile() const { return alarmFile_; }
    const std::filesystem::path& MapFile() const { return mapFile_; }
    void SetSetupTreeNotices(SetupTreeNotices n) { tree_ = std::move(n); }

    // Per card of the device with input (output) pins, in card order: four
    // sensors (three relays) with indices card x 4 + input (card x 3 + output).
    void LoadSensorInputs(const CCaptureDevice* device);
    void LoadRelayOutputs(const CCaptureDevice* device);
    void LoadAlarmRules();
    void LoadEmaps();
    void ClearSensorInputs();
    void ClearRelayOutputs();
    void ClearAlarmRules();
    void ClearEmaps();
    // Sensors, relays, rules, e-maps.
    void ClearAll();

    const std::vector<std::unique_ptr<SensorInput>>& Sensors() const { return sensors_; }
    const std::vector<std::unique_ptr<RelayOutput>>& Relays() const { return relays_; }
    const std::vector<std::unique_ptr<AlarmRule>>& Rules() const { return rules_; }
    const std::vector<std::unique_ptr<EmapItem>>& Emaps() const { return emaps_; }
    // The setup appends new rules and e-maps itself.
    void AppendRule(std::unique_ptr<AlarmRule> rule) { rules_.push_back(std::move(rule)); }
    void AppendEmap(std::unique_ptr<EmapItem> map) { emaps_.push_back(std::move(map)); }

    // Counts every emptying of the rule list: a holder of a rule pointer
    // compares it to know whether its rule still lives.
    uint64_t RulesGeneration() const { return rulesGeneration_; }
    // The same for the sensor and the relay lists.
    uint64_t SensorsGeneration() const { return sensorsGeneration_; }
    uint64_t RelaysGeneration() const { return relaysGeneration_; }

    // Building one record from the file (also the setup's reload of one item).
    std::unique_ptr<AlarmRule> ReadAlarmRule(int index) const;
    std::unique_ptr<EmapItem> ReadEmap(int index) const;

private:
    std::filesystem::path alarmFile_, mapFile_;
    SetupTreeNotices tree_;
    std::vector<std::unique_ptr<SensorInput>> sensors_;
    std::vector<std::unique_ptr<RelayOutput>> relays_;
    std::vector<std::unique_ptr<AlarmRule>> rules_;
    std::vector<std::unique_ptr<EmapItem>> emaps_;
    uint64_t rulesGeneration_ = 0;
    uint64_t sensorsGeneration_ = 0;
    uint64_t relaysGeneration_ = 0;
};

// A sound file as one image; null when it is missing, unreadable, empty or
// larger than platform::kMaxSoundFileSize.
SoundImage LoadSoundImage(const std::string& path);
