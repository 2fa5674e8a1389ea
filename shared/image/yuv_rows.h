#pragma once
// Vector row kernels behind the YUV converters. They compute the same s32
// sums as the tables (the tables are linear, and every sum stays inside the
// clamp table's range), so their output is bit-identical; the scalar loops
// finish what they leave.

#include <cstdint>

struct CYuvTables;

enum class YuvOut { Rgb555, Rgb565, Bgr24 };

// The tables' slopes, read back from the tables.
struct YuvCoeffs {
    int32_t luma, crToRed, cbToBlue, cbToGreen, crToGreen;
};

// False when the CPU has no usable vector unit or the tables are not the
// linear ones these kernels reproduce.
bool VectorCoeffs(const CYuvTables& t, YuvCoeffs* out);

// Converts the leading pixel pairs of a YUY2 row; returns the pairs done.
int Yuy2RowVector(YuvOut out, const YuvCoeffs& c, const uint8_t* src, void* dst, int pairs);
// Converts the leading 4-pixel blocks of a YVU9 row; returns the blocks done.
int Yvu9RowVector(YuvOut out, const YuvCoeffs& c, const uint8_t* y, const uint8_t* v, const uint8_t* u,
                  void* dst, int blocks);
