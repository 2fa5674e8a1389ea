#pragma once
// Farlook's settings in the installation's store, under its own branch
// "SOFTWARE\Quillon Systems\Farlook\<subkey>", its program folder and its
// current save path.

#include <cstdint>
#include <string>
#include <string_view>

namespace fl {

// Value types as the store keeps them.
inline constexpr unsigned REG_SZ = 1;
inline constexpr unsigned REG_BINARY = 3;
inline constexpr unsigned REG_DWORD = 4;

// The full key path of a subkey of the branch.
std::string ClientKeyPath(std::string_view subkey);

// Reads one value, of whatever type, into `buf` (bufLen bytes, zeroed
// first). When the key or value is missing, or the value does not fit the
// buffer, and the buffer is still empty, defLen bytes of `def` are copied
// (at most bufLen). Always 1.
int ReadRegistrySetting(const char* subkey, const char* name, const void* def, unsigned defLen, void* buf,
                        unsigned bufLen);
// Writes one value, creating the key when needed; REG_DWORD writes 4 bytes
// whatever `len` says. Failures are not reported. Always 1.
int WriteRegistrySetting(const char* subkey, const char* name, const void* data, unsigned type, unsigned len);

// Conveniences over the two: a 32-bit value, and a string of at most
// maxChars characters (a longer stored string gives the default).
uint32_t ReadRegistryDword(const char* subkey, const char* name, uint32_t def);
std::string ReadRegistryString(const char* subkey, const char* name, const std::string& def, size_t maxChars);
void WriteRegistryDword(const char* subkey, const char* name, uint32_t value);
void WriteRegistryString(const char* subkey, const char* name, const std::string& value);

// The program folder, with its trailing '/'.
void GetProgramFolder(std::string& out);

// The folder names the client writes ("USER", "QmrTmp"); readers find them
// whatever their letter case on disk.
inline constexpr const char* kUserFolderName = "USER";
inline constexpr const char* kDownloadFolderName = "QmrTmp";

// The current save path's "USER" folder with a trailing '/', created when
// missing (an existing folder of that name in another letter case is
// used). A first start writes the save-path settings from the current
// folder and logs "Current Path : %s". Empty (and logged) when the save
// path setting is empty or the folder cannot be made: callers then neither
// record nor clear folders.
std::string GetCurrentSavePath();

// A user name may become a settings key part and a folder name: refused
// when empty, "." or "..", or holding '/', '\' or a control character.
bool IsSafeUserName(std::string_view name);
// The user's folder under a save path's "USER" folder ("<base><name>"), or
// "" when the base is empty or the name is not safe.
std::string UserFolderPath(const std::string& userBase, std::string_view name);

// The child of `folder` named `name` without regard to letter case, or
// folder + name when there is none.
std::string ChildNoCase(const std::string& folder, std::string_view name);

}  // namespace fl
