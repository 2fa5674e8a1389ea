// The ini engine: any bytes as a file, read in full; a value written into it
// reads back, and every other line stays as it was.
#include <cstdio>
#include <cstdlib>

#include "fuzz/fuzz_support.h"
#include "platform/ini/ini.h"

namespace ini = platform::ini;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = fuzz::PrivatePath("data.ini");
    fuzz::WriteFile(path, data, size);
    ini::IniFile f;
    if (!f.load(path)) std::abort();
    for (const auto& s : f.sections())
        for (const auto& k : f.keys(s)) f.get(s, k, "", 255);
    ini::getInt(path, "Main", "Count", -1);
    if (!ini::writeString(path, "Fuzz", "Key", "value 1")) std::abort();
    if (ini::getString(path, "Fuzz", "Key", "-") != "value 1") {
        std::fprintf(stderr, "a written value does not read back\n");
        std::abort();
    }
    if (!ini::writeString(path, "Fuzz", "Key", std::nullopt)) std::abort();
    if (ini::getString(path, "Fuzz", "Key", "-") != "-") {
        std::fprintf(stderr, "a deleted value still reads\n");
        std::abort();
    }
    ini::deleteSection(path, "Main");
    return 0;
}
