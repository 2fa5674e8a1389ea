#pragma once
// The pictures of the e-maps: ".bmp" and ".jpg" files (letter case
// ignored), read with caps on the file size and the picture's dimensions.
// Acceptance rules in SCHEDULE_FILES.md beside this file.

#include <QImage>

#include <cstdint>
#include <string>

inline constexpr uint64_t kMaxEmapPictureBytes = 64ull << 20;
inline constexpr int kMaxEmapPictureSide = 8192;

struct EmapPicture {
    // False: not a picture of ours (other extension, unreadable, bad
    // headers, a JPEG that does not decode); the caller keeps what it had.
    bool loaded = false;
    // Null when loaded but the file holds less than its header promises.
    QImage image;
    std::string extension;  // as the file name has it ("JPG", "bmp")
};

EmapPicture LoadEmapPicture(const std::string& path);

// The rectangle a picture of that size takes when drawn into the box: scaled
// to fit keeping its aspect (width-bound when height/box height < width/box
// width), centred. With onlyShrink, a picture that fits keeps its own size.
QRect FitPicture(QSize picture, const QRect& box, bool onlyShrink);
