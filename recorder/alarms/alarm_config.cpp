/*
 * Fills the four record lists from the alarm and map ini files. A load first empties its own list
 * through the matching Clear call, then builds the records in index order, and finally asks the
 * setup tree, if one is attached, to show them. Sensors and relays follow the cards of the capture
 * device, while rules and e-maps follow a count stored in the file. SetFiles has to come before a
 * load, since the paths are used at that moment. A load destroys the old records of its kind, so
 * pointers to them must be fetched again.
 */
#include "recorder/alarms/alarm_config.h"

#include "platform/audio/audio_output.h"
#include "platform/ini/ini.h"
#include "recorder/core/capture_device.h"
#include "recorder/core/history_log.h"
#include "recorder/core/language_table.h"

#include <algorithm>
#include <fstream>

namespace ini = platform::ini;
using namespace alarmkeys;

namespace {

constexpr int kLangNewSensor = 22;  // IDS_NewSensor
constexpr int kLangNewOutput = 23;  // IDS_NewOutput

// The limit counts bytes: a 70-byte string cut to 63 keeps its first 63 bytes.
std::string cut(std::string s, size_t chars) {
    if (s.size() > chars) s.resize(chars);
    return s;
}

// A count of records as the file states it, capped so a damaged file cannot
// make the loader build millions of records.
int readCount(const std::filesystem::path& file, const char* section, int cap) {
    // An absent count reads as 0 and, like a negative one, gives an empty list. With a cap of 256,
    // a stated 300 yields 256 and one history line.
    const int n = ini::getInt(file, section, kCount, 0);
    if (n <= 0) return 0;
    if (n > cap) {
        LogHistory("%s: section %s claims %d records; only the first %d are read", file.string().c_str(),
                   section, n, cap);
        return cap;
    }
    return n;
}

}  // namespace

SoundImage LoadSoundImage(const std::string& path) {
    if (path.empty()) return nullptr;
    std::error_code ec;
    // The error_code form keeps a missing file from throwing, and the size is tested before the
    // buffer is allocated, so an oversized file costs no memory.
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size == 0 || size > platform::kMaxSoundFileSize) return nullptr;
    std::ifstream in(path, std::ios::binary);
    if (!in) return nullptr;
    auto bytes = std::make_shared<std::vector<uint8_t>>(size);
    // If the file shrank after its size was taken, the read ends early and fails, which gives null
    // instead of a partly filled image.
    if (!in.read(reinterpret_cast<char*>(bytes->data()), std::streamsize(size))) return nullptr;
    return bytes;
}

// Only stores the paths: lists already loaded keep the records of the former files until their
// next load.
void AlarmConfig::SetFiles(std::filesystem::path alarmFile, std::filesystem::path mapFile) {
    alarmFile_ = std::move(alarmFile);
    mapFile_ = std::move(mapFile);
}

namespace {
// Sensors and relays alike: `perCard` records per card that reports pins
// (`pinsOf`), numbered card x perCard + pin, their keys read by that index.
template <class Record>
void loadPins(std::vector<std::unique_ptr<Record>>& list, const CCaptureDevice* device,
              const std::filesystem::path& file, const char* section, int perCard,
              uint16_t CardInfo::*pinsOf, int Record::*pinField, int defaultNameEntry, size_t noteChars) {
    // The caller has emptied the list by now, so without a device it stays empty.
    if (!device) return;
    for (const CCaptureCard& card : device->cards) {
        // A skipped card still uses up its index range: if card 0 has no inputs and card 1 has
        // some, the sensors at list positions 0 to 3 carry indices 4 to 7. List position and index
        // are therefore not interchangeable.
        if (card.info.*pinsOf == 0) continue;
        const int c = int(card.index);
        for (int a = 0; a < perCard; ++a) {
            auto r = std::make_unique<Record>(c * perCard + a);
            r->card = c;
            (*r).*pinField = a;
            r->enabled = ParseInt(ini::getString(file, section, Key(r->index, kEnable), "0", kNumberChars));
            r->name = ini::getString(file, section, Key(r->index, kName), "", kNameChars);
            // The substitute name counts from one, so index 4 gets the language text followed by
            // "5". It lives in memory only and is not written to the file.
            if (r->name.empty())
                r->name = cut(GetLangString(defaultNameEntry) + " " + std::to_string(r->index + 1), kNameChars);
            r->note = ini::getString(file, section, Key(r->index, kNote), "", noteChars);
            list.push_back(std::move(r));
        }
    }
}
}  // namespace

void AlarmConfig::LoadSensorInputs(const CCaptureDevice* device) {
    ClearSensorInputs();
    loadPins(sensors_, device, alarmFile_, kInput, kSensorsPerCard, &CardInfo::inputs, &SensorInput::input,
             kLangNewSensor, kSensorNoteChars);
    if (tree_.fillItems) tree_.fillItems(kKindSensor);
}

void AlarmConfig::LoadRelayOutputs(const CCaptureDevice* device) {
    ClearRelayOutputs();
    loadPins(relays_, device, alarmFile_, kOutput, kRelaysPerCard, &CardInfo::outputs, &RelayOutput::output,
             kLangNewOutput, kRelayNoteChars);
    if (tree_.fillItems) tree_.fillItems(kKindRelay);
}

