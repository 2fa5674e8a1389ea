/*
 * Answers the "$$" text commands of the viewing control, one line at a time. Parse collects bytes
 * up to CR LF, stores the command letter and its arguments, and notes whether a reply is owed.
 * SendReplyWith builds that reply once, through BuildReply, and sends it over as many calls as the
 * socket needs. When it reports finished, the owner must call Reset, because Parse ignores input
 * while a complete line is held. Picture data is not sent here, only figures such as a frame's
 * time and size.
 */
#include "recorder/net/web_text_channel.h"

#include "recorder/core/reg_values.h"
#include "recorder/net/status_helpers.h"
#include "recorder/net/tcp_socket.h"
#include "recorder/net/web_server.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

constexpr uint32_t kAllWebRights = 0x1FFFF;
constexpr size_t kTextMax = 260;

// The casts matter: isspace is undefined for negative char values, which bytes above 127 can be.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && isspace(uint8_t(s.front()))) s.remove_prefix(1);
    while (!s.empty() && isspace(uint8_t(s.back()))) s.remove_suffix(1);
    return s;
}

// The camera number of a "$$0" field ("-" and decimal digits); -1 when the
// field is not one or its number is out of any camera's range.
int FieldCamera(std::string_view field) {
    field = Trim(field);
    if (field.empty() || field[0] != '-') return -1;
    const std::string_view digits = Trim(field.substr(1));
    // Nine digits at most keep the sum inside int: the largest is 999999999.
    if (digits.empty() || digits.size() > 9) return -1;
    int n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

// A decimal number as a C conversion reads it (white space, sign, digits;
// none: 0); values past int's range give -1.
int DecimalOf(std::string_view s) {
    while (!s.empty() && isspace(uint8_t(s.front()))) s.remove_prefix(1);
    bool negative = false;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    int64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') break;
        n = n * 10 + (c - '0');
        // Checked after each digit, so the 64-bit sum cannot overflow however many digits follow.
        if (n > INT_MAX) return -1;
    }
    return int(negative ? -n : n);
}

// Text from the peer as one printable line of at most kTextMax characters.
std::string Printable(std::string_view s) {
    std::string out;
    // Control bytes become '?', so peer text cannot break up the traffic line; bytes above 127
    // pass unchanged.
    for (char c : s.substr(0, kTextMax)) out += (uint8_t(c) < 32 || uint8_t(c) == 127) ? '?' : c;
    return out;
}

std::string AfterHash(std::string_view rest) {
    const auto hash = rest.find('#');
    return hash == std::string_view::npos ? std::string() : std::string(rest.substr(hash + 1));
}

}  // namespace

bool IsLiveTextCommand(const uint8_t* bytes, size_t count) {
    return bytes && count >= 2 && bytes[0] == '$' && bytes[1] == '$';
}

void CLiveTextChannel::Link(CAsyncServer* server, CAsyncConnection* connection) {
    server_ = server;
    connection_ = connection;
}

// replied_ starts true, meaning nothing is owed; Parse clears it only for a command that gets an
// answer. letter_ and requestedCamera_ keep old values, which are not read until Parse has set
// them again.
void CLiveTextChannel::Reset() {
    received_ = 0;
    line_.fill(0);
    reply_.clear();
    replySent_ = 0;
    pending_ = false;
    requested_.fill(0);
    lineComplete_ = false;
    replied_ = true;
}

void CLiveTextChannel::Log(const std::string& text, bool sent) {
    if (connection_) connection_->LogText(text, sent);
}

void CLiveTextChannel::Parse(const uint8_t* bytes, size_t count) {
    // A line waiting for its reply takes nothing more: what comes before
    // the reply is gone with the reset that follows it.
    if (lineComplete_) return;
    // Bytes past the fixed line buffer are dropped; take is 0 once it is full.
    const size_t take = std::min(count, kLineBytes - received_);
    if (take) std::memcpy(line_.data() + received_, bytes, take);
    received_ += take;
    // The buffer is read as text, up to its first zero byte.
    const size_t textLength = strnlen(line_.data(), received_);
    const std::string_view text(line_.data(), textLength);
    const auto end = text.find("\r\n");
    if (end == std::string_view::npos) return;
    lineComplete_ = true;
    const std::string_view line = text.substr(0, end);
    // Such a line counts as complete with no reply owed, so the next SendReply finishes it without
    // sending anything.
    if (line.size() <= 2 || line[0] != '$' || line[1] != '$') return;
    letter_ = line[2];
    const std::string_view rest = line.substr(2);
    const int cameras = GetCameraCount();
    switch (letter_) {
        case '0': {
            // rest still begins with the letter, so "$$0#-0#-3" splits into "0", "-0" and "-3":
            // the first has no minus sign and is skipped, the others mark cameras 0 and 3. With no
            // valid field replied_ stays true and nothing is sent.
            size_t at = 0;
            while (at <= rest.size()) {
                const size_t hash = std::min(rest.find('#', at), rest.size());
                const int n = FieldCamera(rest.substr(at, hash - at));
                if (n >= 0 && n < cameras && n < 16) {
                    requested_[size_t(n)] = 1;
                    Log("Request for Camera " + std::to_string(n + 1), false);
                    replied_ = false;
                }
                at = hash + 1;
            }
            break;
        }
        case 'A':
            Log("Connected", false);
            replied_ = false;
            break;
        case 'B': {
            const auto hash = rest.find('#');
            // "$$B#3" asks for camera 3, and a line without '#' for camera 0. The range is checked
            // when the reply is built.
            requestedCamera_ = hash == std::string_view::npos ? 0 : DecimalOf(rest.substr(hash + 1));
            replied_ = false;
            break;
        }
        case 'C':
            Log("Query cameras state.", false);
            replied_ = false;
            break;
        case 'V':
            Log("WebCam Version: " + Printable(AfterHash(rest)), false);
            replied_ = false;
            break;
        default: break;
    }
}

