#pragma once
// The link a page hands to the host program, decoded at the edge:
//
//   linkview:?id=..&ServerIP=..&Port=..&Quality=..&TimeOut=..&BkgColor=..&FrgColor=..
//
// Any page can offer such a link, so the parse is strict: the scheme
// "linkview:" (letters in any case) followed by nothing or by "?" and the
// query; at most kMaxLinkviewUrl bytes; names are the seven property names
// (letters in any case), each at most once; values are percent-decoded and
// must fit their property (URL_FORMAT.md beside this file). A link that
// breaks a rule is refused whole, naming the parameter.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

inline constexpr size_t kMaxLinkviewUrl = 2048;
// The control's host name holds 259 characters.
inline constexpr size_t kMaxLinkviewServerIP = 259;

// What the link sets; a property it does not name keeps the control's value.
struct LinkviewUrl {
    std::optional<std::string> id;
    std::optional<std::string> serverIP;  // empty or a host name or address
    std::optional<uint16_t> port;         // 0 = the HTTP default
    std::optional<int16_t> quality;
    std::optional<int16_t> timeOut;       // seconds
    std::optional<uint32_t> bkgColor;     // 0x00BBGGRR
    std::optional<uint32_t> frgColor;
};

struct LinkviewUrlError {
    std::string parameter;  // the property's name, or "URL" for the link as a whole
    std::string reason;
    std::string Text() const { return parameter + ": " + reason; }
};

// True with `out` filled; false with `error` saying what and where.
bool ParseLinkviewUrl(std::string_view url, LinkviewUrl* out, LinkviewUrlError* error);

// The server the control will reach for these properties: the host
// ("127.0.0.1" unless ServerIP names one) and the port (80 unless Port is
// above 0), as the window title shows them: "host:port".
std::string LinkviewServerText(const LinkviewUrl& url);
