#pragma once
// The installation's settings store: a tree of keys holding typed values,
// shared by every program of one installation.
//
// Key paths are written with backslashes ("SOFTWARE\Quillon Systems\QMR\system").
// A path is under the machine hive unless it starts with "HKEY_CURRENT_USER\"
// (or "HKCU\"); "HKEY_LOCAL_MACHINE\" / "HKLM\" may be written but need not be.
// Key and value names compare without regard to letter case and keep the case
// they were created with. The unnamed (default) value of a key has the name "".
//
// Store file: $KX_REGISTRY_FILE when set, else "registry.dat" in the folder
// above the program folder (one per installation tree). Every write replaces
// the file atomically under a cross-process lock; reads see other processes'
// writes (the cache is checked against the file on each access).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class RegType : uint32_t {
    None = 0,
    String = 1,  // REG_SZ: bytes as the writer gave them
    Binary = 3,  // REG_BINARY
    Dword = 4,   // REG_DWORD: 4 bytes little-endian
};

struct RegValue {
    RegType type = RegType::None;
    std::vector<uint8_t> data;
};

class Registry {
public:
    // The store of this installation (see above); created on first use.
    static Registry& instance();

    explicit Registry(std::filesystem::path file);
    ~Registry();
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    const std::filesystem::path& file() const;

    bool keyExists(std::string_view key);
    // Creates the key and its parents; true when it exists afterwards.
    bool createKey(std::string_view key);
    // Deletes the key with everything below it.
    bool deleteKey(std::string_view key);

    // False when the key or value is missing.
    bool getValue(std::string_view key, std::string_view name, RegValue& out);
    // Creates the key when missing.
    bool setValue(std::string_view key, std::string_view name, RegType type, const void* data, size_t size);
    bool deleteValue(std::string_view key, std::string_view name);

    std::vector<std::string> subKeys(std::string_view key);
    std::vector<std::string> valueNames(std::string_view key);

    // A count that moves whenever values read from this store may have
    // changed: at once after a write to any store by this process, and after
    // another process replaced the file, which is looked for at most every
    // kChangeCheckMs. Costs no file access in between, so a caller that keeps
    // values it read (every frame) compares it instead of reading them again.
    static constexpr int kChangeCheckMs = 50;
    uint64_t changeCount();

    // Conveniences. A string read drops trailing NULs; a DWORD read needs
    // type Dword and 4 bytes.
    std::optional<uint32_t> getDword(std::string_view key, std::string_view name);
    std::optional<std::string> getString(std::string_view key, std::string_view name);
    bool setDword(std::string_view key, std::string_view name, uint32_t value);
    bool setString(std::string_view key, std::string_view name, std::string_view value);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace platform
