#pragma once
// Stores a 24-bit bitmap held in memory as a JPEG file (alarm snapshots).

#include <cstdint>
#include <filesystem>
#include <span>

// packedDib: a 40-byte info header immediately followed by the pixel rows
// (blue, green, red; rows padded to 4 bytes; bottom-up for a positive
// height, top-down for a negative one). Quality 1-100 (values outside are
// clamped). YCbCr with 2x2 chroma subsampling. Returns 1 when the file was
// written completely, 0 otherwise (not 24-bit, sizes that do not fit the
// buffer, encoder or write failure); no file is left behind on failure.
int WriteJpegFile(const std::filesystem::path& path, std::span<const uint8_t> packedDib, int quality);

// A picture of the playback programs as a JPEG file: width x height 24-bit
// blue, green, red pixels, rows of exactly width x 3 bytes, bottom-up.
// False when the picture is empty or the file was not written.
bool SaveSnapshotJpeg(const std::filesystem::path& path, int width, int height, const uint8_t* bgrBottomUp,
                      int quality);

