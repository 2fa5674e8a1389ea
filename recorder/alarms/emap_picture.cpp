/*
 * Loads a picture file for the e-maps and works out where it is drawn. LoadEmapPicture picks a
 * decoder by the name's extension once readCapped has brought the file into memory, and both
 * decoders check the dimensions in the headers before Qt decodes the pixels. FitPicture then gives
 * the rectangle inside a box.
 */
#include "recorder/alarms/emap_picture.h"

#include "platform/bytes/little_endian.h"

#include <QBuffer>
#include <QImageReader>

#include <strings.h>

#include <fstream>

namespace {

bool readCapped(const std::string& path, std::string* bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    in.seekg(0, std::ios::end);
    const auto size = in.tellg();
    // tellg gives -1 when the seek failed. The cap is inclusive: exactly 64 MiB, 67108864 bytes,
    // is still read.
    if (size < 0 || uint64_t(size) > kMaxEmapPictureBytes) return false;
    in.seekg(0);
    bytes->resize(size_t(size));
    in.read(bytes->data(), size);
    return bool(in) || in.gcount() == size;
}

EmapPicture loadBmp(const std::string& bytes, EmapPicture out) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    // File header (14) and information header (at least 40).
    if (bytes.size() < 14 + 40 || p[0] != 'B' || p[1] != 'M') return out;
    const uint32_t offset = platform::le::get32(p + 10);
    const uint32_t infoSize = platform::le::get32(p + 14);
    const int32_t width = int32_t(platform::le::get32(p + 18));
    const int32_t height = int32_t(platform::le::get32(p + 22));
    const uint16_t bits = platform::le::get16(p + 28);
    const uint32_t compression = platform::le::get32(p + 30);
    uint32_t colours = platform::le::get32(p + 46);
    // A negative height is valid and means rows stored top down, so both signs are bounded.
    if (infoSize < 40 || width <= 0 || height == 0 || width > kMaxEmapPictureSide || height > kMaxEmapPictureSide ||
        height < -kMaxEmapPictureSide)
        return out;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return out;
    if (compression != 0 && !(compression == 3 && (bits == 16 || bits == 32))) return out;
    if (colours == 0 && bits <= 8) colours = 1u << bits;
    if (colours > 256 && bits <= 8) return out;
    // Set before the size checks: a file that is cut short counts as loaded, with a null image.
    out.loaded = true;
    // What the headers promise must be in the file: palette and pixel rows.
    const uint64_t row = ((uint64_t(bits) * uint64_t(width) + 31) / 32) * 4;
    // row is padded to four bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4 words, so
    // 16 bytes.
    const uint64_t pixels = row * uint64_t(height < 0 ? -int64_t(height) : height);
    const uint64_t palette = 14 + uint64_t(infoSize) + (bits <= 8 ? 4ull * colours : 0);
    if (palette > bytes.size() || offset < 14 + 40 || uint64_t(offset) + pixels > bytes.size()) return out;
    QImage img;
    if (img.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), int(bytes.size()), "BMP")) out.image = img;
    return out;
}

EmapPicture loadJpg(const std::string& bytes, EmapPicture out) {
    // fromRawData does not copy, so bytes must outlive the reader. The size is asked for before
    // decoding, so an oversized picture is refused without decoding its pixels.
    QByteArray data = QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpg");
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > kMaxEmapPictureSide || size.height() > kMaxEmapPictureSide) return out;
    QImage img = reader.read();
    if (img.isNull()) return out;  // the old picture stays
    out.loaded = true;
    out.image = img.convertToFormat(QImage::Format_RGB888);
    return out;
}

}  // namespace

EmapPicture LoadEmapPicture(const std::string& path) {
    EmapPicture out;
    const auto dot = path.find_last_of('.');
    const auto slash = path.find_last_of('/');
    // The last dot must belong to the file name: maps.v2/plan has no extension and is refused.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return out;
    out.extension = path.substr(dot + 1);
    const bool jpg = strcasecmp(out.extension.c_str(), "jpg") == 0;
    const bool bmp = strcasecmp(out.extension.c_str(), "bmp") == 0;
    if (!jpg && !bmp) return out;
    std::string bytes;
    if (!readCapped(path, &bytes)) return out;
    return jpg ? loadJpg(bytes, out) : loadBmp(bytes, out);
}

QRect FitPicture(QSize picture, const QRect& box, bool onlyShrink) {
    if (picture.isEmpty() || box.isEmpty()) return box;
    QSize size = picture;
    // For 640 x 240 in a 320 x 240 box, rw is 2 and rh is 1: the width binds, and the result is
    // 320 x 120, starting 60 pixels below the box's top. The lower limit of 1 keeps a very thin
    // picture from vanishing.
    if (!onlyShrink || picture.width() > box.width() || picture.height() > box.height()) {
        const double rw = double(picture.width()) / box.width(), rh = double(picture.height()) / box.height();
        if (rh < rw)
            size = QSize(box.width(), std::max(1, int(picture.height() / rw)));
        else
            size = QSize(std::max(1, int(picture.width() / rh)), box.height());
    }
    return QRect(box.left() + (box.width() - size.width()) / 2, box.top() + (box.height() - size.height()) / 2,
                 size.width(), size.height());
}
