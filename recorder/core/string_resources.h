#pragma once
// The recorder's compiled-in string resources (id -> English text) and the
// fixed entries of the language files' section "StringTable" (entry number
// -> key, paired string resource). The English language file is written
// from these tables at build time.

#include <span>
#include <string>

struct StringResource {
    int id;
    const char* text;
};

struct LangEntryDef {
    int entry;
    const char* key;
    int resourceId;  // the fallback string resource of this entry
    // Text of the English language file; nullptr: the resource's text.
    const char* fileText;
};

inline constexpr int kLangEntryCount = 253;

// The text of a string resource; "" for an unknown id.
std::string LoadResourceString(int id);

// Entries 0-252 in order; the unused numbers (75, 146, 159) are absent.
std::span<const LangEntryDef> LangEntries();

// nullptr for numbers out of range and for the unused ones.
const LangEntryDef* FindLangEntry(int entry);
// The key of an entry, "" when unused.
const char* LangEntryKey(int entry);
// The string resource paired with an entry, 0 when unused.
int LangEntryResource(int entry);
// The text the English language file holds for an entry.
std::string LangEntryEnglishText(int entry);
