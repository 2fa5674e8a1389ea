/*
 * Saves the current picture of every selected camera to its own BMP or JPEG file and holds the
 * picture conversions this needs. Pictures travel as bottom-up rows of blue, green, red without
 * padding; they become a QImage only while the caption is drawn. BMPs then get a mark in the low
 * bits of the green values, computed from each 8 x 8 block's own contents, which CheckMark can
 * recompute and compare. Files are written under a temporary name and renamed when complete.
 * Failures are reported as 19.
 */
#include "playback/core/snapshot.h"

#include "playback/core/player.h"
#include "shared/image/jpeg_writer.h"

#include <QImage>
#include <QPainter>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace {

// The two low bits are left out of the sample because the mark is written into bit 0. Without
// this, embedding would change the very value that CheckMark has to compute again.
constexpr uint8_t kSampledBits = 0xFC;
constexpr int kGreen = 1;
// 37 is odd, so the 64 pixels map to 64 different entries. The 16 entries divisible by 4 carry the
// 16 bits of the block's value: pixel 1 gives 48 and holds bit 12, pixel 5 gives 4 and holds bit
// 1. EmbedMark and CheckMark must share this mapping.
constexpr int MarkEntryOfPixel(int i) { return (37 * i + 11) % 64; }

// The block's value from its sampled bits: mean | deviation << 8.
uint16_t BlockValue(const uint8_t* p, int stride, int bx, int by) {
    int v[64];
    int sum = 0;
    for (int i = 0; i < 64; ++i) {
        // Pixel i lies in row i / 8 and column i % 8 of the block.
        v[i] = p[size_t(by * 8 + i / 8) * size_t(stride) + size_t(bx * 8 + i % 8) * 3 + kGreen] & kSampledBits;
        sum += v[i];
    }
    const long mean = std::lround(sum / 64.0);
    double sq = 0;
    for (int i = 0; i < 64; ++i) sq += double(v[i] - mean) * double(v[i] - mean);
    const long dev = std::lround(std::sqrt(sq / 64.0));
    // Samples reach at most 252, so each number fits its byte. A block half 100 and half 200 has
    // mean 150 and deviation 50, which gives 0x3296.
    return uint16_t((mean & 0xFF) | (dev & 0xFF) << 8);
}

// Low byte first, as BMP headers need, whatever the byte order of the machine.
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

// Works in place, block by block. Blocks do not overlap and bit 0 is not sampled, so neither the
// order of blocks nor marking twice changes the result. On false the pixels are untouched.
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
                // Replaces bit 0 only, so a green value moves by at most one step.
                g = uint8_t((g & ~1) | bit);
            }
        }
    return true;
}

// Recomputes each block's value and stops at the first low bit that differs. A picture that cannot
// hold a mark also gives false.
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

// Expects bottom-up rows without padding, the row order that a positive BMP height stands for, so
// they are written as they come.
int WriteBmpFile(const std::string& path, int width, int height, const std::vector<uint8_t>& pixels) {
    if (width <= 0 || height <= 0 || pixels.size() < size_t(width) * size_t(height) * 3) return 19;
    // BMP rows are filled up to a multiple of 4 bytes: a width of 5 makes 15 bytes, stored as 16.
    const uint32_t row = uint32_t(width) * 3, padded = (row + 3) & ~3u;
    const uint32_t image = padded * uint32_t(height);
    const std::string temp = path + ".tmp" + std::to_string(getpid());
    {
        std::ofstream o(temp, std::ios::binary | std::ios::trunc);
        if (!o) return 19;
        o.put('B').put('M');
        // The pixels start after 54 bytes: a 14-byte file header and the 40-byte info header.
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
        // Pushes buffered data out so that a full disk shows in the stream state before the file
        // is renamed.
        o.flush();
        if (!o) {
            std::error_code ec;
            std::filesystem::remove(temp, ec);
            return 19;
        }
    }
    std::error_code ec;
    // Runs after the block above has closed the stream. The temporary file lies in the same
    // folder, so the target name gets the complete file in one step.
    std::filesystem::rename(temp, path, ec);
    if (ec) {
        std::filesystem::remove(temp, ec);
        return 19;
    }
    return 0;
}

// Turns the rows top-down and swaps blue with red. Each row goes through scanLine because QImage
// pads its rows, while the source has none. Too little data gives a null image.
QImage PictureToImage(const std::vector<uint8_t>& bgr, int w, int h) {
    if (w <= 0 || h <= 0 || bgr.size() < size_t(w) * size_t(h) * 3) return {};
    QImage img(w, h, QImage::Format_RGB888);
    for (int y = 0; y < h; ++y) {
        const uint8_t* src = bgr.data() + size_t(h - 1 - y) * size_t(w) * 3;
        uchar* dst = img.scanLine(y);
        for (int x = 0; x < w; ++x) dst[3 * x] = src[3 * x + 2], dst[3 * x + 1] = src[3 * x + 1], dst[3 * x + 2] = src[3 * x];
    }
    return img;
}

