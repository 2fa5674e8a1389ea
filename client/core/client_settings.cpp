/*
 * Reads and writes settings under the client's own branch, and derives the recording folder from
 * them. The typed helpers all go through ReadRegistrySetting and WriteRegistrySetting, which
 * return 1 whatever happens, so a caller learns of a failed read only by getting its default.
 * GetCurrentSavePath combines these settings with the disk, and UserFolderPath appends a checked
 * user name to its result.
 */
#include "client/core/client_settings.h"

#include "client/core/client_history_log.h"
#include "platform/appdir/app_dir.h"
#include "platform/registry/registry.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>

namespace fl {

namespace fs = std::filesystem;

std::string ClientKeyPath(std::string_view subkey) {
    return std::string("SOFTWARE\\Quillon Systems\\Farlook\\") + std::string(subkey);
}

int ReadRegistrySetting(const char* subkey, const char* name, const void* def, unsigned defLen, void* buf,
                        unsigned bufLen) {
    if (!buf || bufLen == 0) return 1;
    auto* out = static_cast<unsigned char*>(buf);
    std::memset(out, 0, bufLen);
    platform::RegValue v;
    bool read = false;
    if (platform::Registry::instance().getValue(ClientKeyPath(subkey ? subkey : ""), name ? name : "", v)) {
        // A string needs room for its terminating NUL: one that does not
        // fit gives the default, as callers expect of this read.
        const size_t need = v.data.size() + (v.type == platform::RegType::String ? 1 : 0);
        // With a 256-byte buffer, a string of 255 bytes fits and one of 256 does not. A stored
        // empty string counts as read, so it stays empty instead of giving the default.
        if (need <= bufLen) {
            std::memcpy(out, v.data.data(), v.data.size());
            read = true;
        }
    }
    if (!read && out[0] == 0 && def && defLen > 0) std::memcpy(out, def, std::min(defLen, bufLen));
    return 1;
}

int WriteRegistrySetting(const char* subkey, const char* name, const void* data, unsigned type, unsigned len) {
    // Set before the null check, so a null pointer is refused for this type even with a length of
    // 0.
    if (type == REG_DWORD) len = 4;
    if (!data && len > 0) return 1;
    platform::Registry::instance().setValue(ClientKeyPath(subkey ? subkey : ""), name ? name : "",
                                            static_cast<platform::RegType>(type), data, len);
    return 1;
}

uint32_t ReadRegistryDword(const char* subkey, const char* name, uint32_t def) {
    // The bytes are laid out lowest first by hand, so the stored form does not depend on the
    // machine: 0x12345678 becomes 78 56 34 12.
    unsigned char d[4] = {uint8_t(def), uint8_t(def >> 8), uint8_t(def >> 16), uint8_t(def >> 24)};
    unsigned char b[4];
    ReadRegistrySetting(subkey, name, d, 4, b, 4);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

std::string ReadRegistryString(const char* subkey, const char* name, const std::string& def, size_t maxChars) {
    // The extra byte stays zero even when the default fills maxChars, so the string built from the
    // buffer always ends inside it.
    std::vector<char> buf(maxChars + 1);
    ReadRegistrySetting(subkey, name, def.c_str(), unsigned(std::min(def.size(), maxChars)), buf.data(),
                        unsigned(buf.size()));
    return std::string(buf.data());
}

void WriteRegistryDword(const char* subkey, const char* name, uint32_t value) {
    unsigned char d[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    WriteRegistrySetting(subkey, name, d, REG_DWORD, 4);
}

void WriteRegistryString(const char* subkey, const char* name, const std::string& value) {
    WriteRegistrySetting(subkey, name, value.data(), REG_SZ, unsigned(value.size()));
}

void GetProgramFolder(std::string& out) { out = platform::appDir(); }

std::string ChildNoCase(const std::string& folder, std::string_view name) {
    std::error_code ec;
    // A folder that cannot be read ends the loop without throwing, and the plain joined path is
    // returned. If several names differ only in case, the first one listed wins.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string child = it->path().filename().string();
        if (platform::equalNoCase(child, name)) return (fs::path(folder) / child).string();
    }
    return (fs::path(folder) / std::string(name)).string();
}

std::string GetCurrentSavePath() {
    if (ReadRegistryDword("Recycle", "SavePathNum", 0) < 1) {
        WriteRegistryDword("Recycle", "SavePathNum", 1);
        WriteRegistryDword("Recycle", "CurrentSaveNum", 0);
        char cwd[260] = {0};
        // A folder too long for the buffer is stored as an empty path. The count is already 1 by
        // then, so later calls skip this block and return empty until the setting changes.
        if (!::getcwd(cwd, sizeof cwd)) cwd[0] = 0;
        WriteHistoryLog("Current Path : %s", cwd);
        WriteRegistryString("Recycle", "SavePath0", cwd);
    }
    const uint32_t current = ReadRegistryDword("Recycle", "CurrentSaveNum", 0);
    const std::string name = "SavePath" + std::to_string(current);
    std::string root = ReadRegistryString("Recycle", name.c_str(), "", 255);
    if (root.empty()) {
        // "/USER/" would sit at the file system's root, and a relative
        // folder would follow wherever the program was started from.
        WriteHistoryLog("The current save path (%s) is not set", name.c_str());
        return {};
    }
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    // With the trailing slashes gone, "/data//" gives "/data/USER"; a root of "/" is kept as it
    // is.
    const std::string user = ChildNoCase(root, kUserFolderName);
    std::error_code ec;
    // Only the last folder is created, so a save path that does not exist itself ends in the empty
    // result.
    if (!fs::is_directory(user, ec) && !fs::create_directory(user, ec)) {
        WriteHistoryLog("The save path folder %s cannot be made", user.c_str());
        return {};
    }
    return user + "/";
}

bool IsSafeUserName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        // Where char is signed, bytes from 0x80 up would be negative and count as control
        // characters; the cast lets UTF-8 names pass.
        const auto u = static_cast<unsigned char>(c);
        return c == '/' || c == '\\' || u < 0x20 || u == 0x7F;
    });
}

std::string UserFolderPath(const std::string& userBase, std::string_view name) {
    // An empty base is what GetCurrentSavePath returns on failure; joining it would give a path
    // relative to the working folder.
    if (userBase.empty() || !IsSafeUserName(name)) return {};
    return userBase + std::string(name);
}

}  // namespace fl
