#pragma once
// Status codes and identifiers shared by the kernel services and drivers.

#include <cstdint>
#include <cstring>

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

// A 128-bit identifier in its usual four fields.
struct Guid {
    uint32_t d1 = 0;
    uint16_t d2 = 0, d3 = 0;
    uint8_t d4[8] = {};
    friend bool operator==(const Guid& a, const Guid& b) {
        return a.d1 == b.d1 && a.d2 == b.d2 && a.d3 == b.d3 && std::memcmp(a.d4, b.d4, 8) == 0;
    }
};
static_assert(sizeof(Guid) == 16);

}  // namespace kernel
