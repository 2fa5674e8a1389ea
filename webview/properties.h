#pragma once
// The control's seven properties: their construction values, how a
// dispatched or persisted value is checked and coerced, and the colour
// translation applied at show.

#include <QColor>

#include <cstdint>
#include <string>

#include "platform/com/dispatch.h"

namespace linkview {

// The host name holds 259 characters and a NUL; longer addresses are refused.
inline constexpr size_t kMaxServerIpLength = 259;

struct LinkviewProperties {
    std::string id;
    std::string serverIp;
    uint16_t port = 0;  // 0: the HTTP default port
    int16_t quality = 40;
    int16_t timeOut = 60;  // seconds; below 1 means 60
    uint32_t bkgColor = 0x808080;
    uint32_t frgColor = 0xFFFFFF;

    friend bool operator==(const LinkviewProperties&, const LinkviewProperties&) = default;
};

// Property names in dispatch-id order (index = id - 1).
inline constexpr const char* kPropertyNames[7] = {"id", "ServerIP", "Port", "Quality", "TimeOut", "BkgColor",
                                                  "FrgColor"};

// Dispatch id of a name (without case), 0 when unknown.
com::DISPID PropertyDispId(std::string_view name);

// Sets one property from a variant. Texts for the integers are decimal
// (colours also "0x" hex), integers for the texts become decimal text.
// DISP_E_MEMBERNOTFOUND for an unknown id, DISP_E_TYPEMISMATCH for text
// that is not a number, DISP_E_OVERFLOW for a number outside the
// property's range, E_INVALIDARG for a ServerIP over 259 characters. The
// properties are unchanged on failure.
com::HRESULT PutProperty(LinkviewProperties& p, com::DISPID id, const com::Variant& value);
com::HRESULT GetProperty(const LinkviewProperties& p, com::DISPID id, com::Variant* value);

// Connect, send and receive time-out at show.
int TimeOutMilliseconds(const LinkviewProperties& p);

// An OLE colour (0x00BBGGRR, or 0x80 in the high byte with a system
// colour index in the low byte) as a Qt colour; system colours come from
// the application's palette.
QColor TranslateColor(uint32_t oleColor);

}  // namespace linkview
