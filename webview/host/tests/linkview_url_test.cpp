// The host's link, decoded at the edge: good links, short and hostile ones,
// and a good link damaged at every byte.
#include "webview/host/linkview_url.h"

#include "webview/host/host_window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks the path from a link's text to the property bag the control loads. ParseLinkviewUrl fills
// a LinkviewUrl whose fields stay unset for names the link omits, or else a LinkviewUrlError with
// the parameter at fault and a reason. LinkviewServerText and MakeLinkviewPropertyBag then work
// from the parsed link. This link sets all seven names and feeds three of the tests, which repeat
// its host, port and colours as literals, so a change here must be carried into them.
const std::string kFull =
    "linkview:?id=Front%20door&ServerIP=127.0.0.1&Port=8080&Quality=55&TimeOut=30&BkgColor=8421504&FrgColor=0xFF";

TEST(LinkviewUrl, GoodLinks) {
    LinkviewUrl u;
    LinkviewUrlError e;
    ASSERT_TRUE(ParseLinkviewUrl(kFull, &u, &e)) << e.Text();
    EXPECT_EQ(u.id, "Front door");
    EXPECT_EQ(u.serverIP, "127.0.0.1");
    EXPECT_EQ(u.port, 8080);
    EXPECT_EQ(u.quality, 55);
    EXPECT_EQ(u.timeOut, 30);
    // Colours may be decimal or 0x hex: 8421504 is 128 * 65536 + 128 * 256 + 128, which is
    // 0x808080.
    EXPECT_EQ(u.bkgColor, 0x808080u);
    EXPECT_EQ(u.frgColor, 0xFFu);
    EXPECT_EQ(LinkviewServerText(u), "127.0.0.1:8080");

    const std::string longHost = std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') +
                                 "." + std::string(63, 'd') + ".e";
    struct Case {
        const char* what;
        std::string url;
        std::string server;
    };
    const std::vector<Case> cases = {
        {"no parameters: the control's defaults", "linkview:", "127.0.0.1:80"},
        {"an empty query", "linkview:?", "127.0.0.1:80"},
        {"scheme and names in any case", "LinkView:?serverip=cam.example&PORT=81", "cam.example:81"},
        {"empty ServerIP keeps the default host; Port 0 the HTTP port", "linkview:?ServerIP=&Port=0", "127.0.0.1:80"},
        {"IPv6 address, percent-encoded colons", "linkview:?ServerIP=%3A%3A1&Port=65535", "::1:65535"},
        {"negative numbers fit their short", "linkview:?Quality=-1&TimeOut=-32768", "127.0.0.1:80"},
        {"colours at the ends of 32 bits", "linkview:?BkgColor=4294967295&FrgColor=0x0", "127.0.0.1:80"},
        {"id: any text, UTF-8 and reserved characters encoded", "linkview:?id=%C3%BC%26%3D%23%2B+x&ServerIP=a-b.c",
         "a-b.c:80"},
        {"a 259-character host name", "linkview:?ServerIP=" + longHost, longHost + ":80"},
    };
    for (const Case& c : cases) {
        // A fresh result for each link, so no value from an earlier case can stand in for a name
        // this one leaves out.
        LinkviewUrl v;
        EXPECT_TRUE(ParseLinkviewUrl(c.url, &v, &e)) << c.what << ": " << e.Text();
        EXPECT_EQ(LinkviewServerText(v), c.server) << c.what;
    }
    // u still holds port 8080 from the first link, so the port check below also shows that a parse
    // clears what the new link does not name.
    ASSERT_TRUE(ParseLinkviewUrl("linkview:?id=%C3%BC%26%3D%23%2B+x", &u, &e));
    // %C3%BC gives the two bytes of one UTF-8 character. The encoded %2B and the raw '+' both come
    // out as '+': a plus is not read as a blank.
    EXPECT_EQ(u.id, "\xC3\xBC&=#++x");
    EXPECT_FALSE(u.port.has_value());  // not named: the control keeps its own
}

