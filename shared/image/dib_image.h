#pragma once
// A device-independent bitmap in memory (header, palette, bottom-up rows
// padded to 4 bytes) that reads and writes bitmap files and draws onto a
// QPainter. Masks, privacy shields, skins and e-map pictures are kept in it.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <mutex>
#include <vector>

#include <QImage>
#include <QRect>

#include "platform/bitmap/bitmap_header.h"

class QPainter;

// One palette entry as stored: blue, green, red, reserved.
struct RgbQuad {
    uint8_t blue = 0, green = 0, red = 0, reserved = 0;
};
static_assert(sizeof(RgbQuad) == 4);

// Why a load or save failed.
enum class DibError {
    None,
    Open,         // the file cannot be opened or created
    NotBitmap,    // no "BM" file header, or cut short inside the headers
    Malformed,    // inconsistent header or palette values
    Unsupported,  // compressed rows or a depth other than 1, 4, 8, 16, 24, 32
    TooLarge,     // beyond the size caps below
    Short,        // palette or rows cut short
    WrongShape,   // not the width, height and depth the caller asked for
    Write,        // the file could not be written completely
};

const char* DibErrorText(DibError e);

// What a caller requires of a file it loads (a motion mask is 20 x 15 x 8).
struct DibShape {
    int width = 0;
    int height = 0;
    int bitCount = 0;
};

// Raster operations of CDibImage::Draw.
enum class DibRop {
    SrcCopy,
    SrcAnd,
};

// GDI colours hold red in the low byte, then green, then blue.
constexpr uint32_t GdiRgb(uint8_t r, uint8_t g, uint8_t b) {
    return uint32_t(r) | (uint32_t(g) << 8) | (uint32_t(b) << 16);
}

class CDibImage {
public:
    static constexpr int kMaxDimension = 16384;
    static constexpr size_t kMaxImageBytes = size_t(256) << 20;

    CDibImage() = default;
    // Adopts a header (info header followed by its palette, as stored) and
    // the rows; an inconsistent pair leaves the image empty.
    CDibImage(std::vector<uint8_t> header, std::vector<uint8_t> rows);
    virtual ~CDibImage();
    CDibImage(const CDibImage&) = delete;
    CDibImage& operator=(const CDibImage&) = delete;

    // Replaces the image by a zeroed one. usedColours 0 means the full
    // palette for up to 15 bits and none above. 0 on arguments out of range.
    int Create(int width, int height, int bitCount, int usedColours);

    // 0 when the index is outside the palette.
    int GetPaletteColor(int index, uint32_t* gdiColour) const;
    int SetPaletteColor(int index, uint32_t gdiColour);

    // Stretches src (picture coordinates, top-left origin) onto dst without
    // filtering; returns the destination lines drawn, 0 without an image.
    int Draw(QPainter& painter, const QRect& src, const QRect& dst, DibRop rop) const;

    // 1 on success, 0 on failure (reason in *error). A failed load leaves
    // the image as it was. With `expected`, a file of another shape is
    // refused.
    int LoadPath(const std::filesystem::path& path, DibError* error = nullptr,
                 const DibShape* expected = nullptr);
    int LoadFile(std::istream& in, DibError* error = nullptr, const DibShape* expected = nullptr);
    // The file is replaced atomically; 1 on success, 0 on failure.
    int SavePath(const std::filesystem::path& path, DibError* error = nullptr) const;
    int SaveFile(std::ostream& out) const;

    // Hands the header (info header and palette as stored) and the rows to
    // the caller and leaves the image empty.
    struct Detached {
        std::vector<uint8_t> header;
        std::vector<uint8_t> rows;
    };
    Detached Detach();

    bool IsEmpty() const { return !hasHeader_; }
    const BitmapInfoHeader& Header() const { return info_; }
    int Width() const { return info_.width; }
    int Height() const { return info_.height; }
    int BitCount() const { return info_.bitCount; }
    int PaletteSize() const { return int(palette_.size()); }
    size_t RowSize() const { return RowSizeOf(info_.width, info_.bitCount); }
    size_t ImageSize() const { return rows_.size(); }
    // Bottom-up rows, RowSize() bytes apart.
    uint8_t* Bits() { return rows_.data(); }
    const uint8_t* Bits() const { return rows_.data(); }
    // Info header and palette as stored in a file.
    std::vector<uint8_t> HeaderBytes() const;
    // The picture upright (Format_Invalid when empty).
    QImage ToQImage() const;

    // Guard for editing, comparing or clearing the pixels across threads.
    void lock() { lock_.lock(); }
    void unlock() { lock_.unlock(); }
    void SetBusy(bool busy) { busy_.store(busy ? 1 : 0); }
    bool IsBusy() const { return busy_.load() != 0; }

    static size_t RowSizeOf(int width, int bitCount);
    // Entries implied by a header: used colours, else 2^bits below 16 bits.
    static uint32_t PaletteSizeOf(uint32_t clrUsed, int bitCount);

private:
    int Load(std::istream& in, DibError* error, const DibShape* expected, const char* name);

    std::atomic<int> busy_{0};
    bool hasHeader_ = false;
    BitmapInfoHeader info_;
    std::vector<RgbQuad> palette_;
    std::vector<uint8_t> rows_;
    std::mutex lock_;
};
