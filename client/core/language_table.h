#pragma once
// Farlook's language table: the 154 texts of the language file's section
// "StringTable" by index, and dialog captions by section and key. The
// language id is the 32-bit value "Language" of the branch's subkey
// "setup"; a value of another type leaves it 0 (English). A language whose
// file is missing falls back to the English file; an empty text falls back
// to the string resource the caller names.

#include "client/core/client_strings.h"
#include "platform/ini/ini.h"

#include <array>
#include <memory>
#include <string>

namespace fl {

class CLanguageTable {
public:
    static constexpr size_t kTextBytes = 512;  // 511 characters and the NUL
    static constexpr size_t kLookupChars = 255;

    CLanguageTable() = default;
    virtual ~CLanguageTable();
    CLanguageTable(const CLanguageTable&) = delete;
    CLanguageTable& operator=(const CLanguageTable&) = delete;

    // Without the "setup" key or its "Language" value nothing is loaded.
    void Load();
    // "FLString_ger.bin" and its siblings; English for unknown ids.
    static const char* GetFileName(int languageId);
    // From the loaded file: at most 255 characters, "" when missing.
    std::string Lookup(const std::string& section, const std::string& key) const;
    // The loaded text of an index (0..153), "" when missing or not loaded.
    std::string Text(int index) const;
    int languageId() const { return languageId_; }
    const std::string& filePath() const { return filePath_; }
    void Clear();

private:
    std::array<std::unique_ptr<std::string>, kStringTableCount> texts_{};
    std::string filePath_;
    int languageId_ = 0;
    platform::ini::IniFile ini_;
};

// The application's table.
CLanguageTable& AppLanguageTable();

// The text of an index, or the string resource `fallbackId` when empty.
std::string GetString(int index, int fallbackId);
// Section/key of the language file, or `def` when empty.
std::string GetDialogText(const std::string& section, const std::string& key, const std::string& def);
// The same with the control's English template text (client_strings) as the default.
std::string GetDialogTemplateText(const char* section, const char* key);

}  // namespace fl
