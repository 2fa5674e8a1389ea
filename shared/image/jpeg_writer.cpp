/*
 * Encodes a 24-bit bitmap held in memory with TurboJPEG and stores the result through QSaveFile.
 * SaveSnapshotJpeg packs tight pixel rows into a header-plus-rows buffer and hands it to
 * WriteJpegFile, which checks the header before using its sizes, compresses the rows and then
 * commits the file. Refusals in both go through one helper that logs the reason and yields the 0
 * that means failure.
 */
#include "shared/image/jpeg_writer.h"

#include <algorithm>
#include <cstring>
#include <vector>
#include <cstdlib>
#include <string>

#include <QFile>
#include <QSaveFile>
#include <turbojpeg.h>

#include "shared/image/dib_image.h"
#include "shared/image/image_log.h"

namespace {

// JPEG frames carry 16-bit dimensions.
constexpr int kMaxJpegDimension = 65535;

int Fail(const std::filesystem::path& path, const std::string& why) {
    LogImage("Snapshot " + path.string() + " not written: " + why);
    return 0;
}

}  // namespace

int WriteJpegFile(const std::filesystem::path& path, std::span<const uint8_t> packedDib, int quality) {
    if (packedDib.size() < BitmapInfoHeader::kBytes) return Fail(path, "bitmap header missing");
    const BitmapInfoHeader h = BitmapInfoHeader::Read(packedDib.data());
    if (h.bitCount != 24) return Fail(path, "bitmap is not 24-bit");
    if (h.compression != 0) return Fail(path, "bitmap is compressed");
    if (h.width <= 0 || h.width > kMaxJpegDimension || h.height == 0 || h.height < -kMaxJpegDimension ||
        h.height > kMaxJpegDimension)
        return Fail(path, "bitmap size out of range");
    const int width = h.width;
    // The range check has already ruled out INT_MIN, so the negation inside abs cannot overflow.
    const int height = std::abs(h.height);
    const size_t pitch = CDibImage::RowSizeOf(width, 24);
    // The first check guarantees at least 40 bytes, so this subtraction cannot wrap around.
    if (packedDib.size() - BitmapInfoHeader::kBytes < pitch * size_t(height))
        return Fail(path, "bitmap rows cut short");

    tjhandle tj = tjInitCompress();
    if (!tj) return Fail(path, "encoder not available");
    unsigned char* jpeg = nullptr;
    unsigned long jpegSize = 0;
    // A positive height means the first row in memory is the bottom one.
    const int flags = h.height > 0 ? TJFLAG_BOTTOMUP : 0;
    const int rc = tjCompress2(tj, packedDib.data() + BitmapInfoHeader::kBytes, width, int(pitch), height,
                               TJPF_BGR, &jpeg, &jpegSize, TJSAMP_420, std::clamp(quality, 1, 100), flags);
    // The error text belongs to the library, so it is copied before the handle is destroyed.
    const std::string encoderError = rc != 0 ? tjGetErrorStr2(tj) : "";
    tjDestroy(tj);
    if (rc != 0) {
        tjFree(jpeg);
        return Fail(path, "encoder error: " + encoderError);
    }

    // QSaveFile writes to a temporary file and puts it in place at commit; leaving without a
    // commit discards the data.
    QSaveFile file(QFile::decodeName(path.c_str()));
    bool ok = file.open(QIODevice::WriteOnly);
    ok = ok && file.write(reinterpret_cast<const char*>(jpeg), qint64(jpegSize)) == qint64(jpegSize);
    ok = ok && file.commit();
    tjFree(jpeg);
    if (!ok) return Fail(path, file.errorString().toStdString());
    return 1;
}

bool SaveSnapshotJpeg(const std::filesystem::path& path, int width, int height, const uint8_t* bgrBottomUp,
                      int quality) {
    if (!bgrBottomUp || width <= 0 || height <= 0 || width > kMaxJpegDimension || height > kMaxJpegDimension)
        return Fail(path, "no picture") != 0;
    const size_t row = size_t(width) * 3;
    // Rounds up to a multiple of 4: width 67 gives a row of 201 and a stride of 204. The vector
    // starts zeroed, so the 3 pad bytes are 0.
    const size_t stride = (row + 3) & ~size_t(3);
    std::vector<uint8_t> dib(BitmapInfoHeader::kBytes + stride * size_t(height));
    BitmapInfoHeader h;
    h.width = width;
    h.height = height;
    h.bitCount = 24;
    h.sizeImage = uint32_t(stride * size_t(height));
    h.Write(dib.data());
    for (int y = 0; y < height; ++y)
        std::memcpy(dib.data() + BitmapInfoHeader::kBytes + size_t(y) * stride, bgrBottomUp + size_t(y) * row, row);
    return WriteJpegFile(path, dib, quality) == 1;
}

