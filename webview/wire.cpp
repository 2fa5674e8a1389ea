/*
 * Builds the requests sent to the recorder and decodes what comes back, working on bytes and
 * caller-owned state only. Text commands and picture fetches share one request builder; reply
 * lines update the camera tables and frame state, and the result tells the caller whether to draw
 * or download. A camera-state reply has to be applied before frame-state replies are accepted,
 * because it sets the camera count they are checked against. Picture responses have their head
 * parsed separately, and that parser can be called again as more bytes arrive.
 */
#include "webview/wire.h"

#include <charconv>
#include <algorithm>
#include <cctype>

namespace linkview {

namespace {

// The decimal number (optional sign) right at the start of `s`, within
// [lo, hi]; false for no digits or a value outside.
bool NumberAt(std::string_view s, long long lo, long long hi, long long* out) {
    // Text after the digits is ignored, so "320,240>" gives 320. On failure *out keeps its old
    // value, which lets callers preload a default.
    size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    unsigned long long v = 0;
    const auto r = std::from_chars(s.data() + i, s.data() + s.size(), v, 10);
    if (r.ec != std::errc() || r.ptr == s.data() + i) return false;
    // Far above any limit the callers pass, and small enough that the cast and negation below
    // can't overflow.
    if (v > (1ull << 40)) return false;
    const long long n = negative ? -(long long)v : (long long)v;
    if (n < lo || n > hi) return false;
    *out = n;
    return true;
}

// Position just after the n-th (1-based) occurrence of c, or npos.
size_t AfterNth(std::string_view s, char c, int n) {
    // For "<3><5>", n = 2 gives 4, the index of the '5'. The result may equal s.size(), which is
    // still valid for substr.
    size_t pos = 0;
    for (int k = 0; k < n; ++k) {
        const size_t at = s.find(c, pos);
        if (at == std::string_view::npos) return at;
        pos = at + 1;
    }
    return pos;
}

bool ValidSize(long long w, long long h) {
    // 1 by 1 is the reply's mark for "no picture", so it bypasses the side limits.
    if (w == 1 && h == 1) return true;
    return w >= kMinPictureSide && w <= kMaxPictureSide && h >= kMinPictureSide && h <= kMaxPictureSide;
}

}  // namespace

std::string BuildRequest(std::string_view verb, std::string_view object, std::string_view host, uint16_t port) {
    std::string r;
    r.reserve(160);
    r.append(verb).append(" ");
    if (object.empty()) r.append("/");
    else {
        // An object starting with '#' is a command argument, not a path, and goes out without a
        // slash: "$$B" and "#3\r\n" give the first line "$$B #3".
        if (object.front() != '/' && object.front() != '#') r.append("/");
        r.append(object);
    }
    r.append(" HTTP/1.1\r\nUser-Agent: Push\r\nHost: ").append(host);
    if (port != 80) r.append(":").append(std::to_string(port));
    r.append("\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n");
    return r;
}

std::string CameraStateVerb() { return "$$C\r\n"; }
std::string CameraNameVerb() { return "$$B"; }
std::string CameraNameObject(int camera) { return "#" + std::to_string(camera) + "\r\n"; }
std::string FrameStateVerb(int camera) { return "$$0#-" + std::to_string(camera) + "\r\n"; }

std::string PictureObject(int camera, int quality) {
    std::string s = "cam" + std::to_string(camera) + ".jpg";
    if (quality > 0) s += "?" + std::to_string(quality);
    return s;
}

ParsedReply ParseCommandResponse(std::string_view s, CameraTables& t, FrameState& f) {
    ParsedReply out;
    if (s.size() < 3 || s[0] != '$' || s[1] != '$') return out;
    const char letter = s[2];
    switch (letter) {
        case 'C': {
            long long count = 0, offered = 0, rights = 0;
            const size_t a = AfterNth(s, '<', 1), b = AfterNth(s, '<', 2), c = AfterNth(s, '<', 3);
            if (a == s.npos || b == s.npos || c == s.npos) return out;
            if (!NumberAt(s.substr(a), INT32_MIN, INT32_MAX, &count) ||
                !NumberAt(s.substr(b), 0, UINT32_MAX, &offered) || !NumberAt(s.substr(c), 0, UINT32_MAX, &rights))
                return out;
            // The tables hold 16 cameras.
            t.count = int(std::clamp<long long>(count, 0, kMaxCameras));
            // Runs over the whole table, not just t.count, so entries left from a larger earlier
            // count are cleared. With count 2 and offered 5 (binary 101), only camera 0 is
            // present; bit 2 lies beyond the count.
            for (int i = 0; i < kMaxCameras; ++i) {
                t.present[size_t(i)] = i < t.count && (offered >> i & 1);
                t.permitted[size_t(i)] = i < t.count && (rights >> i & 1);
            }
            break;
        }
        case 'B': {
            const size_t hash = s.find('#');
            if (hash == s.npos) return out;
            const size_t dash = s.find('-', hash + 1);
            if (dash == s.npos) return out;
            long long index = 0;
            if (!NumberAt(s.substr(hash + 1, dash - hash - 1), INT32_MIN, INT32_MAX, &index)) return out;
            // An index outside the table stores nothing, yet the line still counts as a valid 'B'
            // reply.
            if (index >= 0 && index < kMaxCameras) t.name[size_t(index)] = std::string(s.substr(dash + 1));
            break;
        }
        case '1': {
            const size_t a = AfterNth(s, '<', 1);
            long long camera = 0;
            if (a == s.npos || !NumberAt(s.substr(a), INT32_MIN, INT32_MAX, &camera)) return out;
            // The count starts at 0, so every frame-state reply is refused until a 'C' reply has
            // set it. This check also keeps the table indexes below in range.
            if (camera < 0 || camera >= t.count) return out;
            // Checked in full before anything is kept.
            std::string timeText;
            const size_t b = AfterNth(s, '<', 2);
            if (b != s.npos) {
                const size_t close = s.find('>', b);
                // The text keeps its angle brackets: b - 1 steps back to the '<', and the length
                // takes in the '>'. It is then cut to kTimeTextMax.
                if (close != s.npos) timeText = std::string(s.substr(b - 1, close - b + 2)).substr(0, kTimeTextMax);
            }
            // Fields absent from the reply keep the values of the previous one, whichever camera
            // that was for.
            long long w = f.width, h = f.height, fourcc = f.fourcc, group = f.groupIndex;
            const size_t c = AfterNth(s, '<', 3);
            if (c != s.npos) {
                const size_t comma = s.find(',', c);
                if (comma != s.npos) {
                    if (!NumberAt(s.substr(c), INT32_MIN, INT32_MAX, &w) ||
                        !NumberAt(s.substr(comma + 1), INT32_MIN, INT32_MAX, &h))
                        return out;
                }
            }
            if (!ValidSize(w, h)) return out;
            const bool noPicture = w == 1 && h == 1;
            if (!noPicture) {
                const size_t d = AfterNth(s, '<', 4);
                if (d != s.npos) {
                    const size_t comma = s.find(',', d);
                    if (comma != s.npos) {
                        // The code may arrive as a signed or an unsigned 32-bit number; the cast
                        // to uint32_t below maps both to the same bits, so -1 becomes 0xFFFFFFFF.
                        if (!NumberAt(s.substr(d), INT32_MIN, UINT32_MAX, &fourcc) ||
                            !NumberAt(s.substr(comma + 1), 0, INT32_MAX, &group))
                            return out;
                    }
                }
            }
            // Every refusal lies above this point, so a refused line leaves both structures
            // untouched.
            f.camera = int(camera);
            t.timeText[size_t(camera)] = timeText;
            f.width = int(w);
            f.height = int(h);
            f.noPicture = noPicture;
            out.letter = '1';
            if (noPicture) {
                out.action = ReplyAction::DrawNoPicture;
                return out;
            }
            f.fourcc = uint32_t(fourcc);
            f.groupIndex = int(group);
            // Only the two codes the control decodes are fetched.
            if (f.fourcc != kFourCcMjpg && f.fourcc != kFourCcMp42) return out;
            // The time is recorded as soon as the download is requested, so a repeated reply with
            // the same time yields no action.
            if (t.timeText[size_t(camera)] != t.fetchedTime[size_t(camera)]) {
                t.fetchedTime[size_t(camera)] = t.timeText[size_t(camera)];
                out.action = ReplyAction::Download;
            }
            return out;
        }
        default: break;
    }
    out.letter = letter;
    return out;
}

bool ParseResponseHead(std::string_view bytes, ResponseHead* head, bool* malformed) {
    *malformed = false;
    const size_t end = bytes.find("\r\n\r\n");
    if (end == bytes.npos) {
        // False without malformed means "read more and call again"; this limit stops an endless
        // head from being collected.
        if (bytes.size() > kResponseHeadMax) *malformed = true;
        return false;
    }
    if (end + 4 > kResponseHeadMax) {
        *malformed = true;
        return false;
    }
    // Keeps the last header's CR LF but not the empty line, so each search for a line end in the
    // loop finds one.
    const std::string_view h = bytes.substr(0, end + 2);
    // "HTTP/1.x NNN ..."
    if (h.size() < 12 || h.substr(0, 5) != "HTTP/" || h.find(' ') == h.npos) {
        *malformed = true;
        return false;
    }
    long long status = 0;
    if (!NumberAt(h.substr(h.find(' ') + 1), 100, 999, &status)) {
        *malformed = true;
        return false;
    }
    ResponseHead r;
    r.status = int(status);
    r.headBytes = end + 4;
    size_t pos = h.find("\r\n") + 2;
    while (pos < h.size()) {
        const size_t eol = h.find("\r\n", pos);
        const std::string_view line = h.substr(pos, eol - pos);
        pos = eol + 2;
        const size_t colon = line.find(':');
        if (colon == line.npos) continue;
        std::string name(line.substr(0, colon));
        // std::tolower is undefined for negative values, which a plain char above 127 can have,
        // hence the unsigned cast.
        for (char& ch : name) ch = char(std::tolower(static_cast<unsigned char>(ch)));
        if (name != "content-length") continue;
        long long n = 0;
        std::string_view v = line.substr(colon + 1);
        while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
        while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
        // Digits only: no sign, no blank inside, at most 12 of them.
        if (v.empty() || v.size() > 12 || v.find_first_not_of("0123456789") != v.npos) {
            *malformed = true;
            return false;
        }
        // At most 12 digits always fit in a long long, so the conversion can't fail here.
        std::from_chars(v.data(), v.data() + v.size(), n);
        // Repeated lengths are accepted if they agree; conflicting ones would leave the end of the
        // body ambiguous.
        if (r.contentLength >= 0 && r.contentLength != n) {
            *malformed = true;
            return false;
        }
        r.contentLength = n;
    }
    *head = r;
    return true;
}

}  // namespace linkview
