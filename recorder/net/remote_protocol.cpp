/*
 * Turns one whole packet from a client into a typed request, and answers which access level may
 * run which command. DecodeRequest checks the header, then each command's case pulls its fields in
 * wire order from a bounds-checked reader, returning Ignored when a field it needs is missing.
 * Decoding knows nothing of log-in state: the caller applies LevelMayUse and ClampInterval
 * afterwards.
 */
#include "recorder/net/remote_protocol.h"

#include "platform/bytes/little_endian.h"

#include <algorithm>
#include <cstring>

namespace rproto {

using platform::le::get16;
using platform::le::get32;
using platform::le::put16;
using platform::le::put32;

namespace {

// Reads fields of a body; a field beyond the end marks the reader failed.
class BodyReader {
public:
    explicit BodyReader(std::span<const uint8_t> b) : b_(b) {}
    bool U16(uint16_t& v) {
        // The subtraction cannot wrap, because pos_ stays at or below the body size: a read
        // advances only after this check, and fail() stops at the end.
        if (b_.size() - pos_ < 2) return fail();
        v = get16(b_.data() + pos_);
        pos_ += 2;
        return true;
    }
    bool U32(uint32_t& v) {
        if (b_.size() - pos_ < 4) return fail();
        v = get32(b_.data() + pos_);
        pos_ += 4;
        return true;
    }
    bool Time(platform::SystemTime& t) {
        if (b_.size() - pos_ < kSystemTimeBytes) return fail();
        t = DecodeSystemTime(b_.data() + pos_);
        pos_ += kSystemTimeBytes;
        return true;
    }
    // A text up to its NUL; without a NUL inside the body the field is absent.
    bool Text(std::string& s) {
        // The search covers only the unread bytes, so an empty remainder fails as well. The stored
        // text leaves out the NUL, but pos_ steps past it to the next field.
        const auto* begin = b_.data() + pos_;
        const auto* end = b_.data() + b_.size();
        const auto* nul = std::find(begin, end, uint8_t(0));
        if (nul == end) return fail();
        s.assign(reinterpret_cast<const char*>(begin), size_t(nul - begin));
        pos_ += size_t(nul - begin) + 1;
        return true;
    }
    size_t Left() const { return b_.size() - pos_; }

private:
    // Jumping to the end makes every later read fail too and Left() return 0, so a short body
    // cannot be picked up again halfway.
    bool fail() {
        pos_ = b_.size();
        return false;
    }
    std::span<const uint8_t> b_;
    size_t pos_ = 0;
};

}  // namespace

Request DecodeRequest(std::span<const uint8_t> packet) {
    // Must come first, since DecodeHeader gets a bare pointer and no size.
    if (packet.size() < kHeaderBytes) return Ignored{"shorter than a header"};
    const PacketHeader h = DecodeHeader(packet.data());
    if (h.magic != kMagic) return Ignored{"wrong magic"};
    // The length field counts the header too, so it is compared with the whole packet.
    if (h.length != packet.size()) return Ignored{"length field does not match the packet"};
    BodyReader r(packet.subspan(kHeaderBytes));
    switch (h.command) {
        case CMD_LOGIN: {
            Login l;
            if (!r.Text(l.user) || !r.Text(l.password)) return Ignored{"log-in without both texts"};
            return l;
        }
        case CMD_TRANSFER_VIDEO: {
            TransferVideo v;
            uint16_t n = 0;
            if (!r.U16(n)) return Ignored{"video request without a count"};
            // Checked before the resize, so a large count in a short body allocates nothing. A
            // count of 3 needs 6 bytes left; after this the reads in the loop cannot fail.
            if (size_t(n) * 2 > r.Left()) return Ignored{"video request names more cameras than it holds"};
            v.cameras.resize(n);
            for (auto& c : v.cameras) r.U16(c);
            if (n > 0) {
                if (!r.U16(v.port)) return Ignored{"video request without its port"};
                v.hasPort = true;
            }
            return v;
        }
        case CMD_QUERY_SERVER_NAME: return QueryServerName{};
        case CMD_QUERY_CAMERAS: return QueryCameras{};
        case CMD_QUERY_ALARMS: return QueryAlarms{};
        case CMD_QUERY_SENSORS: return QuerySensors{};
        case CMD_QUERY_RELAYS: return QueryRelays{};
        case CMD_SET_ALARMS: {
            SetAlarms s;
            // Takes whole entries only: a 10-byte body gives two entries and its last 2 bytes are
            // left unread. An empty body gives an empty list, not Ignored.
            while (r.Left() >= 4) {
                SetAlarms::Entry e{};
                r.U16(e.alarm);
                r.U16(e.enable);
                s.entries.push_back(e);
            }
            return s;
        }
        case CMD_SET_RELAYS: {
            SetRelays s;
            while (r.Left() >= 6) {
                SetRelays::Entry e{};
                r.U16(e.relay);
                r.U16(e.on);
                r.U16(e.pulseSeconds);
                s.entries.push_back(e);
            }
            return s;
        }
        case CMD_SET_INTERVAL: {
            SetInterval s;
            if (!r.U16(s.ms)) return Ignored{"interval without its value"};
            return s;
        }
        case CMD_PTZ_CONNECT: {
            PtzConnect c;
            if (!r.U16(c.camera)) return Ignored{"PTZ connect without a camera"};
            return c;
        }
        case CMD_PTZ_DISCONNECT: {
            PtzDisconnect c;
            if (!r.U16(c.camera)) return Ignored{"PTZ disconnect without a camera"};
            return c;
        }
        case CMD_PTZ_GROUP:
        case CMD_PTZ_SPEED: {
            // Keeps the command code, because group and speed share one type and the handler tells
            // them apart by it.
            PtzCommand c{h.command, 0};
            if (!r.U16(c.value)) return Ignored{"PTZ group or speed without its value"};
            return c;
        }
        case CMD_PTZ_PRESET: {
            PtzPreset p;
            if (!r.U16(p.preset) || !r.U16(p.dwell) || !r.U16(p.speed)) return Ignored{"PTZ preset cut short"};
            return p;
        }
        case CMD_PLAYBACK_REQUEST: {
            PlaybackRequest p;
            if (!r.U32(p.cameraMask) || !r.Time(p.begin) || !r.Time(p.end))
                return Ignored{"playback request cut short"};
            if (!PlausibleTime(p.begin) || !PlausibleTime(p.end)) return Ignored{"playback request with an impossible time"};
            return p;
        }
        default:
            // This range check also bounds the handler's table lookups, which index by the
            // distance from CMD_PTZ_AUTOPAN.
            if (h.command >= CMD_PTZ_AUTOPAN && h.command <= CMD_PTZ_STOP) return PtzCommand{h.command, 0};
            return Ignored{"unknown command " + std::to_string(h.command)};
    }
}

bool LevelMayUse(int level, uint16_t command) {
    // A lower level number grants more, and -1 stands for not logged in. Each range is therefore
    // tested from 0 upwards, so that -1 fails it.
    switch (command) {
        case CMD_LOGIN:
        case CMD_QUERY_SERVER_NAME:
        case CMD_SET_INTERVAL: return true;
        case CMD_TRANSFER_VIDEO:
        case CMD_QUERY_CAMERAS:
        case CMD_PLAYBACK_REQUEST: return level >= 0 && level <= 3;
        case CMD_QUERY_ALARMS:
        case CMD_SET_ALARMS:
        case CMD_QUERY_SENSORS:
        case CMD_QUERY_RELAYS:
        case CMD_SET_RELAYS: return level >= 0 && level <= 1;
        default:
            if (command >= CMD_PTZ_CONNECT && command <= CMD_PTZ_PRESET) return level >= 0 && level <= 2;
            return false;
    }
}

int ClampInterval(int ms) { return std::clamp(ms, kMinInterval, kMaxInterval); }

}  // namespace rproto
