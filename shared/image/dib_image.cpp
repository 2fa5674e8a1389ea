/*
 * Loads, builds, draws and saves uncompressed bitmaps, holding them in one form: a 40-byte info
 * header, a palette and bottom-up rows. Headers from a file or a caller pass through CheckHeader
 * before memory is sized from them, and Create applies matching limits to its arguments. Each way
 * in fills local data first and assigns the members last, so a refusal leaves the members alone.
 * HeaderBytes turns the header and palette back into stored form for both SaveFile and Detach.
 * Drawing goes through ToQImage, which flips the rows upright.
 */
#include "shared/image/dib_image.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <istream>
#include <ostream>
#include <sstream>
#include <string>

#include <QFile>
#include <QPainter>
#include <QSaveFile>

#include "shared/image/image_log.h"

namespace {

constexpr size_t kFileHeaderBytes = 14;
// The largest info header written by common tools (version 5).
constexpr uint32_t kMaxInfoHeaderBytes = 124;

using platform::le::get32;
using platform::le::put32;

// 4 bits and below pack several pixels into a byte; ToQImage needs a matching case for each depth
// accepted here.
bool ValidDepth(int bits) {
    return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// Checks what a header promises before anything is allocated from it.
// Returns the palette size, or sets *error.
uint32_t CheckHeader(const BitmapInfoHeader& h, DibError* error, std::string* why) {
    // The 0 returned here is also the valid palette size of a 24-bit picture, so callers must look
    // at *error and not at the result.
    auto fail = [&](DibError e, const char* text) {
        *error = e;
        *why = text;
        return 0u;
    };
    if (h.size < BitmapInfoHeader::kBytes || h.size > kMaxInfoHeaderBytes)
        return fail(DibError::Malformed, "info header size out of range");
    if (h.planes != 1) return fail(DibError::Malformed, "plane count is not 1");
    if (!ValidDepth(h.bitCount)) return fail(DibError::Unsupported, "unsupported bit depth");
    if (h.compression != 0)
        return fail(DibError::Unsupported, "compressed or bit-field rows are not supported");
    // INT32_MIN has no positive counterpart, so it has to be refused before std::abs is applied to
    // the height below. Other negative heights mean top-down rows and pass.
    if (h.width <= 0 || h.height == 0 || h.height == INT32_MIN)
        return fail(DibError::Malformed, "width or height out of range");
    if (h.width > CDibImage::kMaxDimension || std::abs(h.height) > CDibImage::kMaxDimension)
        return fail(DibError::TooLarge, "picture too large");
    // The depth test comes first so that the shift stays small. A 4-bit picture may have 16
    // entries, so 17 is refused; deeper pictures may carry up to 256.
    if (h.clrUsed > 256 || (h.bitCount <= 8 && h.clrUsed > (1u << h.bitCount)))
        return fail(DibError::Malformed, "palette larger than the depth allows");
    // The side limits alone are not enough: 16384 x 16384 at 32 bits would need 1 GiB, four times
    // the cap.
    if (CDibImage::RowSizeOf(h.width, h.bitCount) * size_t(std::abs(h.height)) > CDibImage::kMaxImageBytes)
        return fail(DibError::TooLarge, "picture too large");
    *error = DibError::None;
    return CDibImage::PaletteSizeOf(h.clrUsed, h.bitCount);
}

// The name is optional, and an empty reason falls back on the general text for the error.
void Report(const char* name, DibError e, const std::string& why) {
    std::string line = "Bitmap ";
    if (name && *name) {
        line += name;
        line += ' ';
    }
    line += "refused: ";
    line += why.empty() ? DibErrorText(e) : why;
    LogImage(line);
}

// Compares the count actually read, so a stream that ends early is a failure. Asking for 0 bytes
// succeeds whatever the stream's state, so callers test the stream separately after a seek.
bool ReadExactly(std::istream& in, void* dst, size_t n) {
    in.read(static_cast<char*>(dst), std::streamsize(n));
    return size_t(in.gcount()) == n;
}

}  // namespace

const char* DibErrorText(DibError e) {
    switch (e) {
        case DibError::None: return "no error";
        case DibError::Open: return "cannot open the file";
        case DibError::NotBitmap: return "not a bitmap file";
        case DibError::Malformed: return "malformed header";
        case DibError::Unsupported: return "unsupported bitmap format";
        case DibError::TooLarge: return "picture too large";
        case DibError::Short: return "file cut short";
        case DibError::WrongShape: return "picture of the wrong size or depth";
        case DibError::Write: return "cannot write the file";
    }
    // Reached just for a value outside the enumeration. Leaving out a default case lets compilers
    // warn when a new error has no text.
    return "unknown error";
}

size_t CDibImage::RowSizeOf(int width, int bitCount) {
    if (width <= 0 || bitCount <= 0) return 0;
    // Rounds the bits up to whole bytes, then the bytes up to a multiple of 4. A 5-pixel row at 24
    // bits takes 15 bytes and is stored in 16; a 3-pixel row at 1 bit takes 1 byte and is stored
    // in 4.
    const size_t bytes = (size_t(bitCount) * size_t(width) + 7) / 8;
    return (bytes + 3) & ~size_t(3);
}

uint32_t CDibImage::PaletteSizeOf(uint32_t clrUsed, int bitCount) {
    // An explicit count wins: 16 used colours at 8 bits give 16 entries, while 0 gives 256 at 8
    // bits and none at 24.
    if (clrUsed != 0) return clrUsed;
    return bitCount <= 15 ? (1u << bitCount) : 0;
}

// The starting error covers a header too short to be read at all. Each later test runs just while
// error is None, so the first problem found is the one reported.
CDibImage::CDibImage(std::vector<uint8_t> header, std::vector<uint8_t> rows) {
    DibError error = DibError::Malformed;
    std::string why = "header shorter than 40 bytes";
    if (header.size() >= BitmapInfoHeader::kBytes) {
        const BitmapInfoHeader h = BitmapInfoHeader::Read(header.data());
        const uint32_t paletteSize = CheckHeader(h, &error, &why);
        // Sized only from a header that passed the check (height may be INT_MIN).
        const size_t imageBytes =
            error == DibError::None ? RowSizeOf(h.width, h.bitCount) * size_t(std::abs(h.height)) : 0;
        // The rows are adopted in the order given, without the reordering that Load does, so a
        // negative height cannot be accepted.
        if (error == DibError::None && h.height < 0) {
            error = DibError::Unsupported;
            why = "top-down rows cannot be adopted";
        } else if (error == DibError::None && header.size() < h.size + 4 * size_t(paletteSize)) {
            // The palette starts after h.size bytes, not after 40. An 8-bit header of 40 bytes
            // with clrUsed 0 needs 40 + 4 * 256 = 1064 bytes.
            error = DibError::Short;
            why = "palette cut short";
        } else if (error == DibError::None && rows.size() < imageBytes) {
            error = DibError::Short;
            why = "rows cut short";
        } else if (error == DibError::None) {
            info_ = h;
            // Any bytes of a longer header are dropped, so the size must say 40 to agree with what
            // HeaderBytes writes.
            info_.size = BitmapInfoHeader::kBytes;
            info_.sizeImage = uint32_t(imageBytes);
            palette_.resize(paletteSize);
            if (!palette_.empty())
                std::memcpy(palette_.data(), header.data() + h.size, palette_.size() * sizeof(RgbQuad));
            // Surplus bytes after the last row are cut off, which keeps ImageSize equal to row
            // size times height.
            rows.resize(imageBytes);
            rows_ = std::move(rows);
            hasHeader_ = true;
            return;
        }
    }
    Report(nullptr, error, why);
}

CDibImage::~CDibImage() {
    // Waits for a thread that holds the guard to finish with the pixels before they are cleared.
    std::lock_guard guard(lock_);
    busy_.store(1);
    palette_.clear();
    rows_.clear();
    hasHeader_ = false;
    busy_.store(0);
}

// A 20 x 15 picture at 8 bits with usedColours 0 gets 256 palette entries and 15 rows of 20 bytes,
// 300 in all. Arguments are checked before any member changes, so a refusal keeps the old picture.
int CDibImage::Create(int width, int height, int bitCount, int usedColours) {
    if (width <= 0 || height <= 0 || width > kMaxDimension || height > kMaxDimension || !ValidDepth(bitCount))
        return 0;
    if (usedColours < 0 || usedColours > 256 || (bitCount <= 8 && usedColours > (1 << bitCount))) return 0;
    const uint32_t paletteSize = PaletteSizeOf(uint32_t(usedColours), bitCount);
    const size_t imageBytes = RowSizeOf(width, bitCount) * size_t(height);
    if (imageBytes > kMaxImageBytes) return 0;

    BitmapInfoHeader h;
    h.width = width;
    h.height = height;
    h.bitCount = uint16_t(bitCount);
    h.sizeImage = uint32_t(imageBytes);
    h.xPelsPerMeter = 10000;
    h.yPelsPerMeter = 10000;
    // Stores the resolved count, so a request for 0 colours at 8 bits is written to the header as
    // 256.
    h.clrUsed = paletteSize;
    h.clrImportant = paletteSize;

    info_ = h;
    palette_.assign(paletteSize, RgbQuad{});
    rows_.assign(imageBytes, 0);
    hasHeader_ = true;
    return 1;
}

int CDibImage::GetPaletteColor(int index, uint32_t* gdiColour) const {
    if (index < 0 || size_t(index) >= palette_.size()) return 0;
    const RgbQuad& q = palette_[size_t(index)];
    if (gdiColour) *gdiColour = GdiRgb(q.red, q.green, q.blue);
    return 1;
}

int CDibImage::SetPaletteColor(int index, uint32_t gdiColour) {
    if (index < 0 || size_t(index) >= palette_.size()) return 0;
    // The entry is stored blue first while the GDI value has red in its low byte, so the bytes are
    // reversed: 0x000000FF becomes blue 0, green 0, red 255.
    palette_[size_t(index)] =
        RgbQuad{uint8_t(gdiColour >> 16), uint8_t(gdiColour >> 8), uint8_t(gdiColour), 0};
    return 1;
}

std::vector<uint8_t> CDibImage::HeaderBytes() const {
    if (!hasHeader_) return {};
    // The palette follows the 40 header bytes directly, 4 bytes an entry. This is the layout the
    // adopting constructor expects, so its output can be passed back there.
    std::vector<uint8_t> out(BitmapInfoHeader::kBytes + palette_.size() * sizeof(RgbQuad));
    info_.Write(out.data());
    if (!palette_.empty())
        std::memcpy(out.data() + BitmapInfoHeader::kBytes, palette_.data(),
                    palette_.size() * sizeof(RgbQuad));
    return out;
}

QImage CDibImage::ToQImage() const {
    if (!hasHeader_) return {};
    const int w = info_.width;
    const int h = info_.height;
    const size_t rowSize = RowSize();
    // 4-bit and 8-bit pictures both use the one-byte index format; the 4-bit rows are unpacked
    // below.
    QImage::Format format = QImage::Format_Indexed8;
    switch (info_.bitCount) {
        case 1: format = QImage::Format_Mono; break;
        case 16: format = QImage::Format_RGB555; break;
        case 24: format = QImage::Format_BGR888; break;
        case 32: format = QImage::Format_RGB32; break;
        default: break;
    }
    QImage img(w, h, format);
    if (img.isNull()) return {};
    if (info_.bitCount <= 8) {
        // Pixel values beyond a short palette show as black.
        QList<QRgb> table(info_.bitCount == 1 ? 2 : 256, qRgb(0, 0, 0));
        for (size_t i = 0; i < palette_.size() && i < size_t(table.size()); ++i)
            table[qsizetype(i)] = qRgb(palette_[i].red, palette_[i].green, palette_[i].blue);
        img.setColorTable(table);
    }
    for (int y = 0; y < h; ++y) {
        // Rows are stored bottom-up, so the top line of the image, y = 0, comes from stored row h
        // - 1.
        const uint8_t* s = rows_.data() + size_t(h - 1 - y) * rowSize;
        uint8_t* d = img.scanLine(y);
        switch (info_.bitCount) {
            case 4:
                // The high half of each byte is the left pixel: 0x3A gives index 3 for an even x
                // and 10 for the odd x after it.
                for (int x = 0; x < w; ++x) d[x] = (x & 1) ? (s[x / 2] & 0x0F) : (s[x / 2] >> 4);
                break;
            case 32: {
                auto* d32 = reinterpret_cast<uint32_t*>(d);
                // The fourth byte of a stored pixel need not be set, but Format_RGB32 expects 0xFF
                // there, so it is forced.
                for (int x = 0; x < w; ++x) d32[x] = 0xFF000000u | get32(s + 4 * x);
                break;
            }
            default: std::memcpy(d, s, std::min(rowSize, size_t(img.bytesPerLine()))); break;
        }
    }
    return img;
}

int CDibImage::Draw(QPainter& painter, const QRect& src, const QRect& dst, DibRop rop) const {
    if (!hasHeader_) return 0;
    const QImage img = ToQImage();
    if (img.isNull()) return 0;
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // The AND works bit by bit: white source pixels leave the destination as it is and black ones
    // turn it black.
    painter.setCompositionMode(rop == DibRop::SrcAnd ? QPainter::RasterOp_SourceAndDestination
                                                     : QPainter::CompositionMode_Source);
    painter.drawImage(dst, img, src);
    painter.restore();
    return std::abs(dst.height());
}

int CDibImage::LoadPath(const std::filesystem::path& path, DibError* error, const DibShape* expected) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error) *error = DibError::Open;
        return 0;
    }
    // The path is passed on just to name the file in the log; LoadFile has none to give.
    return Load(in, error, expected, path.c_str());
}

