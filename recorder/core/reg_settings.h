#pragma once
// The recorder's settings in the installation's store, under the branch
// "SOFTWARE\Quillon Systems\QMR\<subkey>".

#include <string>

// Value types as the store keeps them.
inline constexpr unsigned REG_SZ = 1;
inline constexpr unsigned REG_BINARY = 3;
inline constexpr unsigned REG_DWORD = 4;

// Reads one value into `out` (outSize bytes), which is zeroed first. When the
// key or value is missing (or a non-text value does not fit), defSize bytes
// of `def` are copied instead, provided the buffer's first byte is still 0.
// Text always comes back terminated: a stored string is cut to outSize - 1
// bytes, so the buffer's last byte stays 0 even when the text would fill it;
// a default that would fill a buffer wider than 4 bytes (a number's) is cut
// the same way. Always 1.
int RegGetSetting(const char* subkey, const char* name, const void* def, unsigned defSize, void* out,
                  unsigned outSize);

// Writes one value, creating the key when needed. REG_DWORD writes 4 bytes
// whatever `size` says; other types write `size` bytes (strings usually
// without their terminating zero). Failures are not reported. Always 1.
int RegSetSetting(const char* subkey, const char* name, const void* data, unsigned type, unsigned size);

// The full key path of a subkey of the branch.
std::string RecorderKeyPath(const char* subkey);