// Joins one entry per requested camera, without separators, and clears each mark as it goes. "$$3"
// results when no marked camera lies below the server's count, which is set apart from the
// GetCameraCount value Parse checks against.
std::string CLiveTextChannel::CameraEntries() {
    std::string reply;
    const int count = std::clamp(server_ ? server_->CameraCount() : GetCameraCount(), 0, 16);
    for (int t = 0; t < count; ++t) {
        if (!requested_[size_t(t)]) continue;
        CRingReader& reader = WebFrameReaders()[size_t(t)];
        // Has to come before the header and time are read, since it can move the shared reader to
        // another frame.
        if (server_) server_->KeepNetworkEncoding(t, reader);
        const BitmapInfoHeader& h = reader.frame.header;
        // Bitmap headers use a negative height for top-down rows, hence the test for exactly 0
        // below and std::abs in the output.
        int width = h.width, height = h.height;
        // No signal, or no frame ever: the control shows its no-picture image.
        if ((server_ && server_->NoSignal(t)) || width <= 0 || height == 0) width = height = 1;
        const platform::SystemTime& time = reader.frame.time;
        char entry[128];
        std::snprintf(entry, sizeof entry, "%s%c <%d><%d:%02d:%02d:%03d><%d,%d><%d,%d>", "$$", '1', t,
                      int(time.hour), int(time.minute), int(time.second), int(time.milliseconds), width,
                      std::abs(height), int32_t(h.compression), int(reader.framesSinceKey));
        reply += entry;
        requested_[size_t(t)] = 0;
        Log("Send camera " + std::to_string(t + 1), true);
    }
    return reply.empty() ? std::string("$$3") : reply;
}

std::string CLiveTextChannel::BuildReply() {
    char text[kTextMax + 1] = {};
    switch (letter_) {
        case '0': return CameraEntries();
        case 'A':
            GetComputerNameText(text, sizeof text);
            return std::string("$$A#") + text;
        case 'B': {
            std::string name;
            if (requestedCamera_ >= 0 && requestedCamera_ < GetCameraCount() &&
                GetCameraName(requestedCamera_, &name) == 0)
                return "$$B#" + std::to_string(requestedCamera_) + "-" + name.substr(0, kTextMax);
            return "$$2";
        }
        case 'C': {
            uint32_t offered = 0;
            GetNetworkCameraMask(0xFFFFFFFFu, &offered);
            const bool security = RegInt("Network\\WebCam", "security", 1) != 0;
            // Rights are those last stored for this peer's address, or 0 without an entry; with
            // security off all 17 bits are set. Four cameras, all offered, then give "$$C
            // <4><15><131071>".
            uint32_t rights = 0;
            if (server_ && connection_)
                rights = server_->PeerRights(connection_->Peer()).value_or(0) & kAllWebRights;
            if (!security) rights |= kAllWebRights;
            char line[96];
            std::snprintf(line, sizeof line, "%s%c <%d><%d><%d>", "$$", 'C', GetCameraCount(), int32_t(offered),
                          int32_t(rights));
            return line;
        }
        case 'V': {
            char version[64] = {};
            GetProductVersionText(version);
            return std::string("$$V#") + version;
        }
        default: return {};
    }
}

int CLiveTextChannel::SendReply(CTcpSocket& socket, size_t* sent, bool* finished) {
    return SendReplyWith([&socket](const void* d, size_t n, size_t* k) { return socket.Send(d, n, k); }, sent,
                         finished);
}

int CLiveTextChannel::SendReplyWith(const WebSender& send, size_t* sent, bool* finished) {
    if (sent) *sent = 0;
    if (finished) *finished = false;
    if (!pending_) {
        if (replied_) {
            if (finished) *finished = true;
            return 0;
        }
        // Built once per line: a second build would find the camera marks already cleared and
        // answer "$$3". A partly sent reply therefore stays in reply_ and resumes at replySent_.
        reply_ = BuildReply() + "\r\n";
        if (reply_.size() > kReplyBytes) reply_.resize(kReplyBytes);
        replySent_ = 0;
        replied_ = true;
        pending_ = true;
    }
    size_t total = 0;
    int result = 0;
    while (replySent_ < reply_.size()) {
        size_t k = 0;
        result = send(reply_.data() + replySent_, reply_.size() - replySent_, &k);
        // A send that takes nothing ends the loop even without an error code; otherwise it could
        // spin here.
        if (result != 0 || k == 0) break;
        replySent_ += k;
        total += k;
    }
    if (sent) *sent = total;
    if (replySent_ >= reply_.size()) {
        pending_ = false;
        reply_.clear();
        replySent_ = 0;
        if (finished) *finished = true;
    }
    return result;
}
