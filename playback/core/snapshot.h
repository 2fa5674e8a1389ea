#pragma once
// Snapshot files of the viewer: the BMP writer and the consistency mark
// that BMP snapshots carry in their pixels. The mark shows that a picture
// changed after it was saved; it has no key, so it does not prove that
// nobody forged it. Its rule is written down once here and used by both
// the marker and the checker (MARK.md beside this file).

#include <QImage>

#include <cstdint>
#include <string>
#include <vector>

class CSnapshotImage {
public:
    // Pixels: 24-bit blue, green, red rows, bottom-up, `width` x 3 bytes per
    // row without padding.
    void Set(int width, int height, std::vector<uint8_t> pixels);
    // Only 320 x 240 and 640 x 480 pictures are marked; false for others
    // (they stay as they are).
    bool EmbedMark();
    // True when every block's statistics still match its mark.
    bool CheckMark() const;
    const std::vector<uint8_t>& Pixels() const { return pixels_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    static bool Markable(int width, int height) {
        return (width == 320 && height == 240) || (width == 640 && height == 480);
    }

private:
    int width_ = 0, height_ = 0;
    std::vector<uint8_t> pixels_;
};

// Bottom-up blue, green, red rows (no padding) to a picture and back.
QImage PictureToImage(const std::vector<uint8_t>& bgr, int width, int height);
std::vector<uint8_t> ImageToPicture(const QImage& image);

// Writes a 24-bit BMP (rows padded to 4 bytes, sizes to match) through a
// temporary file renamed into place: 0, or 19 when it cannot be written.
int WriteBmpFile(const std::string& path, int width, int height, const std::vector<uint8_t>& pixels);
// "<path without extension>_%02d.<ext>".
std::string SnapshotFileName(const std::string& chosen, int slot, const char* ext);

// The snapshot of every camera on screen (selected, with a picture), in
// camera order, to "<chosen without extension>_%02d.bmp" or ".jpg": the
// picture with its caption stamp; BMPs marked. 0, or 19 when a file could
// not be written (the others are still written).
int WriteBmpSnapshot(const std::string& chosen);
int WriteJpegSnapshot(const std::string& chosen);
// BMP file bytes read back (bottom-up BGR without padding) for checkers; empty when not a 24-bit BMP.
std::vector<uint8_t> ReadBmpPixels(const std::string& path, int* width, int* height);
