#pragma once
// The language table: message texts of the chosen language file's section
// "StringTable" by fixed entry number, dialog captions by section and key.
// The language id comes from the store's "SOFTWARE\Quillon Systems" value
// `Language` (32-bit only). A language whose file is missing falls back to
// the English file; an empty entry falls back to the string resource.

#include "platform/ini/ini.h"

#include <array>
#include <memory>
#include <string>

class CLanguageTable {
public:
    CLanguageTable() = default;
    virtual ~CLanguageTable();
    CLanguageTable(const CLanguageTable&) = delete;
    CLanguageTable& operator=(const CLanguageTable&) = delete;

    // Reads the language id and loads entries 0-252 (each at most 511
    // characters). Without the store key nothing is loaded.
    void Load();
    // Program folder + "SetupLang/KX/" + the file of the language id.
    static std::string GetFileName(int languageId);
    // The file name alone ("KXString_ger.bin"); English for unknown ids.
    static const char* FileNameOf(int languageId);
    // From the loaded file: at most 255 characters, "" when missing.
    std::string Lookup(const std::string& section, const std::string& key) const;
    // Frees the loaded texts; lookups then fall back to the resources.
    void Clear();

    // Loaded text of an entry, "" when missing or not loaded.
    std::string Entry(int entry) const;
    int languageId() const { return languageId_; }
    // The file the texts came from ("" before Load).
    const std::string& file() const { return file_; }

private:
    std::array<std::unique_ptr<std::string>, 253> strings_{};
    std::string file_;
    int languageId_ = 0;
    platform::ini::IniFile ini_;
};

// The program's table (the application object's).
CLanguageTable& AppLanguageTable();

// Entry 0-252's text, or the string resource `resourceId` when it is empty.
std::string GetLangString(int entry, int resourceId);
// The same with the resource paired with the entry.
std::string GetLangString(int entry);
// The caption under section/key of the language file, or `def` when empty.
std::string GetLangText(const std::string& section, const std::string& key, const std::string& def);
