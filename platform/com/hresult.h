/*
 * Defines the result codes shared by the COM code here and the two tests that sort them into
 * success and failure. The sign bit carries the outcome, so a code can succeed and still say more
 * than S_OK; callers that care about the difference compare with the exact value.
 */
#pragma once
// Result codes of COM calls: a signed 32-bit value, negative for failure.

#include <cstdint>

namespace com {

using HRESULT = int32_t;

inline constexpr HRESULT S_OK = 0;
// Still a success: CoInitializeEx gives it for a repeated call on a thread, and
// UnregisterInprocServer for a class that was not registered.
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = int32_t(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = int32_t(0x80004002);
inline constexpr HRESULT E_POINTER = int32_t(0x80004003);
inline constexpr HRESULT E_ABORT = int32_t(0x80004004);
inline constexpr HRESULT E_FAIL = int32_t(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = int32_t(0x8000FFFF);
inline constexpr HRESULT E_OUTOFMEMORY = int32_t(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = int32_t(0x80070057);
inline constexpr HRESULT E_ACCESSDENIED = int32_t(0x80070005);
inline constexpr HRESULT E_PROP_ID_UNSUPPORTED = int32_t(0x80070490);
inline constexpr HRESULT E_PROP_SET_UNSUPPORTED = int32_t(0x80070492);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = int32_t(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = int32_t(0x80040111);
// CoGetClassObject gives this when no server path is stored, and also when the context lacks the
// in-process bits.
inline constexpr HRESULT REGDB_E_CLASSNOTREG = int32_t(0x80040154);
inline constexpr HRESULT CO_E_NOTINITIALIZED = int32_t(0x800401F0);
// The module did not load; CO_E_ERRORINDLL means that it loaded but lacks the entry point asked
// for.
inline constexpr HRESULT CO_E_DLLNOTFOUND = int32_t(0x800401F8);
inline constexpr HRESULT CO_E_ERRORINDLL = int32_t(0x800401F9);
inline constexpr HRESULT RPC_E_CHANGED_MODE = int32_t(0x80010106);
inline constexpr HRESULT SELFREG_E_CLASS = int32_t(0x80040201);

// Capture-graph codes.
inline constexpr HRESULT VFW_S_STATE_INTERMEDIATE = 0x00040237;
inline constexpr HRESULT VFW_S_CANT_CUE = 0x00040268;
// Same number as SELFREG_E_TYPELIB in dispatch.h, so the value alone does not tell them apart; the
// call that returned it does.
inline constexpr HRESULT VFW_E_INVALIDMEDIATYPE = int32_t(0x80040200);
inline constexpr HRESULT VFW_E_NO_ALLOCATOR = int32_t(0x8004020A);
inline constexpr HRESULT VFW_E_NOT_CONNECTED = int32_t(0x80040209);
inline constexpr HRESULT VFW_E_ALREADY_CONNECTED = int32_t(0x80040204);
inline constexpr HRESULT VFW_E_NO_ACCEPTABLE_TYPES = int32_t(0x80040207);
inline constexpr HRESULT VFW_E_INVALID_DIRECTION = int32_t(0x80040208);
inline constexpr HRESULT VFW_E_NOT_COMMITTED = int32_t(0x80040211);
inline constexpr HRESULT VFW_E_SIZENOTSET = int32_t(0x80040212);
inline constexpr HRESULT VFW_E_BUFFERS_OUTSTANDING = int32_t(0x80040215);
inline constexpr HRESULT VFW_E_NOT_STOPPED = int32_t(0x80040224);
inline constexpr HRESULT VFW_E_WRONG_STATE = int32_t(0x80040227);
inline constexpr HRESULT VFW_E_TYPE_NOT_ACCEPTED = int32_t(0x8004022A);
inline constexpr HRESULT VFW_E_NOT_FOUND = int32_t(0x80040216);
inline constexpr HRESULT VFW_E_TIMEOUT = int32_t(0x8004022E);
inline constexpr HRESULT VFW_E_CANNOT_CONNECT = int32_t(0x80040217);
inline constexpr HRESULT VFW_E_NOT_IN_GRAPH = int32_t(0x8004025F);
inline constexpr HRESULT VFW_S_NO_STOP_TIME = 0x00040270;
inline constexpr HRESULT VFW_E_BUFFER_OVERFLOW = int32_t(0x8004020D);
inline constexpr HRESULT VFW_E_ALREADY_COMMITTED = int32_t(0x8004020E);
inline constexpr HRESULT VFW_E_SAMPLE_TIME_NOT_SET = int32_t(0x80040249);
inline constexpr HRESULT VFW_E_MEDIA_TIME_NOT_SET = int32_t(0x80040251);
inline constexpr HRESULT VFW_E_RUNTIME_ERROR = int32_t(0x8004020B);
// The success and failure forms differ in their low digits too (22D and 23C), so neither can be
// made from the other by changing the sign.
inline constexpr HRESULT VFW_S_DUPLICATE_NAME = 0x0004022D;
inline constexpr HRESULT VFW_E_DUPLICATE_NAME = int32_t(0x8004023C);

// E_FAIL, 0x80004005, is -2147467259 as a signed value and so fails; S_FALSE, 1, passes.
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

}  // namespace com