TEST(LinkviewUrl, RefusedLinksNameTheParameter) {
    struct Case {
        const char* what;
        std::string url;
        // "URL" stands for a fault in the link's overall form, not in one named parameter.
        const char* parameter;
    };
    // The expected names show how a refusal spells its parameter: '%' in an unknown name is
    // reported as '?', and a repeated "port" as "Port".
    const std::vector<Case> cases = {
        {"another scheme", "http://127.0.0.1/", "URL"},
        {"empty", "", "URL"},
        {"scheme cut short", "linkvie", "URL"},
        {"authority form", "linkview://?Port=80", "URL"},
        {"no '?'", "linkview:Port=80", "URL"},
        {"over 2 KiB", "linkview:?id=" + std::string(2048, 'x'), "URL"},
        {"trailing '&'", "linkview:?Port=80&", "URL"},
        {"empty pair", "linkview:?Port=80&&Quality=1", "URL"},
        {"no name", "linkview:?=80", "URL"},
        {"unknown name", "linkview:?Host=evil", "Host"},
        {"an encoded name is not a name", "linkview:?P%6Frt=80", "P?6Frt"},
        {"twice, in another case", "linkview:?Port=80&port=81", "Port"},
        {"no value", "linkview:?Quality", "Quality"},
        {"port above 65535", "linkview:?Port=65536", "Port"},
        {"negative port", "linkview:?Port=-1", "Port"},
        {"port with a sign", "linkview:?Port=+80", "Port"},
        {"port with a blank", "linkview:?Port=%2080", "Port"},
        {"empty number", "linkview:?Port=", "Port"},
        {"quality above a short", "linkview:?Quality=32768", "Quality"},
        {"time-out in hex", "linkview:?TimeOut=0x10", "TimeOut"},
        {"huge number", "linkview:?TimeOut=99999999999999999999", "TimeOut"},
        {"colour above 32 bits", "linkview:?BkgColor=4294967296", "BkgColor"},
        {"colour with nine hex digits", "linkview:?FrgColor=0x123456789", "FrgColor"},
        {"colour: hex without digits", "linkview:?FrgColor=0x", "FrgColor"},
        {"host with a path", "linkview:?ServerIP=evil.example%2Fx", "ServerIP"},
        {"host and port in one", "linkview:?ServerIP=127.0.0.1%3A80", "ServerIP"},
        {"host with a quote", "linkview:?ServerIP=a%22b", "ServerIP"},
        {"host over 259 characters", "linkview:?ServerIP=" + std::string(260, 'a'), "ServerIP"},
        {"host with a NUL", "linkview:?ServerIP=a%00b", "ServerIP"},
        {"escape cut short", "linkview:?id=ab%4", "id"},
        {"bad escape", "linkview:?id=%G0", "id"},
        {"raw blank", "linkview:?id=a b", "id"},
        {"raw quote", "linkview:?id=a\"b", "id"},
        {"raw '='", "linkview:?id=a=b", "id"},
        {"a fragment", "linkview:?id=a#b", "id"},
        {"control character", "linkview:?id=%0A", "id"},
        {"UTF-8 cut short", "linkview:?id=%C3", "id"},
        {"overlong UTF-8", "linkview:?id=%C0%AF", "id"},
        {"UTF-16 surrogate", "linkview:?id=%ED%A0%80", "id"},
    };
    for (const Case& c : cases) {
        LinkviewUrl u;
        LinkviewUrlError e;
        EXPECT_FALSE(ParseLinkviewUrl(c.url, &u, &e)) << c.what;
        EXPECT_EQ(e.parameter, c.parameter) << c.what << ": " << e.Text();
        EXPECT_FALSE(e.reason.empty()) << c.what;
    }
    LinkviewUrl u;
    LinkviewUrlError e;
    const std::string prefix = "linkview:?id=";
    // The prefix has 13 characters and the id fills the rest, so the link is exactly
    // kMaxLinkviewUrl long: the limit itself is still accepted.
    EXPECT_TRUE(ParseLinkviewUrl(prefix + std::string(kMaxLinkviewUrl - prefix.size(), 'x'), &u, &e)) << e.Text();
}

