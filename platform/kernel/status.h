#pragma once
// Status codes and identifiers shared by the kernel services and drivers.

#include <cstdint>
#include <cstring>

#include "platform/com/guid.h"

namespace kernel {

using NTSTATUS = int32_t;

inline constexpr NTSTATUS STATUS_SUCCESS = 0;
inline constexpr NTSTATUS STATUS_PENDING = 0x103;
inline constexpr NTSTATUS STATUS_NO_DATA_DETECTED = int32_t(0x80000022);
inline constexpr NTSTATUS STATUS_NOT_IMPLEMENTED = int32_t(0xC0000002);
inline constexpr NTSTATUS STATUS_INVALID_HANDLE = int32_t(0xC0000008);
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER = int32_t(0xC000000D);
inline constexpr NTSTATUS STATUS_NO_SUCH_DEVICE = int32_t(0xC000000E);
inline constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = int32_t(0xC0000023);
inline constexpr NTSTATUS STATUS_INSUFFICIENT_RESOURCES = int32_t(0xC000009A);
inline constexpr NTSTATUS STATUS_CANCELLED = int32_t(0xC0000120);
inline constexpr NTSTATUS STATUS_IO_DEVICE_ERROR = int32_t(0xC0000185);
inline constexpr NTSTATUS STATUS_IO_TIMEOUT = int32_t(0xC00000B5);
inline constexpr NTSTATUS STATUS_NO_MATCH = int32_t(0xC0000272);

inline bool NtSuccess(NTSTATUS s) { return s >= 0; }

// Identifiers are the COM ones: one 128-bit type everywhere.
using Guid = com::GUID;

}  // namespace kernel
