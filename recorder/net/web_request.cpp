/*
 * Collects the head of an HTTP request, answers it with a camera picture or a file below the web
 * root, and hands the answer out in pieces. ProcessData cuts incoming bytes into lines until an
 * empty one completes the head; Dispatch then checks the log-in and picks the camera or file flow.
 * Both flows write the response head into out_ and leave the body in memoryBody_ or fd_, from
 * which Refill tops up out_ while SendResponseWith drains it. Reset has to run before the next
 * request, because Dispatch does nothing once status_ is set.
 */
#include "recorder/net/web_request.h"

#include "platform/clock/clock.h"
#include "recorder/core/reg_values.h"
#include "recorder/core/string_resources.h"
#include "recorder/net/login_throttle.h"
#include "recorder/net/status_helpers.h"
#include "recorder/net/tcp_socket.h"
#include "recorder/net/user_accounts.h"
#include "recorder/net/web_base64.h"
#include "recorder/net/web_server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unordered_map>

namespace {

constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Bits 0 to 16: sixteen cameras and the audio right. Higher bits of an account's camera value are
// dropped with this mask.
constexpr uint32_t kAllWebRights = 0x1FFFF;
// A send call moves at most this many output pieces before it lets other
// sockets have their turn.
constexpr int kPiecesPerCall = 64;

// Each text is loaded once and then kept, so a returned reference stays good while further texts
// are added: the map does not move its elements.
const std::string& Text(int id) {
    static std::unordered_map<int, std::string> cache;
    auto it = cache.find(id);
    if (it == cache.end()) it = cache.emplace(id, LoadResourceString(id)).first;
    return it->second;
}

std::vector<std::string> Lines(const std::string& list) {
    std::vector<std::string> out;
    std::stringstream s(list);
    std::string l;
    while (std::getline(s, l, '\n'))
        if (!l.empty()) out.push_back(l);
    return out;
}

bool IEquals(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return tolower(x) == tolower(y); });
}

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = char(tolower(uint8_t(c)));
    return out;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Returns a view into the caller's characters, so the result must not outlive the string behind
// it.
std::string_view TrimLeft(std::string_view s) {
    while (!s.empty() && isspace(uint8_t(s.front()))) s.remove_prefix(1);
    return s;
}

std::string_view TrimRight(std::string_view s) {
    while (!s.empty() && isspace(uint8_t(s.back()))) s.remove_suffix(1);
    return s;
}

// Decimal digits at `at` after leading white space, up to `width`
// characters of the field; -1 when none.
int NumberAt(std::string_view s, size_t at, size_t width) {
    // A date that is cut short ends here for its missing fields, and ParseHttpDate then refuses it
    // because of the -1.
    if (at >= s.size()) return -1;
    std::string_view f = s.substr(at, width);
    // Trimming happens inside the field, so the blank-padded day " 6" reads as 6 and the next
    // field is never touched.
    f = TrimLeft(f);
    int v = 0, digits = 0;
    for (char c : f) {
        if (c < '0' || c > '9') break;
        v = v * 10 + (c - '0');
        ++digits;
    }
    return digits ? v : -1;
}

int MonthAt(std::string_view s, size_t at) {
    if (at + 3 > s.size()) return -1;
    const std::string_view m = s.substr(at, 3);
    for (int i = 0; i < 12; ++i)
        if (IEquals(m, kMonths[i])) return i;
    return -1;
}

bool RealPath(const std::string& path, std::string* out) {
    char buf[PATH_MAX];
    // realpath follows symbolic links and fails for a path that does not exist, so a true result
    // names something that was there at that moment.
    if (!::realpath(path.c_str(), buf)) return false;
    *out = buf;
    return true;
}

// Inside the root by whole components (the root itself counts).
bool Inside(const std::string& path, const std::string& root) {
    if (root.empty()) return false;
    if (path == root) return true;
    // The slash keeps neighbours out: with the root /srv/web, the path /srv/web2/a.jpg would pass
    // a plain prefix test.
    const std::string prefix = root.back() == '/' ? root : root + "/";
    return path.compare(0, prefix.size(), prefix) == 0;
}

