#pragma once
// The card's picture path (datasheet sections 5.1 to 5.6): camera sources in
// source coordinates, the scaler's sampling, the picture controls and the
// packing of a line into its colour code. The chip renders its lines with
// these functions and tests build their expected pictures with the same.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/video/video_frames.h"

namespace sim {

inline constexpr int kSourceWidth = 720;

enum class CameraKind { None, Pattern, Video };

// What a port has: a camera kind, for video the pictures and first picture.
struct CameraSource {
    CameraKind kind = CameraKind::Pattern;
    std::shared_ptr<const platform::VideoFrames> frames;
    int start = 0;
};

// One source line (720 samples) in Y'CbCr.
struct SourceLine {
    uint8_t y[kSourceWidth];
    uint8_t cb[kSourceWidth];
    uint8_t cr[kSourceWidth];
};

// Paints source line `line` (0 .. lf-1) of `field` (1 or 2) of frame `frame`.
// `noise`: the port is settling (section 5.1).
void PaintSourceLine(const CameraSource& cam, int port, uint32_t frame, int field, int line, int lf, bool noise,
                     SourceLine& out);

struct PictureControls {
    int bright = 0;      // signed
    int contrast = 216;  // 9 bits
    int satU = 254, satV = 180;
    int hue = 0;  // signed
    bool Neutral() const { return bright == 0 && contrast == 216 && satU == 254 && satV == 180 && hue == 0; }
};

// The output samples of one line after the scaler and the controls.
struct ScaledLine {
    std::vector<uint8_t> y, cb, cr;
    bool lumaClamped = false, chromaClamped = false;
};

// Source x of output pixel i (section 5.2); T by the line standard.
int SourceX(int i, uint16_t hscale, bool lines625);
// Output lines of a field and the source line of output line j.
int OutputLines(int vscale13, int lf);
int SourceLineOf(int j, int vscale13, int lf);

void ScaleLine(const SourceLine& src, int width, uint16_t hscale, bool lines625, const PictureControls& pc,
               ScaledLine& out);

// Colour codes (section 5.4).
enum ColorCode : int {
    kRgb32 = 0,
    kRgb24 = 1,
    kRgb565 = 2,
    kRgb555 = 3,
    kYuy2 = 4,
    kY41p = 5,
    kY8 = 6,
    kPlanar422 = 8,
    kPlanar411 = 9,
    kRaw = 14,
};
bool IsPlanar(int code);

// A line ready for the DMA engine: one plane (packed) or three (planar).
struct PackedLine {
    std::vector<uint8_t> plane[3];
    int planes = 1;
};
void PackLine(const ScaledLine& in, int code, bool byteSwap, bool wordSwap, PackedLine& out);

// The VBI samples of one VBI line (section 5.6).
void PaintVbiLine(bool camera, int port, uint32_t frame, int vbiLine, int samples, std::vector<uint8_t>& out);

// Reads back what the pattern camera painted from a YUY2 line of `width`
// pixels: port, frame number (low 8 bits), field (1 or 2) and source line.
// False when the columns do not read as clean bits.
struct PatternInfo {
    int port = 0;
    int frame = 0;
    int field = 0;
    int line = 0;
};
bool ReadPatternYuy2(const uint8_t* line, int width, PatternInfo& out);

}  // namespace sim
