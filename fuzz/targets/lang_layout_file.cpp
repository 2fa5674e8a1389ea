// Language and layout files: ini files in a code page (the language files
// of the Chinese and Western editions), decoded to UTF-8 and looked up the
// way the programs look them up.
#include <cstdlib>

#include "fuzz/fuzz_support.h"
#include "platform/ini/ini.h"

namespace ini = platform::ini;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = fuzz::PrivatePath("KXString.bin");
    static const char* const pages[] = {nullptr, "CP950", "CP1252", "UTF-8"};
    fuzz::Input in(data, size);
    const char* page = pages[in.Byte() % 4];
    const std::string text =
        ini::decodeText(std::string_view(reinterpret_cast<const char*>(in.data()), in.size()), page);
    (void)text;
    fuzz::WriteFile(path, in.data(), in.size());
    ini::IniFile f;
    if (!f.load(path, page)) std::abort();
    for (int i = 0; i < 260; i += 7) f.get("StringTable", std::to_string(i), "", 511);
    for (const char* key : {"opviewarea", "panel", "emap", "Rect"}) f.get("Layout", key, "0,0,0,0", 63);
    for (const auto& s : f.sections())
        for (const auto& k : f.keys(s)) ini::getString(path, s, k, "", 63, page);
    return 0;
}