std::string BaseName(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Extension(const std::string& name) {
    // Only the part after the last dot counts: "a.tar.gz" gives "gz", and a name without a dot
    // gives "".
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

}  // namespace

// ---- helpers ---------------------------------------------------------------------------

std::string UrlDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A doubled percent sign stands for one, and the scan moves past both, so "%%41" becomes
        // "%41" and is not decoded a second time.
        if (c == '%' && i + 1 < text.size() && text[i + 1] == '%') {
            out += '%';
            ++i;
        } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            out += char(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            // An incomplete or non-hexadecimal escape stays as it was written ("%zz"), and a plus
            // sign is not turned into a blank.
            out += c;
        }
    }
    return out;
}

std::optional<std::time_t> ParseHttpDate(std::string_view s) {
    if (s.size() < 4) return std::nullopt;
    int day, month, year, hour, minute, second;
    // The fourth character tells the three date forms apart. A blank means "Sun Nov  6 08:49:37
    // 1994", where every field has a fixed place.
    if (s[3] == ' ') {
        month = MonthAt(s, 4);
        day = NumberAt(s, 8, 2);
        hour = NumberAt(s, 11, 2);
        minute = NumberAt(s, 14, 2);
        second = NumberAt(s, 17, 2);
        year = NumberAt(s, 20, 4);
    } else if (s[3] == ',') {
        // The form "Sun, 06 Nov 1994 08:49:37 GMT". Neither the weekday nor the zone is looked at;
        // the time is taken as UTC in all forms.
        day = NumberAt(s, 5, 2);
        month = MonthAt(s, 8);
        year = NumberAt(s, 12, 4);
        hour = NumberAt(s, 17, 2);
        minute = NumberAt(s, 20, 2);
        second = NumberAt(s, 23, 2);
    } else {
        // The form "Sunday, 06-Nov-94 08:49:37 GMT". The weekday's length varies, so the places
        // are counted from the comma.
        const size_t p = s.find(", ");
        if (p == std::string_view::npos) return std::nullopt;
        day = NumberAt(s, p + 2, 2);
        month = MonthAt(s, p + 5);
        year = NumberAt(s, p + 9, 2);
        // Two-digit years up to 50 belong to this century: 50 gives 2050, 51 gives 1951 and 94
        // gives 1994.
        if (year >= 0) year += year < 51 ? 2000 : 1900;
        hour = NumberAt(s, p + 12, 2);
        minute = NumberAt(s, p + 15, 2);
        second = NumberAt(s, p + 18, 2);
    }
    if (day < 1 || month < 0 || year <= 0 || hour < 0 || minute < 0 || second < 0) return std::nullopt;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // timegm normalises what it is given, so 30 February comes back as a day in March and fails
    // the comparison below. Sixty or more seconds carry into the minute and fail there.
    const std::time_t t = timegm(&tm);
    // A time that does not survive the conversion is no date.
    if (t == std::time_t(-1) || tm.tm_min != minute || tm.tm_mday != day || tm.tm_hour != hour ||
        tm.tm_mon != month)
        return std::nullopt;
    return t;
}

std::string FormatHttpDate(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    // The date format string, with English names whatever the locale.
    const std::string& format = Text(6043);
    std::string out;
    char b[16];
    for (size_t i = 0; i < format.size(); ++i) {
        // A percent sign at the very end of the format has no letter after it and is copied as it
        // stands.
        if (format[i] != '%' || i + 1 >= format.size()) {
            out += format[i];
            continue;
        }
        switch (format[++i]) {
            case 'a': out += kDays[tm.tm_wday % 7]; break;
            case 'b': out += kMonths[tm.tm_mon % 12]; break;
            case 'd': std::snprintf(b, sizeof b, "%02d", tm.tm_mday), out += b; break;
            case 'Y': std::snprintf(b, sizeof b, "%04d", tm.tm_year + 1900), out += b; break;
            case 'H': std::snprintf(b, sizeof b, "%02d", tm.tm_hour), out += b; break;
            case 'M': std::snprintf(b, sizeof b, "%02d", tm.tm_min), out += b; break;
            case 'S': std::snprintf(b, sizeof b, "%02d", tm.tm_sec), out += b; break;
            // An unknown letter is written without its percent sign, which also makes "%%" come
            // out as "%".
            default: out += format[i]; break;
        }
    }
    return out;
}

