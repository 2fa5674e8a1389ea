// kxreg: values of the settings store ($KX_REGISTRY_FILE, else the
// installation's) from the command line.
//
//   kxreg set-dword  <key> <name> <number>
//   kxreg set-string <key> <name> <text>
//   kxreg get        <key> <name>
//
// Keys are full paths as the programs write them
// ("SOFTWARE\Quillon Systems\QMR\system"); an empty name is the key's
// unnamed value.
#include "platform/bytes/little_endian.h"
#include "platform/registry/registry.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: kxreg set-dword <key> <name> <number>\n"
                 "       kxreg set-string <key> <name> <text>\n"
                 "       kxreg get <key> <name>\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return usage();
    const std::string cmd = argv[1], key = argv[2], name = argv[3];
    auto& reg = platform::Registry::instance();
    if (cmd == "set-dword" && argc == 5) {
        char* end = nullptr;
        errno = 0;
        long long v = std::strtoll(argv[4], &end, 0);
        if (end == argv[4] || *end || errno == ERANGE || v < INT32_MIN || v > UINT32_MAX) {
            std::fprintf(stderr, "kxreg: not a 32-bit number: %s\n", argv[4]);
            return 2;
        }
        return reg.setDword(key, name, uint32_t(v)) ? 0 : 1;
    }
    if (cmd == "set-string" && argc == 5) return reg.setString(key, name, argv[4]) ? 0 : 1;
    if (cmd == "get" && argc == 4) {
        platform::RegValue v;
        if (!reg.getValue(key, name, v)) return 1;
        if (v.type == platform::RegType::Dword && v.data.size() == 4) {
            std::printf("%u\n", platform::le::get32(v.data.data()));
        } else {
            std::string s(v.data.begin(), v.data.end());
            while (!s.empty() && s.back() == '\0') s.pop_back();
            std::printf("%s\n", s.c_str());
        }
        return 0;
    }
    return usage();
}
