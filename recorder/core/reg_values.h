#pragma once
// Short forms of the settings helpers for single values of the recorder's
// branch: a number or a text of at most 260 characters.

#include "recorder/core/reg_settings.h"

#include <cstring>
#include <string>

inline int RegInt(const char* subkey, const char* name, int def) {
    int v = 0;
    RegGetSetting(subkey, name, &def, sizeof def, &v, sizeof v);
    return v;
}

inline std::string RegString(const char* subkey, const char* name, const char* def = "") {
    char buf[261] = {};
    RegGetSetting(subkey, name, def, unsigned(std::strlen(def)), buf, sizeof buf);
    return buf;
}

inline void RegSetInt(const char* subkey, const char* name, int value) {
    RegSetSetting(subkey, name, &value, REG_DWORD, 4);
}

inline void RegSetString(const char* subkey, const char* name, const std::string& value) {
    RegSetSetting(subkey, name, value.data(), REG_SZ, unsigned(value.size()));
}