std::string MediaTypeOf(std::string_view extension) {
    // The system's table is read once, on the first call. A line such as "text/html html htm" adds
    // two entries, and emplace keeps the first type when an extension is listed again. Without the
    // file the table stays empty and every lookup gives "".
    static const std::unordered_map<std::string, std::string> types = [] {
        std::unordered_map<std::string, std::string> m;
        std::ifstream in("/etc/mime.types");
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#') continue;
            std::istringstream words(line);
            std::string type, ext;
            words >> type;
            while (words >> ext) m.emplace(Lower(ext), type);
        }
        return m;
    }();
    if (extension.empty()) return {};
    const auto it = types.find(Lower(extension));
    return it == types.end() ? std::string() : it->second;
}

// ---- request ---------------------------------------------------------------------------

CWebRequest::CWebRequest() { Reset(); }

CWebRequest::~CWebRequest() { CloseFile(); }

void CWebRequest::Link(CAsyncServer* server, CAsyncConnection* connection) {
    server_ = server;
    connection_ = connection;
}

// Brings everything that belongs to one request back to its start, including an open file and the
// rights of the last log-in, so nothing carries over to the next request. The links to the server
// and the connection stay.
void CWebRequest::Reset() {
    state_ = kRequestLine;
    queryFlag_ = 0;
    method_.clear();
    path_.clear();
    version_.clear();
    query_.clear();
    headers_.clear();
    contentLength_ = 0;
    partial_.clear();
    headBytes_ = 0;
    headTooLong_ = false;
    status_ = 0;
    resolved_.clear();
    CloseFile();
    memoryBody_.clear();
    // clear alone would keep the memory of the last picture; this gives it back.
    memoryBody_.shrink_to_fit();
    memoryMoved_ = 0;
    hasMemoryBody_ = false;
    out_.clear();
    start_ = 0;
    capacity_ = kOutputStep;
    rights_ = 0;
}

// The name must be given in small letters, since TakeLine stores it that way. A missing header and
// an empty one both give "".
std::string CWebRequest::Header(const std::string& lowerName) const {
    const auto it = headers_.find(lowerName);
    return it == headers_.end() ? std::string() : it->second;
}

std::string CWebRequest::PeerText() const { return connection_ ? connection_->Peer() : std::string(); }

// Bytes may arrive cut at any place: an unfinished line waits in partial_ for the next call.
// Whatever follows the empty line is ignored, because the state is then complete.
void CWebRequest::ProcessData(const uint8_t* bytes, size_t count) {
    if (state_ == kComplete) return;
    const char* p = reinterpret_cast<const char*>(bytes);
    size_t i = 0;
    while (i < count && state_ != kComplete) {
        const void* nl = std::memchr(p + i, '\n', count - i);
        const size_t end = nl ? size_t(static_cast<const char*>(nl) - p) : count;
        const size_t take = end - i;
        // The limit covers the whole head with its line ends, and is tested before anything is
        // appended, so partial_ cannot grow past it.
        if (headBytes_ + take + (nl ? 1 : 0) > kMaxHead) {
            // An over-long head is answered 400 without reading further.
            headTooLong_ = true;
            state_ = kComplete;
            return;
        }
        headBytes_ += take + (nl ? 1 : 0);
        partial_.append(p + i, take);
        i = end;
        if (!nl) break;
        ++i;
        std::string line;
        line.reserve(partial_.size());
        for (char c : partial_)
            if (c != '\r') line += c;
        partial_.clear();
        TakeLine(line);
    }
}