int CDibImage::LoadFile(std::istream& in, DibError* error, const DibShape* expected) {
    return Load(in, error, expected, nullptr);
}

int CDibImage::Load(std::istream& in, DibError* errorOut, const DibShape* expected, const char* name) {
    DibError error = DibError::None;
    std::string why;
    auto fail = [&](DibError e, std::string text = {}) {
        if (errorOut) *errorOut = e;
        Report(name, e, text);
        return 0;
    };

    // Offsets in the file count from its first byte, so the start position is remembered. This
    // lets a bitmap be read from the middle of a larger stream.
    const std::streamoff start = in.tellg();
    if (start < 0) return fail(DibError::NotBitmap, "cannot read from the stream");
    uint8_t fileHeader[kFileHeaderBytes];
    if (!ReadExactly(in, fileHeader, sizeof fileHeader) || fileHeader[0] != 'B' || fileHeader[1] != 'M')
        return fail(DibError::NotBitmap);
    const uint32_t offBits = get32(fileHeader + 10);
    uint8_t infoBytes[BitmapInfoHeader::kBytes];
    if (!ReadExactly(in, infoBytes, sizeof infoBytes))
        return fail(DibError::NotBitmap, "info header cut short");

    const BitmapInfoHeader h = BitmapInfoHeader::Read(infoBytes);
    const uint32_t paletteSize = CheckHeader(h, &error, &why);
    if (error != DibError::None) return fail(error, why);
    const int height = std::abs(h.height);
    // Compares the absolute height, so a top-down file of the right size passes. The test comes
    // before the palette and rows are allocated.
    if (expected &&
        (h.width != expected->width || height != expected->height || h.bitCount != expected->bitCount))
        return fail(DibError::WrongShape);
    const size_t paletteBytes = size_t(paletteSize) * sizeof(RgbQuad);
    // With a 40-byte header and 256 palette entries the rows can start at 14 + 40 + 1024 = 1078 at
    // the earliest. A larger offset is allowed, and the gap is skipped.
    if (offBits < kFileHeaderBytes + h.size + paletteBytes)
        return fail(DibError::Malformed, "pixel offset inside the headers");

    // The palette follows the info header, whatever its version.
    std::vector<RgbQuad> palette(paletteSize);
    // Just the first 40 header bytes were read, so for a longer header the stream has to move on
    // to where the palette begins.
    in.seekg(start + std::streamoff(kFileHeaderBytes + h.size));
    if (!in || !ReadExactly(in, palette.data(), paletteBytes))
        return fail(DibError::Short, "palette cut short");

    const size_t rowSize = RowSizeOf(h.width, h.bitCount);
    const size_t rowBytes = rowSize * size_t(height);
    // Rows the stream cannot hold are refused before they are allocated.
    in.clear();
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    // The first test ensures the subtraction in the second is not negative before it is cast to
    // unsigned. If the end cannot be determined, the check is passed over and the read below
    // catches missing rows.
    if (end >= 0 && (end < start + std::streamoff(offBits) ||
                     uint64_t(end - start - std::streamoff(offBits)) < rowBytes))
        return fail(DibError::Short, "rows cut short");
    std::vector<uint8_t> rows(rowBytes);
    in.clear();
    in.seekg(start + std::streamoff(offBits));
    if (!in || !ReadExactly(in, rows.data(), rows.size())) return fail(DibError::Short, "rows cut short");
    if (h.height < 0) {
        // Kept bottom-up like every other picture here.
        std::vector<uint8_t> tmp(rowSize);
        // Swaps rows from both ends inwards. With 5 rows, 0 and 4 then 1 and 3 change places, and
        // the middle row stays.
        for (int y = 0; y < height / 2; ++y) {
            uint8_t* a = rows.data() + size_t(y) * rowSize;
            uint8_t* b = rows.data() + size_t(height - 1 - y) * rowSize;
            std::memcpy(tmp.data(), a, rowSize);
            std::memcpy(a, b, rowSize);
            std::memcpy(b, tmp.data(), rowSize);
        }
    }

    // Nothing can fail from here on, which is how a failed load leaves the previous picture
    // intact. The height becomes positive because the rows are now bottom-up.
    info_ = h;
    info_.size = BitmapInfoHeader::kBytes;
    info_.height = height;
    info_.sizeImage = uint32_t(rows.size());
    palette_ = std::move(palette);
    rows_ = std::move(rows);
    hasHeader_ = true;
    if (errorOut) *errorOut = DibError::None;
    return 1;
}

