#include "playback/core/snapshot.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

constexpr uint8_t kSampledBits = 0xFC;
constexpr int kGreen = 1;
constexpr int MarkEntryOfPixel(int i) { return (37 * i + 11) % 64; }

// The block's value from its sampled bits: mean | deviation << 8.
uint16_t BlockValue(const uint8_t* p, int stride, int bx, int by) {
    int v[64];
    int sum = 0;
    for (int i = 0; i < 64; ++i) {
        v[i] = p[size_t(by * 8 + i / 8) * size_t(stride) + size_t(bx * 8 + i % 8) * 3 + kGreen] & kSampledBits;
        sum += v[i];
    }
    const long mean = std::lround(sum / 64.0);
    double sq = 0;
    for (int i = 0; i < 64; ++i) sq += double(v[i] - mean) * double(v[i] - mean);
    const long dev = std::lround(std::sqrt(sq / 64.0));
    return uint16_t((mean & 0xFF) | (dev & 0xFF) << 8);
}

void Put16(std::ofstream& o, uint16_t v) { o.put(char(v & 0xFF)).put(char(v >> 8)); }
void Put32(std::ofstream& o, uint32_t v) {
    for (int i = 0; i < 4; ++i) o.put(char(v >> (8 * i) & 0xFF));
}

}  // namespace

void CSnapshotImage::Set(int width, int height, std::vector<uint8_t> pixels) {
    width_ = width;
    height_ = height;
    pixels_ = std::move(pixels);
}

bool CSnapshotImage::EmbedMark() {
    if (!Markable(width_, height_) || pixels_.size() < size_t(width_) * size_t(height_) * 3) return false;
    const int stride = width_ * 3;
    for (int by = 0; by < height_ / 8; ++by)
        for (int bx = 0; bx < width_ / 8; ++bx) {
            const uint16_t value = BlockValue(pixels_.data(), stride, bx, by);
            for (int i = 0; i < 64; ++i) {
                const int entry = MarkEntryOfPixel(i);
                if (entry % 4 != 0) continue;  // leave unchanged
                const int bit = value >> (entry / 4) & 1;
                uint8_t& g = pixels_[size_t(by * 8 + i / 8) * size_t(stride) + size_t(bx * 8 + i % 8) * 3 + kGreen];
                g = uint8_t((g & ~1) | bit);
            }
        }
    return true;
}

bool CSnapshotImage::CheckMark() const {
    if (!Markable(width_, height_) || pixels_.size() < size_t(width_) * size_t(height_) * 3) return false;
    const int stride = width_ * 3;
    for (int by = 0; by < height_ / 8; ++by)
        for (int bx = 0; bx < width_ / 8; ++bx) {
            const uint16_t value = BlockValue(pixels_.data(), stride, bx, by);
            for (int i = 0; i < 64; ++i) {
                const int entry = MarkEntryOfPixel(i);
                if (entry % 4 != 0) continue;
                const uint8_t g = pixels_[size_t(by * 8 + i / 8) * size_t(stride) + size_t(bx * 8 + i % 8) * 3 + kGreen];
                if ((g & 1) != (value >> (entry / 4) & 1)) return false;
            }
        }
    return true;
}

int WriteBmpFile(const std::string& path, int width, int height, const std::vector<uint8_t>& pixels) {
    if (width <= 0 || height <= 0 || pixels.size() < size_t(width) * size_t(height) * 3) return 19;
    const uint32_t row = uint32_t(width) * 3, padded = (row + 3) & ~3u;
    const uint32_t image = padded * uint32_t(height);
    const std::string temp = path + ".tmp" + std::to_string(getpid());
    {
        std::ofstream o(temp, std::ios::binary | std::ios::trunc);
        if (!o) return 19;
        o.put('B').put('M');
        Put32(o, 54 + image);
        Put16(o, 0);
        Put16(o, 0);
        Put32(o, 54);
        Put32(o, 40);
        Put32(o, uint32_t(width));
        Put32(o, uint32_t(height));
        Put16(o, 1);
        Put16(o, 24);
        Put32(o, 0);
        Put32(o, image);
        Put32(o, 0);
        Put32(o, 0);
        Put32(o, 0);
        Put32(o, 0);
        const char pad[3] = {};
        for (int y = 0; y < height; ++y) {
            o.write(reinterpret_cast<const char*>(pixels.data()) + size_t(y) * row, row);
            o.write(pad, padded - row);
        }
        o.flush();
        if (!o) {
            std::error_code ec;
            std::filesystem::remove(temp, ec);
            return 19;
        }
    }
    std::error_code ec;
    std::filesystem::rename(temp, path, ec);
    if (ec) {
        std::filesystem::remove(temp, ec);
        return 19;
    }
    return 0;
}

std::string SnapshotFileName(const std::string& chosen, int slot, const char* ext) {
    const std::filesystem::path p(chosen);
    char tail[32];
    std::snprintf(tail, sizeof tail, "_%02d.%s", slot, ext);
    return (p.parent_path() / p.stem()).string() + tail;
}