void CWebRequest::TakeLine(std::string_view line) {
    if (line.empty()) {
        EndHead();
        return;
    }
    if (state_ == kRequestLine) {
        ParseRequestLine(line);
        // Set even when the request line could not be parsed. The method is then empty, and
        // Dispatch answers "not implemented" after the log-in check.
        state_ = kHeaderLines;
        return;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return;
    // A header that comes twice keeps its last value.
    headers_[Lower(line.substr(0, colon))] = std::string(TrimLeft(line.substr(colon + 1)));
}

void CWebRequest::ParseRequestLine(std::string_view line) {
    const auto blank = line.find(' ');
    if (blank == std::string_view::npos) return;
    method_ = std::string(line.substr(0, blank));
    std::string_view rest = TrimLeft(line.substr(blank + 1));
    const auto second = rest.find(' ');
    std::string raw;
    if (second == std::string_view::npos) {
        raw = std::string(TrimRight(rest));
    } else {
        raw = std::string(rest.substr(0, second));
        version_ = std::string(TrimLeft(rest.substr(second + 1)));
    }
    // The query is cut off before decoding, so an escaped "%3F" stays part of the path.
    // "/a%20b.jpg?x=1" gives the path "/a b.jpg" and the query "x=1"; a bare "?" at the end also
    // sets the flag.
    const auto q = raw.find('?');
    if (q != std::string::npos) {
        query_ = raw.substr(q + 1);
        raw.resize(q);
        queryFlag_ = 1;
    }
    path_ = UrlDecode(raw);
}

void CWebRequest::EndHead() {
    // The declared body is never used: it is not kept, and the answer does
    // not wait for it.
    const std::string length = Header("content-length");
    contentLength_ = 0;
    if (!length.empty()) {
        const std::string_view v = TrimLeft(length);
        int64_t n = 0;
        bool digits = false;
        for (char c : v) {
            if (c < '0' || c > '9') break;
            digits = true;
            // The cap keeps a long row of digits from overflowing; Dispatch only needs to know
            // whether the length is zero or more.
            n = std::min<int64_t>(n * 10 + (c - '0'), INT64_C(1) << 40);
        }
        if (digits && n > 0) contentLength_ = n;
    }
    state_ = kComplete;
}

// ---- response --------------------------------------------------------------------------

void CWebRequest::AppendText(std::string_view text) {
    out_.append(text);
    // Only unsent bytes count. The capacity grows in whole steps until they fit, and Refill later
    // fills the body up to the same limit.
    const size_t used = out_.size() - start_;
    while (capacity_ < used) capacity_ += kOutputStep;
}

// Begins a response head and leaves it open: the caller adds its own headers and then the empty
// line. The ID is also the number of the text resource that holds the status line.
void CWebRequest::StartResponse(int statusId) {
    status_ = statusId;
    AppendText("HTTP/1.0 " + Text(statusId) + "\r\n");
    if (!Text(6042).empty()) AddHeader("Server", Text(6042));
    AddHeader("Date", FormatHttpDate(platform::clock().nowTimeT()));
}

void CWebRequest::AddHeader(const std::string& name, const std::string& value) {
    AppendText(name + ": " + value + "\r\n");
}

// A complete answer without a body; the empty line ends the head.
void CWebRequest::ErrorResponse(int statusId) {
    StartResponse(statusId);
    AppendText("\r\n");
}

void CWebRequest::Redirect(const char* location) {
    StartResponse(kHttpRedirect);
    AddHeader("Location", location);
    AppendText("\r\n");
}

void CWebRequest::Dispatch() {
    // A request is answered once; a second call must not add another head to out_.
    if (status_ != 0) return;
    if (headTooLong_) {
        ErrorResponse(kHttpBadRequest);
        return;
    }
    if (!CheckAuthorization()) return;
    if (contentLength_ == 0 && IEquals(method_, "GET")) {
        int camera = 0;
        if (ParseCameraUrl(&camera))
            CameraFlow(camera);
        else
            FileFlow(true);
    } else if (contentLength_ == 0 && IEquals(method_, "HEAD")) {
        // HEAD is not tried as a camera picture; the path is looked up as a file.
        FileFlow(false);
    } else if (contentLength_ > 0 && IEquals(method_, "POST")) {
        // The flag makes ResolvePath test the extension as it does for a query. A POST ends in an
        // error either way: the path's own error, or "not implemented".
        queryFlag_ = 1;
        const int s = ResolvePath();
        ErrorResponse(s != 0 ? s : kHttpNotImplemented);
    } else {
        ErrorResponse(kHttpNotImplemented);
    }
}

// Decides whether the request may go on and sets rights_ for CameraFlow. On false the 401 answer
// is already in out_, so Dispatch just returns.
bool CWebRequest::CheckAuthorization() {
    const bool security = RegInt("Network\\WebCam", "security", 1) != 0;
    const std::string peer = PeerText();
    std::string value = Header("authorization");
    // With security off, whatever the client sent is replaced by a value that passes the form test
    // below. It decodes to a text without a colon, so the user name stays empty.
    if (!security) value = "Basic Anonymous";
    auto refuse = [&] {
        StartResponse(kHttpUnauthorized);
        AddHeader("WWW-Authenticate", "Basic realm=\"Kxm WebCam\"");
        AppendText("\r\n");
        return false;
    };
    // A request without credentials is refused but not counted as a failure, since browsers ask
    // for the password only after a 401. The length test also keeps substr(6) below from throwing.
    if (value.empty() || value.find("Basic") == std::string::npos || value.size() < 6) return refuse();
    // A locked-out address is refused before any password is looked at.
    if (security && NetworkLoginThrottle().Locked(peer)) return refuse();
    CBase64Decoder decoder;
    const std::string credentials = value.substr(6);
    decoder.DecodeText(credentials.c_str());
    const std::string text = decoder.GetResult();
    std::string user, password;
    // The first colon divides the two, so a password may contain colons and a user ID may not:
    // "a:b:c" is user "a" with password "b:c".
    const auto colon = text.find(':');
    if (colon == std::string::npos) {
        if (security) {
            NetworkLoginThrottle().Failed(peer);
            return refuse();
        }
        password = text;
    } else {
        user = text.substr(0, colon);
        password = text.substr(colon + 1);
    }
    // Foreign characters decode as zero bits, so such input could still yield a usable text; it
    // counts as a failed attempt instead.
    if (security && decoder.HadInvalid()) {
        NetworkLoginThrottle().Failed(peer);
        return refuse();
    }
    uint32_t rights = 0;
    const int level = CheckUserLogin(user.c_str(), password.c_str(), &rights);
    if (security) {
        // Negative covers both no matching account and an account barred by a negative level.
        if (level < 0) {
            NetworkLoginThrottle().Failed(peer);
            return refuse();
        }
        NetworkLoginThrottle().Succeeded(peer);
        rights_ = rights & kAllWebRights;
        if (server_) server_->SetPeerRights(peer, rights_);
    } else {
        // Here the level from CheckUserLogin has no influence on the rights; it only appears in
        // the log line.
        rights_ = kAllWebRights;
    }
    // Browsers send the credentials with every request, so a line is logged only when the user
    // differs from the one noted last.
    if (user != GetWebUserName()) {
        SetWebUserName(user);
        char line[128];
        std::snprintf(line, sizeof line, "User %.64s (%d) access verified OK.", user.c_str(), level);
        if (connection_) connection_->LogText(line, false);
    }
    return true;
}

bool CWebRequest::ParseCameraUrl(int* camera) const {
    const std::string& p = path_;
    // The shortest form is "/cam.jpg" with 8 characters; it has no digits and means camera 0.
    if (p.size() < 8) return false;
    const auto dot = p.rfind('.');
    if (dot == std::string::npos) return false;
    const std::string_view stem(p.data(), dot);
    if (stem.size() < 4 || !IEquals(stem.substr(1, 3), "cam")) return false;
    // The number as a decimal conversion reads it: white space, a sign,
    // digits (none: 0).
    std::string_view digits = TrimLeft(stem.substr(4));
    bool negative = false;
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    int n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') break;
        // The cap stops overflow on long numbers and still lies above the limit of 18 tested
        // below.
        n = std::min(n * 10 + (c - '0'), 1000);
    }
    // A false result is no error: Dispatch then treats "/cam-3.jpg" or "/cam99.jpg" as an ordinary
    // file name.
    if (negative && n != 0) return false;
    if (n > 18) return false;
    const std::string_view ext = std::string_view(p).substr(dot);
    // Only the first four characters are compared, so a longer extension that begins with ".jpg"
    // passes too.
    if (ext.size() < 4 || !IEquals(ext.substr(0, 4), ".jpg")) return false;
    if (camera) *camera = n;
    return true;
}

