#pragma once
// Zip archives for the tests, written with minizip's writer: plain entries
// (deflated), and raw stored entries whose declared size and CRC are the
// test's to choose; any name, "version made by" and external attributes.

#include <minizip/zip.h>
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct ZipSpec {
    ZipSpec(std::string n, std::string d, uint32_t made = 20, uint32_t ext = 0, uint32_t dos = 0x5C8F7000,
            std::optional<uint64_t> size = std::nullopt, std::optional<uint32_t> crc = std::nullopt,
            bool store = false)
        : name(std::move(n)), data(std::move(d)), madeBy(made), external(ext), dosDateTime(dos),
          declaredSize(size), declaredCrc(crc), stored(store) {}
    std::string name;
    std::string data;
    uint32_t madeBy;       // 20: host 0 (DOS), version 2.0
    uint32_t external;
    uint32_t dosDateTime;  // 0x5C8F7000: 2026-04-15 14:00:00
    // Raw stored entry with these declared values (nullopt: the true ones).
    std::optional<uint64_t> declaredSize;
    std::optional<uint32_t> declaredCrc;
    bool stored;
};

inline uint32_t UnixMode(uint32_t mode) { return mode << 16; }
inline constexpr uint32_t kMadeByUnix = (3u << 8) | 20;

inline bool WriteZip(const std::string& path, const std::vector<ZipSpec>& entries) {
    zipFile z = zipOpen64(path.c_str(), 0);
    if (!z) return false;
    bool ok = true;
    for (const ZipSpec& e : entries) {
        zip_fileinfo fi{};
        fi.dosDate = e.dosDateTime;
        fi.external_fa = e.external;
        const bool raw = e.declaredSize || e.declaredCrc;
        const int method = raw || e.stored ? 0 : Z_DEFLATED;
        ok = ok && zipOpenNewFileInZip4_64(z, e.name.c_str(), &fi, nullptr, 0, nullptr, 0, nullptr, method,
                                           Z_DEFAULT_COMPRESSION, raw ? 1 : 0, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY,
                                           nullptr, 0, e.madeBy, 0, 0) == ZIP_OK;
        ok = ok && zipWriteInFileInZip(z, e.data.data(), unsigned(e.data.size())) == ZIP_OK;
        if (raw) {
            const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), uInt(e.data.size())));
            ok = ok && zipCloseFileInZipRaw64(z, e.declaredSize.value_or(e.data.size()), e.declaredCrc.value_or(crc)) ==
                           ZIP_OK;
        } else {
            ok = ok && zipCloseFileInZip(z) == ZIP_OK;
        }
    }
    return zipClose(z, nullptr) == ZIP_OK && ok;
}
