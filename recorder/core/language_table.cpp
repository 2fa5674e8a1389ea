/*
 * Supplies the program's wording in the chosen language. Load reads the language id from the
 * registry, picks the file and its code page, and copies the numbered entries into memory; Lookup
 * reads by section and key from the same parsed file on demand. The free functions ask one shared
 * table and replace an empty text with the resource or the caller's default. There is no lock, so
 * Load must not run beside lookups.
 */
#include "recorder/core/language_table.h"

#include "platform/appdir/app_dir.h"
#include "platform/registry/registry.h"
#include "recorder/core/string_resources.h"

#include <cstring>
#include <filesystem>

namespace {

constexpr const char* kLanguageKey = "SOFTWARE\\Quillon Systems";
constexpr const char* kEnglishFile = "KXString_en.bin";

// Language files made with Windows tools are in the language's ANSI code
// page; UTF-8 files pass unchanged.
const char* codePageOf(int languageId) {
    // Keep the ids in step with FileNameOf: a file listed there without a case here is loaded with
    // no code page.
    switch (languageId) {
        case 5: return "CP1250";
        case 25: return "CP1251";
        case 31: return "CP1254";
        case 17: return "CP932";
        case 0x404: return "CP950";
        case 0x804: return "CP936";
        case 7:
        case 10:
        case 16:
        case 21:
        case 0x40C:
        case 0x816: return "CP1252";
        default: return nullptr;
    }
}

}  // namespace

CLanguageTable::~CLanguageTable() { Clear(); }

const char* CLanguageTable::FileNameOf(int languageId) {
    switch (languageId) {
        case 5: return "KXString_cz.bin";
        case 7: return "KXString_ger.bin";
        case 10: return "KXString_spa.bin";
        case 16: return "KXString_ita.bin";
        case 17: return "KXString_jap.bin";
        case 21: return "KXString_po.bin";
        case 25: return "KXString_rus.bin";
        case 31: return "KXString_tur.bin";
        case 0x404: return "KXString_tc.bin";
        case 0x40C: return "KXString_fra.bin";
        case 0x804: return "KXString_sc.bin";
        case 0x816: return "KXString_por.bin";
        default: return kEnglishFile;
    }
}

std::string CLanguageTable::GetFileName(int languageId) {
    return platform::appDir() + "SetupLang/KX/" + FileNameOf(languageId);
}

void CLanguageTable::Load() {
    // State is reset before the key test, so a reload without the key leaves an empty table
    // instead of the previous language.
    Clear();
    languageId_ = 0;
    file_.clear();
    ini_ = platform::ini::IniFile();

    platform::Registry& reg = platform::Registry::instance();
    if (!reg.keyExists(kLanguageKey)) return;

    platform::RegValue v;
    if (reg.getValue(kLanguageKey, "Language", v) && v.type == platform::RegType::Dword &&
        v.data.size() == 4) {
        // The value is stored low byte first: 04 08 00 00 gives 0x804, the id of KXString_sc.bin.
        uint32_t id = uint32_t(v.data[0]) | uint32_t(v.data[1]) << 8 | uint32_t(v.data[2]) << 16 |
                      uint32_t(v.data[3]) << 24;
        languageId_ = static_cast<int>(id);
    }

    std::filesystem::path path = platform::resolveNoCase(GetFileName(languageId_));
    const char* codePage = codePageOf(languageId_);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        // Id 0 has no case of its own and so names the English file. The code page is dropped
        // because it belonged to the missing file; languageId_ keeps the id from the registry.
        path = platform::resolveNoCase(GetFileName(0));
        codePage = nullptr;
    }
    file_ = path.string();
    ini_.load(path, codePage);

    for (int i = 0; i < kLangEntryCount; ++i) {
        const char* key = LangEntryKey(i);
        // An entry without a key still gets an empty string. kLangEntryCount must not exceed the
        // 253 slots of strings_.
        std::string text = *key ? ini_.get("StringTable", key, "", 511) : std::string();
        strings_[i] = std::make_unique<std::string>(std::move(text));
    }
}

std::string CLanguageTable::Lookup(const std::string& section, const std::string& key) const {
    if (!ini_.loaded()) return {};
    return ini_.get(section, key, "", 255);
}

void CLanguageTable::Clear() {
    for (auto& s : strings_) s.reset();
}

std::string CLanguageTable::Entry(int entry) const {
    // Slots are null before Load and after Clear, so that case gives "" too.
    if (entry < 0 || entry >= kLangEntryCount || !strings_[entry]) return {};
    return *strings_[entry];
}

CLanguageTable& AppLanguageTable() {
    static CLanguageTable table;
    return table;
}

std::string GetLangString(int entry, int resourceId) {
    std::string text = AppLanguageTable().Entry(entry);
    // A translation left blank counts as missing, so it cannot blank a message.
    return text.empty() ? LoadResourceString(resourceId) : text;
}

std::string GetLangString(int entry) { return GetLangString(entry, LangEntryResource(entry)); }

std::string GetLangText(const std::string& section, const std::string& key, const std::string& def) {
    std::string text = AppLanguageTable().Lookup(section, key);
    return text.empty() ? def : text;
}