void CWebRequest::CameraFlow(int camera) {
    // ParseCameraUrl lets through 0 to 18 only, so the shift stays within 32 bits.
    const uint32_t mask = 1u << camera;
    uint32_t offered = 0;
    // For a camera number beyond the installed ones nothing is asked, and offered stays 0, which
    // leads to the "disabled" picture.
    if (camera < GetCameraCount()) GetNetworkCameraMask(mask, &offered);
    const uint32_t rights = rights_ & mask;
    if (!(offered & mask)) {
        Redirect("/disabled.jpg");
    } else if (!rights) {
        // Availability is tested first, so a user without the right learns that a camera is
        // prohibited only while it is offered. The pictures redirected to are plain files and come
        // back through FileFlow.
        Redirect("/prohibited.jpg");
    } else {
        SendCameraImage(camera);
    }
}

void CWebRequest::SendCameraImage(int camera) {
    if (hasMemoryBody_) return;
    if (camera < 0 || camera >= 16) return;
    CRingReader& reader = WebFrameReaders()[size_t(camera)];
    const bool noSignal = server_ ? server_->NoSignal(camera) : false;
    const uint32_t size = reader.frame.header.sizeImage;
    // The size comes from the frame's own header, so it is checked against the reader's buffer
    // before the copy.
    if (!reader.Valid() || noSignal || !reader.frame.data || size == 0 || size > CRingReader::kBufferBytes) {
        Redirect("/videoloss.jpg");
        return;
    }
    // One copy, so the reader can move on while the frame is sent.
    memoryBody_.assign(reader.frame.data, reader.frame.data + size);
    memoryMoved_ = 0;
    hasMemoryBody_ = true;
    StartResponse(kHttpOk);
    AddHeader("Content-type", "image/jpeg");
    AddHeader("Content-Length", std::to_string(size));
    // Frame times are local time, while HTTP dates are in UTC.
    AddHeader("Last-Modified", FormatHttpDate(platform::Clock::fromLocal(reader.frame.time)));
    AppendText("\r\n");
    // Fills the rest of the buffer with the start of the picture, so the first send can carry head
    // and body together.
    Refill();
}

