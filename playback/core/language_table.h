#pragma once
// The viewer's language table: 53 message and tooltip texts preloaded from
// the language file's section "StringTable", dialog captions looked up by
// section and key on demand, and the built-in English texts behind both.

#include "platform/ini/ini.h"

#include <array>
#include <string>

inline constexpr int kViewerTextCount = 53;

// Indexes of the table (the tooltips are 0..28).
enum ViewerText {
    IDX_TIP_FIRST = 0,
    IDX_ERROR = 29,
    IDX_DISPLAY_SETTING_ERROR = 30,
    IDX_ES_ERROR = 31,
    IDX_WARNING = 32,
    IDX_TIME_ERROR = 33,
    IDX_TIME = 34,
    IDX_EVENT = 35,
    IDX_NUMBER = 36,
    IDX_READ_FAILE = 37,
    IDX_EVENT_BEGIN_TYPE = 38,
    IDX_ALARM = 39,
    IDX_SENSOR = 40,
    IDX_RELAY = 41,
    IDX_VIDEO_LOSS = 42,
    IDX_MOTION_DETECTION = 43,
    IDX_VIDEO_RECORDING = 44,
    IDX_AUDIO_RECORDING = 45,
    IDX_CALL_OUT = 46,
    IDX_ALL = 47,
    IDX_WARNING_ONE = 48,
    IDX_STRFILENAME = 49,
    IDX_IS_ERROR = 50,
    IDX_PATH = 51,
    IDX_MASK_COLOR = 52,
};

// The key of an index ("IDS_TIP_STRING_5", "IDS_ERROR").
std::string ViewerTextKey(int index);
// The program's built-in string of a string id (1..55); "" for others.
const char* ViewerStringResource(int id);
// The string id that backs an index: i + 1 for the tooltips, i + 3 after.
int FallbackIdOf(int index);
// The program's title, the caption of its message boxes.
inline constexpr const char* kViewerTitle = "QMR";

class CLanguageTable {
public:
    CLanguageTable() = default;
    virtual ~CLanguageTable() = default;

    // Reads the language id (INI mode: [System] Language of Playbook.INI,
    // default 9; otherwise the store's "SOFTWARE\Quillon Systems" value
    // Language, 32-bit) and loads the 53 texts of its file.
    void Load(bool iniMode);
    // Program folder + "SetupLang/REWINDO/REWINDOString_<suffix>.bin".
    static std::string GetFileName(int languageId);
    static const char* SuffixOf(int languageId);
    // The value in the language file (at most 255 characters), "" when missing.
    std::string Lookup(const std::string& section, const std::string& key) const;
    // The loaded text of an index, "" when none.
    const std::string& Text(int index) const;
    const std::string& file() const { return file_; }

private:
    void loadFile(int languageId);

    std::array<std::string, kViewerTextCount> texts_{};
    std::string file_;
    platform::ini::IniFile ini_;
};

// The application's table.
CLanguageTable& ViewerLanguageTable();

// The loaded text of the index when not empty, else the string resource.
std::string GetLocalisedText(int index, int fallbackId);
std::string GetLocalisedText(int index);
// A dialog or control caption: the language file's value, else `def`.
std::string GetDialogText(const std::string& section, const std::string& key, const std::string& def);
