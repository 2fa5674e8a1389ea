/*
 * Picks a language file by the id stored in the registry, reads its indexed texts into memory and
 * answers lookups from it. Load has to run before texts are found; until then, and for empty
 * entries, the free functions hand back the caller's resource string or default. They share the
 * one table of AppLanguageTable, so a new Load changes what later calls return.
 */
#include "client/core/language_table.h"

#include "client/core/client_settings.h"
#include "platform/appdir/app_dir.h"
#include "platform/registry/registry.h"

#include <filesystem>

namespace fl {

namespace {

struct LanguageFile {
    int id;
    const char* file;
    const char* codePage;  // files made with Windows tools; UTF-8 passes unchanged
};

// Ids match exactly, with no split into primary and sublanguage: 7 finds the file with "ger",
// while 0x407 is not listed and gets English.
constexpr LanguageFile kFiles[] = {
    {5, "FLString_cz.bin", "CP1250"},    {7, "FLString_ger.bin", "CP1252"},
    {10, "FLString_spa.bin", "CP1252"},  {16, "FLString_ita.bin", "CP1252"},
    {17, "FLString_jap.bin", "CP932"},   {21, "FLString_po.bin", "CP1252"},
    {25, "FLString_rus.bin", "CP1251"},  {31, "FLString_tur.bin", "CP1254"},
    {0x404, "FLString_tc.bin", "CP950"}, {0x40C, "FLString_fra.bin", "CP1252"},
    {0x804, "FLString_sc.bin", "CP936"}, {0x816, "FLString_por.bin", "CP1252"},
};
constexpr const char* kEnglish = "FLString_en.bin";

const LanguageFile* find(int id) {
    for (const LanguageFile& f : kFiles)
        if (f.id == id) return &f;
    return nullptr;
}

std::filesystem::path pathOf(const char* file) {
    return platform::resolveNoCase(platform::appDir() + "SetupLang/FL/" + file);
}

}  // namespace

CLanguageTable::~CLanguageTable() { Clear(); }

const char* CLanguageTable::GetFileName(int languageId) {
    const LanguageFile* f = find(languageId);
    return f ? f->file : kEnglish;
}

// The old state goes first, so an early return leaves an empty table and callers get their
// fallbacks, not texts of the language before.
void CLanguageTable::Load() {
    Clear();
    languageId_ = 0;
    filePath_.clear();
    ini_ = platform::ini::IniFile();

    platform::Registry& reg = platform::Registry::instance();
    const std::string key = ClientKeyPath("setup");
    if (!reg.keyExists(key)) return;
    platform::RegValue v;
    // A value above 128 bytes is treated like a missing one and nothing is loaded, whereas a wrong
    // type goes on with id 0.
    if (!reg.getValue(key, "Language", v) || v.data.size() > 128) return;
    // Least significant byte first: 07 00 00 00 gives 7. The casts keep the top byte's shift out
    // of the sign bit.
    if (v.type == platform::RegType::Dword && v.data.size() == 4)
        languageId_ = int(uint32_t(v.data[0]) | uint32_t(v.data[1]) << 8 | uint32_t(v.data[2]) << 16 |
                          uint32_t(v.data[3]) << 24);

    std::filesystem::path path = pathOf(GetFileName(languageId_));
    const LanguageFile* f = find(languageId_);
    const char* codePage = f ? f->codePage : nullptr;
    std::error_code ec;
    // After this fallback languageId_ still holds the requested id; filePath_ tells which file was
    // really used.
    if (!std::filesystem::is_regular_file(path, ec)) {
        path = pathOf(kEnglish);
        codePage = nullptr;
    }
    filePath_ = path.string();
    ini_.load(path, codePage);
    // A missing key still gets a string, an empty one, so a null entry means that nothing was
    // loaded.
    for (int i = 0; i < kStringTableCount; ++i)
        texts_[size_t(i)] =
            std::make_unique<std::string>(ini_.get("StringTable", StringTableKeyOf(i), "", kTextBytes - 1));
}

std::string CLanguageTable::Lookup(const std::string& section, const std::string& key) const {
    return ini_.loaded() ? ini_.get(section, key, "", kLookupChars) : std::string();
}

std::string CLanguageTable::Text(int index) const {
    if (index < 0 || index >= kStringTableCount || !texts_[size_t(index)]) return {};
    return *texts_[size_t(index)];
}

// Drops the indexed texts only. ini_ stays, so Lookup goes on answering until Load replaces it.
void CLanguageTable::Clear() {
    for (auto& t : texts_) t.reset();
}

CLanguageTable& AppLanguageTable() {
    static CLanguageTable table;
    return table;
}

std::string GetString(int index, int fallbackId) {
    std::string text = AppLanguageTable().Text(index);
    return text.empty() ? LoadResourceString(fallbackId) : text;
}

std::string GetDialogText(const std::string& section, const std::string& key, const std::string& def) {
    std::string text = AppLanguageTable().Lookup(section, key);
    return text.empty() ? def : text;
}

std::string GetDialogTemplateText(const char* section, const char* key) {
    return GetDialogText(section, key, DialogTemplateText(section, key));
}

}  // namespace fl
