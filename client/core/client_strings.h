#pragma once
// Farlook's compiled-in texts: the string resources (id -> English text),
// the fixed keys of the language files' section "StringTable" (index ->
// key, paired string resource) and the dialog texts of the client core's
// dialogs (section, key, English template text). The English language file
// "FLString_en.bin" is written from these tables at build time.

#include <span>
#include <string>

namespace fl {

struct StringResource {
    int id;
    const char* text;
};

struct StringTableKey {
    int index;
    const char* key;
    int resourceId;  // the fallback a caller names with this index
};

struct DialogText {
    const char* section;
    const char* key;
    const char* text;  // the template's English text
};

inline constexpr int kStringTableCount = 154;

// The text of a string resource; "" for an unknown id.
std::string LoadResourceString(int id);
std::span<const StringResource> StringResources();

// Indexes 0-153 in order.
std::span<const StringTableKey> StringTableKeys();
// The key of an index, "" out of range.
const char* StringTableKeyOf(int index);

// Every dialog text of the client (the core's dialogs, the control panel's
// menu and the client interface's dialogs).
std::span<const DialogText> DialogTexts();
// The English template text of a dialog's control; "" when unknown.
std::string DialogTemplateText(const char* section, const char* key);

// Resource ids of our own, above the program's numbered texts.
inline constexpr int kResBadUserName = 8001;
inline constexpr int kResScheduleTimeSet = 8002;

}  // namespace fl