// The reverse of PictureToImage; an image in another pixel format is converted first.
std::vector<uint8_t> ImageToPicture(const QImage& image) {
    const QImage img = image.convertToFormat(QImage::Format_RGB888);
    const int w = img.width(), h = img.height();
    std::vector<uint8_t> out(size_t(w) * size_t(h) * 3);
    for (int y = 0; y < h; ++y) {
        const uchar* src = img.constScanLine(y);
        uint8_t* dst = out.data() + size_t(h - 1 - y) * size_t(w) * 3;
        for (int x = 0; x < w; ++x) dst[3 * x] = src[3 * x + 2], dst[3 * x + 1] = src[3 * x + 1], dst[3 * x + 2] = src[3 * x];
    }
    return out;
}

// The chosen extension is replaced: "/a/shot.bmp" with slot 3 and "jpg" gives "/a/shot_03.jpg".
std::string SnapshotFileName(const std::string& chosen, int slot, const char* ext) {
    const std::filesystem::path p(chosen);
    char tail[32];
    std::snprintf(tail, sizeof tail, "_%02d.%s", slot, ext);
    return (p.parent_path() / p.stem()).string() + tail;
}

namespace {

int WriteSnapshots(const std::string& chosen, bool jpeg) {
    int result = 0;
    int64_t stamp = 0;
    {
        std::lock_guard<std::recursive_mutex> g(PlayerLock());
        // Read once, so the captions of all cameras show the same time even if playback moves on
        // while files are written.
        stamp = ThePlayer().Timeline().Time().seconds;
    }
    for (int i = 0; i < 16; ++i) {
        bool on = false;
        {
            // The lock is held just for this look at the slot, not during the slow encoding and
            // writing.
            std::lock_guard<std::recursive_mutex> g(PlayerLock());
            on = i + 1 < ThePlayer().SlotCount() && ThePlayer().Slot(i + 1).selected;
        }
        BitmapInfoHeader info;
        const std::vector<uint8_t> bgr = on ? GetChannelPicture(i, &info) : std::vector<uint8_t>{};
        // A camera without a picture is skipped and does not count as a failure.
        if (bgr.empty()) continue;
        const int w = info.width, h = std::abs(info.height);
        if (w <= 0 || h <= 0 || bgr.size() < size_t(w) * size_t(h) * 3) continue;
        // The caption stamp goes on a copy of the picture.
        QImage img = PictureToImage(bgr, w, h);
        {
            QPainter p(&img);
            DrawSnapshotCaption(p, i + 1, std::time_t(stamp), 0xFFFFFF);
        }
        std::vector<uint8_t> out = ImageToPicture(img);
        const std::string file = SnapshotFileName(chosen, i + 1, jpeg ? "jpg" : "bmp");
        if (jpeg) {
            // Written beside and renamed, like the BMPs; a failed write is reported.
            const std::string temp = file + ".tmp" + std::to_string(getpid());
            std::error_code ec;
            if (SaveSnapshotJpeg(temp, w, h, out.data(), 75)) {
                std::filesystem::rename(temp, file, ec);
                // Both a failed save and a failed rename fall through to the cleanup below; the
                // loop then goes on with the next camera.
                if (!ec) continue;
            }
            std::filesystem::remove(temp, ec);
            result = 19;
        } else {
            CSnapshotImage mark;
            mark.Set(w, h, std::move(out));
            // Comes after the caption, which would otherwise overwrite marked pixels. A picture
            // that cannot hold the mark is still written, without it. JPEGs get none: single low
            // bits do not survive lossy compression.
            mark.EmbedMark();
            if (WriteBmpFile(file, w, h, mark.Pixels()) != 0) result = 19;
        }
    }
    return result;
}

}  // namespace

int WriteBmpSnapshot(const std::string& chosen) { return WriteSnapshots(chosen, false); }
int WriteJpegSnapshot(const std::string& chosen) { return WriteSnapshots(chosen, true); }

// Returns the rows bottom-up without padding, as CSnapshotImage takes them. A missing or
// unsuitable file gives an empty result and leaves width and height unset.
std::vector<uint8_t> ReadBmpPixels(const std::string& path, int* width, int* height) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> b{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto u32 = [&](size_t at) { return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24; };
    // The size test comes first, since the header bytes read here and below exist only in a file
    // of at least 54 bytes.
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M' || (b[28] | b[29] << 8) != 24) return {};
    const int w = int(u32(18)), h = int(u32(22));
    const uint32_t offset = u32(10);
    // A top-down BMP has a negative height and is refused here; the upper limit also bounds the
    // memory taken for the copy.
    if (w <= 0 || h <= 0 || w > 8192 || h > 8192) return {};
    const size_t row = size_t(w) * 3, padded = (row + 3) & ~size_t(3);
    // The offset is compared first, so the unsigned subtraction after it cannot wrap around.
    if (offset > b.size() || b.size() - offset < padded * size_t(h)) return {};
    std::vector<uint8_t> out(row * size_t(h));
    for (int y = 0; y < h; ++y) std::copy_n(b.begin() + long(offset + padded * size_t(y)), row, out.begin() + long(row * size_t(y)));
    if (width) *width = w;
    if (height) *height = h;
    return out;
}
