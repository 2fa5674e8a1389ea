#pragma once
// The English captions of the setup windows' controls, by language section
// and key: the language file is written from this table, and each window
// falls back to the same texts when its file lacks a key.

#include <span>

struct CaptionDef {
    const char* section;
    const char* key;
    const char* text;
};

std::span<const CaptionDef> SetupCaptions();