int CDibImage::SaveFile(std::ostream& out) const {
    if (!hasHeader_) return 0;
    const std::vector<uint8_t> header = HeaderBytes();
    const uint32_t offBits = uint32_t(kFileHeaderBytes + header.size());
    // The bytes not set here stay zero. For a 20 x 15 picture at 8 bits with a full palette, the
    // rows start at 1078 and the file size is 1378.
    uint8_t fileHeader[kFileHeaderBytes] = {'B', 'M'};
    put32(fileHeader + 2, uint32_t(offBits + rows_.size()));
    put32(fileHeader + 10, offBits);
    out.write(reinterpret_cast<const char*>(fileHeader), sizeof fileHeader);
    out.write(reinterpret_cast<const char*>(header.data()), std::streamsize(header.size()));
    out.write(reinterpret_cast<const char*>(rows_.data()), std::streamsize(rows_.size()));
    return out.good() ? 1 : 0;
}

int CDibImage::SavePath(const std::filesystem::path& path, DibError* error) const {
    std::ostringstream buffer;
    // Building the whole file in memory first means an empty image fails before the target is
    // opened.
    if (!SaveFile(buffer)) {
        if (error) *error = DibError::Write;
        return 0;
    }
    const std::string bytes = buffer.str();
    QSaveFile file(QFile::decodeName(path.c_str()));
    if (!file.open(QIODevice::WriteOnly)) {
        if (error) *error = DibError::Open;
        LogImage("Bitmap " + path.string() + " not saved: " + file.errorString().toStdString());
        return 0;
    }
    // QSaveFile writes to a temporary file and replaces the target in commit. A short write skips
    // the commit, so the existing file survives.
    if (file.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()) || !file.commit()) {
        if (error) *error = DibError::Write;
        LogImage("Bitmap " + path.string() + " not saved: " + file.errorString().toStdString());
        return 0;
    }
    if (error) *error = DibError::None;
    return 1;
}

CDibImage::Detached CDibImage::Detach() {
    // The mutex is not recursive, so a thread that already holds lock() must release it before
    // calling this.
    std::lock_guard guard(lock_);
    Detached out;
    // The header has to be built while the palette and info are still in place, as both are reset
    // below.
    if (hasHeader_) out.header = HeaderBytes();
    out.rows = std::move(rows_);
    rows_.clear();
    palette_.clear();
    info_ = BitmapInfoHeader{};
    hasHeader_ = false;
    return out;
}