// Every cut of a good link and every byte of it replaced by a hostile one:
// the parse answers with a link or a named refusal, and a link it accepts
// holds nothing the text did not say.
TEST(LinkviewUrl, DamagedAtEveryByte) {
    // Stops one short of the full length, so the link is cut in every case; n = 0 is the empty
    // text.
    for (size_t n = 0; n < kFull.size(); ++n) {
        LinkviewUrl u;
        LinkviewUrlError e;
        if (ParseLinkviewUrl(kFull.substr(0, n), &u, &e)) {
            if (u.port) {
                // A cut inside the number can leave a valid shorter one: "Port=80" gives 80, and
                // "8080" starts with "80". The search at position 0 asks for just such a leading
                // part.
                EXPECT_EQ(std::string("8080").rfind(std::to_string(*u.port), 0), 0u) << n;
            }
            if (u.serverIP) {
                // An empty host passes too, as a cut right after "ServerIP=" leaves one.
                EXPECT_EQ(std::string("127.0.0.1").rfind(*u.serverIP, 0), 0u) << n;
            }
        } else {
            EXPECT_FALSE(e.parameter.empty()) << n;
        }
    }
    for (size_t i = 0; i < kFull.size(); ++i)
        for (const char bad : {'\0', '&', '=', '#', '%', ' ', '\n', '\xFF'}) {
            // The byte is replaced in a std::string, so a NUL does not shorten the text the parser
            // gets.
            std::string url = kFull;
            url[i] = bad;
            LinkviewUrl u;
            LinkviewUrlError e;
            // Acceptance is no failure here: putting '&' where the link already has '&' leaves it
            // good. Only a refusal has something to check, its parameter name.
            if (!ParseLinkviewUrl(url, &u, &e)) {
                EXPECT_FALSE(e.parameter.empty()) << i;
            }
        }
}

TEST(LinkviewUrl, PropertyBagCarriesWhatTheLinkSets) {
    LinkviewUrl u;
    LinkviewUrlError e;
    ASSERT_TRUE(ParseLinkviewUrl(kFull, &u, &e));
    // The caller owns the reference it gets and releases each bag once, before the pointer is used
    // again.
    com::CPropertyBag* bag = MakeLinkviewPropertyBag(u);
    EXPECT_EQ(bag->Count(), 7u);
    com::Variant v;
    // Lower case on purpose: the bag finds a name whatever its case.
    ASSERT_EQ(bag->Read("serverip", &v), com::S_OK);
    EXPECT_EQ(v, com::Variant::Text("127.0.0.1"));
    ASSERT_EQ(bag->Read("Port", &v), com::S_OK);
    EXPECT_EQ(v, com::Variant::Int(8080));
    ASSERT_EQ(bag->Read("BkgColor", &v), com::S_OK);
    EXPECT_EQ(v, com::Variant::Int(0x808080));
    bag->Release();

    // Port=0 counts as set, so it goes into the bag even though its value is zero.
    ASSERT_TRUE(ParseLinkviewUrl("linkview:?Port=0&FrgColor=4294967295", &u, &e));
    bag = MakeLinkviewPropertyBag(u);
    EXPECT_EQ(bag->Count(), 2u);  // names the link leaves out keep the control's values
    // The control's DoPropExchange treats a failed Read as a missing name and keeps its own value.
    EXPECT_EQ(bag->Read("ServerIP", &v), com::E_INVALIDARG);
    ASSERT_EQ(bag->Read("FrgColor", &v), com::S_OK);
    // The bag carries a colour as a signed integer, so 4294967295 is stored as -1; the cast brings
    // back all 32 bits.
    EXPECT_EQ(uint32_t(v.lVal), 0xFFFFFFFFu);
    bag->Release();
}

}  // namespace