// Returns a detached record; placing it in rules_ is up to the caller. Reading can also change the
// alarm file, see the write below.
std::unique_ptr<AlarmRule> AlarmConfig::ReadAlarmRule(int i) const {
    const auto& f = alarmFile_;
    auto rule = std::make_unique<AlarmRule>(i);
    rule->enabled = ini::getInt(f, kAlarm, Key(i, kRuleEnabled), 0);
    rule->name = ini::getString(f, kAlarm, Key(i, kName), "", kNameChars);
    ParseConditionList(ini::getString(f, kAlarm, Key(i, kCameras), "", kListChars), rule->cameraConditions);
    ParseConditionList(ini::getString(f, kAlarm, Key(i, kSensors), "", kListChars), rule->sensorConditions);
    // One entry other than 3 in either array is enough for the rule to keep its enabled value from
    // the file.
    const auto isThree = [](int v) { return v == 3; };
    if (std::all_of(rule->cameraConditions.begin(), rule->cameraConditions.end(), isThree) &&
        std::all_of(rule->sensorConditions.begin(), rule->sensorConditions.end(), isThree)) {
        // A rule without a condition would match always.
        rule->enabled = 0;
        // Stored as well, so that the file agrees with the disabled rule in memory.
        ini::writeString(f, kAlarm, Key(i, kRuleEnabled), "0");
    }
    ParseIntList(ini::getString(f, kAlarm, Key(i, kRelays), "", kListChars), rule->relayActions);
    ParseIntList(ini::getString(f, kAlarm, Key(i, kRecord), "", kListChars), rule->recordActions);
    rule->fullScreen = ini::getInt(f, kAlarm, Key(i, kFullScreen), 0);
    rule->holdSeconds = ini::getInt(f, kAlarm, Key(i, kHoldSeconds), kDefaultHold);
    rule->activationSeconds = ini::getInt(f, kAlarm, Key(i, kActivationSeconds), kDefaultActivation);
    rule->soundFile = ini::getString(f, kAlarm, Key(i, kSound), "", kPathChars);
    // A sound that cannot be loaded leaves a null image while soundFile keeps its path, so the
    // path alone does not prove that there is an image.
    rule->soundImage = LoadSoundImage(rule->soundFile);
    rule->modem = ini::getString(f, kAlarm, Key(i, kModem), "", kPathChars);
    rule->mailFile = ini::getString(f, kAlarm, Key(i, kMail), "", kPathChars);
    rule->mailInterval = ini::getInt(f, kAlarm, Key(i, kMailInterval), kDefaultMailInterval);
    rule->mailTimes = ini::getInt(f, kAlarm, Key(i, kMailTimes), kDefaultMailTimes);
    rule->matched = 0;
    return rule;
}

// Since i serves as both key number and position, rules_[i]->index equals i right after a load.
void AlarmConfig::LoadAlarmRules() {
    ClearAlarmRules();
    const int n = readCount(alarmFile_, kAlarm, kMaxAlarmRulesRead);
    for (int i = 0; i < n; ++i) rules_.push_back(ReadAlarmRule(i));
    if (tree_.fillItems) tree_.fillItems(kKindAlarmRule);
}

// Each e-map has a section of its own in the map file, whereas the rules share one section and
// differ by numbered keys.
std::unique_ptr<EmapItem> AlarmConfig::ReadEmap(int i) const {
    const auto& f = mapFile_;
    const std::string section = EmapSection(i);
    auto map = std::make_unique<EmapItem>(i);
    map->name = ini::getString(f, section, kMapName, "", kNameChars);
    map->info = ini::getString(f, section, kMapInfo, "", kMapInfoChars);
    map->picture = ini::getString(f, section, kMapPicture, "", kMapPictureChars);
    ParsePointList(ini::getString(f, section, kMapCameras, "", kListChars), map->cameras);
    ParsePointList(ini::getString(f, section, kMapSensors, "", kListChars), map->sensors);
    ParsePointList(ini::getString(f, section, kMapRelays, "", kListChars), map->relays);
    return map;
}

void AlarmConfig::LoadEmaps() {
    ClearEmaps();
    const int n = readCount(mapFile_, kMapGeneral, kMaxEmapsRead);
    for (int i = 0; i < n; ++i) emaps_.push_back(ReadEmap(i));
    if (tree_.fillItems) tree_.fillItems(kKindEmap);
}

void AlarmConfig::ClearSensorInputs() {
    if (tree_.deleteItems) tree_.deleteItems(kKindSensor);
    sensors_.clear();
    // Raised even when the list was already empty, so a changed value means only that older
    // pointers must not be used.
    ++sensorsGeneration_;
}

void AlarmConfig::ClearRelayOutputs() {
    if (tree_.deleteItems) tree_.deleteItems(kKindRelay);
    relays_.clear();
    ++relaysGeneration_;
}

void AlarmConfig::ClearAlarmRules() {
    if (tree_.deleteItems) tree_.deleteItems(kKindAlarmRule);
    // A sound image still queued or playing keeps its own reference.
    rules_.clear();
    ++rulesGeneration_;
}

void AlarmConfig::ClearEmaps() {
    if (tree_.deleteItems) tree_.deleteItems(kKindEmap);
    emaps_.clear();
}

void AlarmConfig::ClearAll() {
    ClearSensorInputs();
    ClearRelayOutputs();
    ClearAlarmRules();
    ClearEmaps();
}
