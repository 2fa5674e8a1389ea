#pragma once
// Late-bound calls: a member is reached by its dispatch id and takes or
// gives a small variant (text or a 32-bit integer). Enough for a control's
// properties and methods set by a host page; no type information is carried.

#include <cstdint>
#include <string>

#include "platform/com/unknown.h"

namespace com {

using DISPID = int32_t;

// Results of late-bound calls.
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = int32_t(0x80020003);
inline constexpr HRESULT DISP_E_PARAMNOTFOUND = int32_t(0x80020004);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = int32_t(0x80020005);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = int32_t(0x80020006);
inline constexpr HRESULT DISP_E_OVERFLOW = int32_t(0x8002000A);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = int32_t(0x8002000E);
// A self-registering server whose type library could not be registered
// (SELFREG_E_CLASS, in hresult.h, is the same for a class).
inline constexpr HRESULT SELFREG_E_TYPELIB = int32_t(0x80040200);

inline constexpr IID IID_IDispatch = MakeGuid(0x00020400, 0x0000, 0x0000, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);

// Invoke kinds.
inline constexpr uint16_t DISPATCH_METHOD = 0x1;
inline constexpr uint16_t DISPATCH_PROPERTYGET = 0x2;
inline constexpr uint16_t DISPATCH_PROPERTYPUT = 0x4;

// Well-known dispatch ids.
inline constexpr DISPID DISPID_UNKNOWN = -1;
inline constexpr DISPID DISPID_ABOUTBOX = -552;

// Variant types carried here (the classic numbers).
inline constexpr uint16_t VT_EMPTY = 0;
inline constexpr uint16_t VT_I2 = 2;
inline constexpr uint16_t VT_I4 = 3;
inline constexpr uint16_t VT_BSTR = 8;

struct Variant {
    uint16_t vt = VT_EMPTY;
    int32_t lVal = 0;     // VT_I2 and VT_I4
    std::string bstrVal;  // VT_BSTR, UTF-8

    static Variant Text(std::string s) {
        Variant v;
        v.vt = VT_BSTR;
        v.bstrVal = std::move(s);
        return v;
    }
    static Variant Int(int32_t n) {
        Variant v;
        v.vt = VT_I4;
        v.lVal = n;
        return v;
    }
    friend bool operator==(const Variant& a, const Variant& b) {
        return a.vt == b.vt && (a.vt == VT_BSTR ? a.bstrVal == b.bstrVal : a.lVal == b.lVal);
    }
};

class IDispatch : public IUnknown {
public:
    // The dispatch id of a member name (compared without letter case);
    // DISP_E_UNKNOWNNAME when there is none.
    virtual HRESULT GetIDsOfNames(const char* name, DISPID* id) = 0;
    // Property get: no arguments, *result filled. Property put: one
    // argument. Method: its arguments, *result may be null.
    // DISP_E_MEMBERNOTFOUND for an id without an entry, DISP_E_TYPEMISMATCH
    // for an argument of the wrong type, DISP_E_BADPARAMCOUNT, DISP_E_OVERFLOW
    // for an integer outside the member's range.
    virtual HRESULT Invoke(DISPID id, uint16_t flags, const Variant* args, int argCount, Variant* result) = 0;

protected:
    ~IDispatch() = default;
};

}  // namespace com