void CWebRequest::FileFlow(bool withBody) {
    const int s = ResolvePath();
    if (s != 0) {
        ErrorResponse(s);
        return;
    }
    // ResolvePath ran first, so a bad path gets its own error. A request with a query that
    // resolves ends here, as none is carried out.
    if (queryFlag_ != 0) {
        ErrorResponse(kHttpNotImplemented);
        return;
    }
    OpenFile(withBody);
}

// Returns 0 with resolved_ set, or the status to answer with. It may also change queryFlag_ from 1
// to 2 or 4, depending on the list the extension is found in.
int CWebRequest::ResolvePath() {
    // Checked on the decoded path before the file system sees it.
    if (path_.find('\0') != std::string::npos || path_.find('\\') != std::string::npos || path_.size() > kMaxPath)
        return kHttpBadRequest;
    size_t at = 0;
    while (at <= path_.size()) {
        const size_t slash = std::min(path_.find('/', at), path_.size());
        // Refuses any component that begins with a dot, which covers ".." as well as hidden names.
        // Empty components, as in "/a//b", are passed over.
        if (slash > at && path_[at] == '.') return kHttpForbidden;
        at = slash + 1;
    }
    const std::string root = server_ ? server_->RealWebRoot() : std::string();
    if (root.empty()) return kHttpNotFound;
    std::string real;
    // The test is made on the path after links are resolved, so a link leading out of the root is
    // refused. A missing file gets the same answer.
    if (!RealPath(root + "/" + path_, &real) || !Inside(real, root)) return kHttpBadRequest;
    struct stat st{};
    if (::stat(real.c_str(), &st) != 0) return kHttpBadRequest;
    if (S_ISDIR(st.st_mode)) {
        // For a directory the names of the first list are tried in order, then those of the
        // second, and the first regular file inside the root is taken. No listing is ever
        // produced.
        std::vector<std::string> names = Lines(Text(6037));
        for (const auto& n : Lines(Text(6038))) names.push_back(n);
        for (const auto& name : names) {
            std::string candidate;
            struct stat cs{};
            if (RealPath(real + "/" + name, &candidate) && Inside(candidate, root) &&
                ::stat(candidate.c_str(), &cs) == 0 && S_ISREG(cs.st_mode)) {
                resolved_ = candidate;
                return 0;
            }
        }
        return kHttpNotFound;
    }
    if (queryFlag_ != 0) {
        const std::string ext = Lower(Extension(BaseName(real)));
        bool known = false;
        // The extension is in small letters and compared exactly, so list entries in capitals
        // would not match.
        for (const auto& e : Lines(Text(6040)))
            if (ext == e) queryFlag_ = 2, known = true;
        for (const auto& e : Lines(Text(6041)))
            if (ext == e) queryFlag_ = 4, known = true;
        if (!known) return kHttpBadRequest;
    }
    resolved_ = real;
    return 0;
}

