#pragma once
// Private-profile (ini) files as the programs' data files use them.
// Sections and keys compare without regard to letter case; values are raw
// text (commas, backslashes, '%' and quotes kept; surrounding blanks
// trimmed). A write keeps every other line of the file and replaces the file
// atomically. Lines may end in CR LF, LF or CR; a write keeps the file's
// own line ends. The one-off readers keep a parsed copy of each file until
// the file changes (another inode, size or time). Text is decoded from the file's code page to UTF-8 when one is
// given (iconv names such as "CP1252", "CP950"); UTF-8 files pass unchanged.

#include "platform/index/slot_index.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::ini {

// GetPrivateProfileString: the value (at most maxChars characters, cut),
// or the default when the file, section or key is missing.
std::string getString(const std::filesystem::path& file, std::string_view section, std::string_view key,
                      std::string_view def, size_t maxChars = 255, const char* codePage = nullptr);

// GetPrivateProfileInt: leading decimal digits of the value (with sign),
// the default when missing.
int getInt(const std::filesystem::path& file, std::string_view section, std::string_view key, int def);

// The first `count` comma-separated parts of a value (a layout rectangle's
// "left,top,right,bottom") as atoi reads each: leading blanks, a sign, digits
// up to the first other character; a part without a number, or a missing
// part, gives 0. Out-of-range numbers are clamped to int.
void parseIntList(std::string_view value, int* out, int count);

// WritePrivateProfileString: value nullopt deletes the key; false on I/O error.
bool writeString(const std::filesystem::path& file, std::string_view section, std::string_view key,
                 std::optional<std::string_view> value);

// Deletes a whole section.
bool deleteSection(const std::filesystem::path& file, std::string_view section);

std::vector<std::string> sectionNames(const std::filesystem::path& file);
std::vector<std::string> keyNames(const std::filesystem::path& file, std::string_view section);

// Text in the given code page to UTF-8 (undecodable bytes become U+FFFD).
// Text that already is valid UTF-8, or starts with its byte-order mark, is
// returned as it is (without the mark); so is everything when codePage is
// null or unknown to iconv.
std::string decodeText(std::string_view bytes, const char* codePage);

// A file parsed once for many look-ups (language tables, layouts).
class IniFile {
    using SlotIndex = platform::SlotIndex;
public:
    IniFile() = default;
    // False when the file cannot be read.
    bool load(const std::filesystem::path& file, const char* codePage = nullptr);
    bool loaded() const { return loaded_; }
    std::optional<std::string> value(std::string_view section, std::string_view key) const;
    std::string get(std::string_view section, std::string_view key, std::string_view def,
                    size_t maxChars = 255) const;
    std::vector<std::string> sections() const;
    std::vector<std::string> keys(std::string_view section) const;

private:
    // Views into text_ (shared, never changed: copies and moves stay valid).
    // Nothing is allocated per line, so loading stays linear however large.
    struct Entry {
        std::string_view section, key, value;
        size_t nextInSection;  // the next entry of the same section; npos: none
    };
    struct Section {
        std::string_view name;  // as first written
        size_t first, last;     // its entries; npos: none
        size_t hash;            // of the name, without letter case
    };
    std::optional<uint32_t> findSection(std::string_view name, size_t hash) const;
    std::optional<uint32_t> findEntry(std::string_view section, size_t sectionHash, std::string_view key) const;

    std::shared_ptr<const std::string> text_;
    std::vector<Entry> entries_;
    bool loaded_ = false;
    std::vector<Section> sectionList_;  // in the order of first appearance
    SlotIndex sections_;                // name -> sectionList_ (hash of the name)
    SlotIndex index_;                   // (section, key) -> entries_ (entryHash)
};

}  // namespace platform::ini
