#pragma once
// The table-driven YUV converters' link to the vector row kernels, which
// live in platform/pixels beside the compressors' 4:2:0 converters (one
// implementation for both). The kernels compute the same s32 sums as the
// tables (the tables are linear, and every sum stays inside the clamp
// table's range), so their output is bit-identical; the scalar loops finish
// what they leave.

#include <cstdint>

#include "platform/pixels/yuv_rgb_rows.h"

struct CYuvTables;

using platform::pixels::Yuy2RowVector;
using platform::pixels::Yvu9RowVector;
using platform::pixels::YuvCoeffs;
using platform::pixels::YuvOut;

// False when the tables are not the linear ones the kernels reproduce.
bool LinearCoeffs(const CYuvTables& t, YuvCoeffs* out);
// False also when the CPU has no usable vector unit.
bool VectorCoeffs(const CYuvTables& t, YuvCoeffs* out);