void CWebRequest::OpenFile(bool withBody) {
    const std::string name = BaseName(resolved_);
    // ResolvePath looked at the requested names; a link can still resolve to a file whose real
    // name begins with a dot.
    if (name.empty() || name[0] == '.') {
        ErrorResponse(kHttpForbidden);
        return;
    }
    // The path has no links left after realpath. If its last part has become one since, O_NOFOLLOW
    // makes open fail with ELOOP.
    const int fd = ::open(resolved_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        ErrorResponse(errno == ELOOP ? kHttpForbidden : kHttpUnavailable);
        return;
    }
    struct stat st{};
    // Asks the open descriptor, not the path, so type, size and time belong to the very file that
    // will be sent.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        ErrorResponse(kHttpForbidden);
        return;
    }
    fd_ = fd;
    ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
    const std::time_t modified = st.st_mtim.tv_sec;
    const std::string since = Header("if-modified-since");
    if (!since.empty()) {
        // Whole seconds: the Last-Modified a client echoes carries no more.
        const auto t = ParseHttpDate(since);
        // Not newer than the client's copy: only a head is sent. A date that cannot be parsed is
        // ignored and the file is sent in full.
        if (t && modified <= *t) {
            // The file must be closed first, or Refill would send its content after the 304 head.
            CloseFile();
            ErrorResponse(kHttpNotModified);
            return;
        }
    }
    StartResponse(kHttpOk);
    const std::string type = MediaTypeOf(Extension(name));
    if (!type.empty()) AddHeader("Content-type", type);
    AddHeader("Content-Length", std::to_string(int64_t(st.st_size)));
    AddHeader("Last-Modified", FormatHttpDate(modified));
    AppendText("\r\n");
    if (withBody)
        Refill();
    else
        CloseFile();
}

// May be called repeatedly. The -1 also tells SendResponseWith that no file content is left.
void CWebRequest::CloseFile() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// Moves unsent bytes to the front and fills up to capacity_ from the picture or the file. When a
// source is used up it is released here, which is how the end of the body becomes known.
void CWebRequest::Refill() {
    if (start_ > 0) {
        out_.erase(0, start_);
        start_ = 0;
    }
    if (out_.size() >= capacity_) return;
    const size_t room = capacity_ - out_.size();
    if (hasMemoryBody_) {
        const size_t n = std::min(room, memoryBody_.size() - memoryMoved_);
        out_.append(reinterpret_cast<const char*>(memoryBody_.data() + memoryMoved_), n);
        memoryMoved_ += n;
        if (memoryMoved_ >= memoryBody_.size()) {
            memoryBody_.clear();
            memoryBody_.shrink_to_fit();
            hasMemoryBody_ = false;
        }
    } else if (fd_ >= 0) {
        const size_t old = out_.size();
        out_.resize(old + room);
        ssize_t k;
        do {
            // A short read is fine: the buffer is cut to what arrived, and the next Refill reads
            // on from there.
            k = ::read(fd_, out_.data() + old, room);
        } while (k < 0 && errno == EINTR);
        out_.resize(old + size_t(std::max<ssize_t>(k, 0)));
        if (k <= 0) CloseFile();
    }
}

int CWebRequest::SendResponse(CTcpSocket& socket, size_t* sent, bool* finished) {
    return SendResponseWith(
        [&socket](const void* d, size_t n, size_t* k) { return socket.Send(d, n, k); }, sent, finished);
}

// Sends until the response is finished, the sender reports an error or takes nothing, or the piece
// limit is reached. start_ keeps the place, so the next call goes on with the first unsent byte.
int CWebRequest::SendResponseWith(const WebSender& send, size_t* sent, bool* finished) {
    size_t total = 0;
    bool done = false;
    int result = 0;
    for (int piece = 0; piece < kPiecesPerCall; ++piece) {
        if (start_ >= out_.size()) {
            out_.clear();
            start_ = 0;
            Refill();
            if (out_.empty()) {
                // The end is noticed only when a refill brings nothing. If the last byte leaves
                // with the last allowed piece, the next call reports it. Without a status there is
                // no answer yet, so empty does not mean finished.
                done = status_ != 0 && !hasMemoryBody_ && fd_ < 0;
                break;
            }
        }
        size_t k = 0;
        result = send(out_.data() + start_, out_.size() - start_, &k);
        if (result != 0) break;
        total += k;
        start_ += k;
        // Nothing taken without an error means the socket is full for now; the caller has to try
        // again later.
        if (k == 0) break;
    }
    if (sent) *sent = total;
    if (finished) *finished = done;
    return result;
}
