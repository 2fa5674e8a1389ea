/*
 * Supplies the viewer's texts in the configured language, with built-in English behind them. Load
 * finds a language id, maps it to a file and copies that file's string table into an array, which
 * GetLocalisedText reads by index. An empty entry there leads to the built-in string of the
 * matching id. Dialog captions skip the array and are looked up in the loaded file when asked for,
 * with the caller's default as fallback.
 */
#include "playback/core/language_table.h"

#include "platform/appdir/app_dir.h"
#include "platform/registry/registry.h"
#include "playback/core/viewer_settings.h"

#include <cstdio>

namespace {

// Built-in English texts by string id (1..55).
const char* const kStrings[] = {
    "",
    "Audio", "1 Channel", "4 Channels", "9 Channels", "16 Channels", "Search", "Stop Search", "Print",
    "Save", "Video Search", "Event Search", "Intelligent Search", "Exit", "Move to Start",
    "Previous Frame", "Backward Playback", "Pause", "Playback", "Next Frame", "Move to End",
    "Increase Speed", "Decrease Speed", "Image Adjustment", "Zoom In", "Zoom Out", "Search Result",
    "Start Time", "End Time", "Event Indicator",
    "",  // 30 (unused)
    "",  // 31 (unused)
    "Error",
    "The display must be set to 1024 x 768 pixels. Please adjust the display setting and try again.",
    "No events occurred during the specified time!",
    "Warning",
    "The start time must be early than the end time, please set again !",
    "Time",
    "Event",
    "No.",
    "Reading REWINDO.ini faile:",
    "EVENT_BEGIN_TYPE",
    "Alarm",
    "Sensor",
    "Relay",
    "Video Loss",
    "Motion",
    "Recording",
    "Audio",
    "Call Out",
    "All",
    "The function is only for one channel, please select a channel first. ",
    "File Name",
    "No motion detected during the specified time!",
    "Path",
    "Change mask color",
};
// Counts the empty entry at position 0, so the valid ids are 1..55.
constexpr int kStringCount = int(sizeof kStrings / sizeof kStrings[0]);

// The order must follow ViewerText from IDX_ERROR (29) on, because ViewerTextKey subtracts 29 to
// find the entry.
const char* const kKeys[] = {
    "IDS_ERROR", "IDS_DISPLAY_SETTING_ERROR", "IDS_ES_ERROR", "IDS_WARNING", "IDS_TIME_ERROR", "IDS_TIME",
    "IDS_EVENT", "IDS_NUMBER", "IDS_READ_FAILE", "IDS_EVENT_BEGIN_TYPE", "IDS_ALARM", "IDS_SENSOR",
    "IDS_RELAY", "IDS_VIDEO_LOSS", "IDS_MOTION_DETECTION", "IDS_VIDEO_RECORDING", "IDS_AUDIO_RECORDING",
    "IDS_CALL_OUT", "IDS_ALL", "IDS_WARNING_ONE", "IDS_STRFILENAME", "IDS_IS_ERROR", "IDS_PATH",
    "IDS_MASK_COLOR",
};
// Catches a missing or extra key at compile time, but not two keys in the wrong order.
static_assert(29 + sizeof kKeys / sizeof kKeys[0] == kViewerTextCount);

// Text returns a reference, so a bad index needs a string that outlives the call.
const std::string kEmpty;

}  // namespace

std::string ViewerTextKey(int index) {
    if (index < 0 || index >= kViewerTextCount) return {};
    if (index < 29) return "IDS_TIP_STRING_" + std::to_string(index + 1);
    return kKeys[index - 29];
}

const char* ViewerStringResource(int id) { return id > 0 && id < kStringCount ? kStrings[id] : ""; }

// Ids 30 and 31 are blank, hence the jump: index 28 gives 29, index 29 gives 32 and index 52 gives
// 55.
int FallbackIdOf(int index) { return index < 29 ? index + 1 : index + 3; }

// Id 9, the default in Load, has no case of its own and ends up at "en" like other unlisted ids.
const char* CLanguageTable::SuffixOf(int id) {
    switch (id) {
        case 5: return "cz";
        case 7: return "ger";
        case 10: return "spa";
        case 16: return "ita";
        case 17: return "jap";
        case 21: return "po";
        case 25: return "rus";
        case 31: return "tur";
        case 1028: return "tc";
        case 1036: return "fra";
        case 2052: return "sc";
        case 2070: return "por";
        default: return "en";
    }
}

std::string CLanguageTable::GetFileName(int languageId) {
    const std::string folder = viewer::CurrentSettings().programFolder;
    const std::string name = std::string("REWINDOString_") + SuffixOf(languageId) + ".bin";
    return platform::resolveNoCase(std::filesystem::path(folder) / "SetupLang" / "REWINDO" / name).string();
}

void CLanguageTable::Load(bool iniMode) {
    // Cleared first, so the early returns below leave the texts empty and GetLocalisedText shows
    // the built-in English.
    for (auto& t : texts_) t.clear();
    if (iniMode) {
        // Media carry their language in Playbook.INI; the store is never
        // opened there, so a missing store key cannot turn them English.
        loadFile(platform::ini::getInt(viewer::PlaybookIniPath(), "System", "Language", 9));
        return;
    }
    auto& store = platform::Registry::instance();
    if (!store.keyExists(viewer::kCompanyKey)) return;
    platform::RegValue v;
    if (!store.getValue(viewer::kCompanyKey, "Language", v)) return;
    // A value that isn't a 32-bit number, or is too short, leaves 9 in place and the "en" file is
    // loaded. A missing value loads no file.
    int id = 9;
    if (v.type == platform::RegType::Dword && v.data.size() >= 4) {
        // The bytes are put together lowest first: 04 04 00 00 gives 1028, suffix "tc".
        id = int(uint32_t(v.data[0]) | uint32_t(v.data[1]) << 8 | uint32_t(v.data[2]) << 16 |
                 uint32_t(v.data[3]) << 24);
    }
    loadFile(id);
}

void CLanguageTable::loadFile(int languageId) {
    file_ = GetFileName(languageId);
    // A fresh object drops the previous language's keys before the new file is read.
    ini_ = platform::ini::IniFile();
    ini_.load(file_);
    // Keys missing from the file leave an empty string, which later selects the fallback.
    for (int i = 0; i < kViewerTextCount; ++i) texts_[i] = ini_.get("StringTable", ViewerTextKey(i), "", 511);
}

std::string CLanguageTable::Lookup(const std::string& section, const std::string& key) const {
    return ini_.get(section, key, "", 255);
}

// The reference points into the table, so its content changes with the next Load.
const std::string& CLanguageTable::Text(int index) const {
    return index >= 0 && index < kViewerTextCount ? texts_[index] : kEmpty;
}

// Built on first use and still empty then; Load has to run before it holds any translated text.
CLanguageTable& ViewerLanguageTable() {
    static CLanguageTable table;
    return table;
}

// A blank entry in the file counts as missing and gets the built-in string too.
std::string GetLocalisedText(int index, int fallbackId) {
    const std::string& t = ViewerLanguageTable().Text(index);
    return t.empty() ? ViewerStringResource(fallbackId) : t;
}

std::string GetLocalisedText(int index) { return GetLocalisedText(index, FallbackIdOf(index)); }

std::string GetDialogText(const std::string& section, const std::string& key, const std::string& def) {
    const std::string t = ViewerLanguageTable().Lookup(section, key);
    return t.empty() ? def : t;
}
