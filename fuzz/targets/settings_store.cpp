// The settings store file: any bytes are read as the store (damage reads as
// empty), the whole tree is listed, and a write goes through (moving a
// damaged file aside) and reads back.
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "fuzz/fuzz_support.h"
#include "platform/registry/registry.h"

namespace {

void Walk(platform::Registry& reg, const std::string& key, int depth, int& budget) {
    if (depth > 80 || --budget < 0) return;
    for (const auto& name : reg.valueNames(key)) {
        platform::RegValue v;
        reg.getValue(key, name, v);
        reg.getString(key, name);
        reg.getDword(key, name);
    }
    for (const auto& sub : reg.subKeys(key)) Walk(reg, key + "\\" + sub, depth + 1, budget);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = fuzz::PrivatePath("registry.dat");
    std::filesystem::remove(path + ".bad");
    fuzz::WriteFile(path, data, size);
    {
        platform::Registry reg(path);
        int budget = 2000;
        Walk(reg, "HKLM", 0, budget);
        Walk(reg, "HKCU", 0, budget);
        if (!reg.setDword("SOFTWARE\\Quillon Systems\\QMR\\system", "debug", 7)) std::abort();
    }
    if (platform::Registry(path).getDword("SOFTWARE\\Quillon Systems\\QMR\\system", "debug") != 7u) std::abort();
    return 0;
}
