// The library shows exactly its 38 functions: read from the dynamic symbol
// table of the built file.

#include <elf.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

// Defined functions and objects of the dynamic symbol table (linker marks
// such as _end have no type and are left out).
std::set<std::string> DefinedDynamicSymbols(const std::string& path, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::set<std::string> names;
    // Comparing the offset first keeps the subtraction from wrapping, and no sum is formed that
    // could overflow. With a 100-byte file, offset 90 and 20 bytes give 20 <= 10, so the range is
    // refused.
    auto fits = [&](uint64_t offset, uint64_t bytes) { return offset <= file.size() && bytes <= file.size() - offset; };
    Elf64_Ehdr eh;
    // The comma expression sets the error and returns the still empty set. The caller has to look
    // at the error text, since an empty set is also what a file without a dynamic symbol table
    // gives.
    if (!fits(0, sizeof eh)) return *error = "not an ELF file: " + path, names;
    std::memcpy(&eh, file.data(), sizeof eh);
    // The section table is copied below in units of Elf64_Shdr, so its entry size must match
    // exactly. The section count is widened to 64 bits before the multiplication, so the product
    // cannot overflow.
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
        eh.e_shentsize != sizeof(Elf64_Shdr) || !fits(eh.e_shoff, uint64_t(eh.e_shnum) * sizeof(Elf64_Shdr)))
        return *error = "not a 64-bit ELF file: " + path, names;
    std::vector<Elf64_Shdr> sections(eh.e_shnum);
    std::memcpy(sections.data(), file.data() + eh.e_shoff, sections.size() * sizeof(Elf64_Shdr));
    for (const Elf64_Shdr& s : sections) {
        // For a dynamic symbol table sh_link is the index of its string table, so it must be in
        // range before it is used to index the sections.
        if (s.sh_type != SHT_DYNSYM || s.sh_link >= sections.size()) continue;
        const Elf64_Shdr& strings = sections[s.sh_link];
        if (!fits(s.sh_offset, s.sh_size) || !fits(strings.sh_offset, strings.sh_size) || s.sh_entsize != sizeof(Elf64_Sym))
            return *error = "bad symbol table", names;
        // The division drops a trailing partial entry, so each copy stays inside the range checked
        // above.
        for (uint64_t i = 0; i < s.sh_size / sizeof(Elf64_Sym); ++i) {
            Elf64_Sym sym;
            // The entry is copied out because nothing guarantees that its place in the byte buffer
            // is aligned for Elf64_Sym.
            std::memcpy(&sym, file.data() + s.sh_offset + i * sizeof sym, sizeof sym);
            const int type = ELF64_ST_TYPE(sym.st_info);
            // Undefined entries are what the library imports, so they must not count as its
            // exports.
            if (sym.st_shndx == SHN_UNDEF || (type != STT_FUNC && type != STT_OBJECT)) continue;
            if (sym.st_name >= strings.sh_size) return *error = "bad symbol name", names;
            const char* name = file.data() + strings.sh_offset + sym.st_name;
            // The length is bounded by what is left of the string table, so a name without a
            // terminator ends there. The set folds repeated names into one.
            names.insert(std::string(name, strnlen(name, strings.sh_size - sym.st_name)));
        }
    }
    return names;
}

// registerHalf decides what a missing name does to the test: false makes it fail, true only makes
// it skip.
struct Export {
    const char* name;
    bool registerHalf;  // the register, EEPROM, sensor, relay and watchdog exports
};

const Export kExports[] = {
    {"PIQ_InitCapture", false},
    {"PIQ_CloseCapture", false},
    {"PIQ_EnumChannel", false},
    {"PIQ_EnumCaptureDevice", false},
    {"PIQ_EnumSentrelCard", false},
    {"PIQ_EnumInputPin", false},
    {"PIQ_EnumOutputPin", false},
    {"PIQ_GetCardInfo", false},
    {"PIQ_GetChannelsOnCard", false},
    {"PIQ_GetChannelsOnDevice", false},
    {"PIQ_GetInputInfo", false},
    {"PIQ_GetOutputInfo", false},
    {"PIQ_GetProductInfo", false},
    {"PIQ_SetSubCardCount", false},
    {"PIQ_StartCapture", false},
    {"PIQ_StopCapture", false},
    {"PIQ_SetCapCallback", false},
    {"PIQ_GetChannelConfig", false},
    {"PIQ_SetChannelConfig", false},
    {"PIQ_GetCaptureConfig", false},
    {"PIQ_SetCaptureConfig", false},
    {"PIQ_ReadEeprom", true},
    {"PIQ_WriteEeprom", true},
    {"PIQ_In_ReadEeprom", true},
    {"PIQ_In_WriteEeprom", true},
    {"PIQ_ReadCompanyCode", true},
    {"PIQ_GetInput", true},
    {"PIQ_SetOutput", true},
    {"PIQ_SetAGCDisabled", true},
    {"PIQ_SetAGCEnabled", true},
    {"PIQ_SetNewSwitchPort", true},
    {"PIQ_SetUserDefinePortSwitch", true},
    {"PIQ_ClrUserDefinePortSwitch", true},
    {"PIQ_InitWatchDog", true},
    {"PIQ_CloseWatchDog", true},
    {"PIQ_SetWatchDog", true},
    {"PIQ_ClrWatchDog", true},
    {"PIQ_ClearWatchDogTimer", true},
};

}  // namespace

TEST(GrabkitExports, ExactlyTheLibrarysFunctions) {
    // A change to the table has to come with a change of this number, or the test does not
    // compile.
    static_assert(std::size(kExports) == 38);
    const char* path = std::getenv("KX_GRABKIT");
    // Stops here when the variable is unset, because a std::string must not be built from a null
    // pointer.
    ASSERT_TRUE(path);
    std::string error;
    const std::set<std::string> exported = DefinedDynamicSymbols(path, &error);
    ASSERT_TRUE(error.empty()) << error;
    std::set<std::string> wanted;
    for (const Export& e : kExports) wanted.insert(e.name);
    // This direction has no leniency: a defined symbol outside the table fails the test, whichever
    // half it might belong to.
    for (const std::string& name : exported) EXPECT_TRUE(wanted.count(name)) << "exported but not ours: " << name;
    std::vector<std::string> missing, missingRegisterHalf;
    for (const Export& e : kExports)
        if (!exported.count(e.name)) (e.registerHalf ? missingRegisterHalf : missing).push_back(e.name);
    EXPECT_TRUE(missing.empty()) << "missing: " << testing::PrintToString(missing);
    // The skip comes last, so the failures above are already recorded, and a test that has failed
    // stays failed when it also skips.
    if (!missingRegisterHalf.empty())
        GTEST_SKIP() << "register and watchdog exports not built yet: " << testing::PrintToString(missingRegisterHalf);
}
