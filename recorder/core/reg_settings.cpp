/*
 * Moves single values between callers' raw buffers and the platform registry, with both directions
 * building their key through RecorderKeyPath. A failed read ends in the default or in zeros, and
 * the return value does not tell which.
 */
#include "recorder/core/reg_settings.h"

#include "platform/registry/registry.h"

#include <algorithm>
#include <cstring>

std::string RecorderKeyPath(const char* subkey) {
    return std::string("SOFTWARE\\Quillon Systems\\QMR\\") + (subkey ? subkey : "");
}

int RegGetSetting(const char* subkey, const char* name, const void* def, unsigned defSize, void* out,
                  unsigned outSize) {
    if (!out || outSize == 0) return 1;
    auto* buf = static_cast<unsigned char*>(out);
    std::memset(buf, 0, outSize);

    bool read = false;
    platform::RegValue v;
    if (platform::Registry::instance().getValue(RecorderKeyPath(subkey), name ? name : "", v)) {
        // The stored type decides, whatever the caller expects: 300 bytes of text read into a
        // 261-byte buffer become 260 bytes and a zero.
        if (v.type == platform::RegType::String) {
            size_t n = std::min<size_t>(v.data.size(), outSize - 1);
            std::memcpy(buf, v.data.data(), n);
            read = true;
        } else if (v.data.size() <= outSize) {
            // Other types are taken whole or not at all; a shorter value leaves the remaining
            // bytes zero.
            std::memcpy(buf, v.data.data(), v.data.size());
            read = true;
        }
    }
    if (!read && buf[0] == 0 && def && defSize > 0) {
        // A default that would fill a text buffer (wider than a number) is
        // cut like stored text.
        if (defSize > outSize || (defSize == outSize && outSize > 4)) {
            std::memcpy(buf, def, outSize - 1);
        } else {
            std::memcpy(buf, def, defSize);
        }
    }
    return 1;
}

int RegSetSetting(const char* subkey, const char* name, const void* data, unsigned type, unsigned size) {
    if (type == REG_DWORD) size = 4;
    // Null data passes only with size 0; for REG_DWORD the size is already 4 here, so null writes
    // nothing.
    if (!data && size > 0) return 1;
    auto regType = static_cast<platform::RegType>(type);
    platform::Registry::instance().setValue(RecorderKeyPath(subkey), name ? name : "", regType, data, size);
    return 1;
}
