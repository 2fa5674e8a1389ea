#include "recorder/net/remote_protocol.h"

#include "platform/bytes/little_endian.h"

#include <algorithm>
#include <cstring>

namespace rproto {

using platform::le::get16;
using platform::le::get32;
using platform::le::put16;
using platform::le::put32;

void EncodeHeader(uint8_t* out, const PacketHeader& h) {
    put32(out, h.magic);
    put16(out + 4, h.length);
    put16(out + 6, h.command);
}

PacketHeader DecodeHeader(const uint8_t* in) { return {get32(in), get16(in + 4), get16(in + 6)}; }

void EncodeSystemTime(uint8_t* out, const platform::SystemTime& t) {
    const uint16_t f[8] = {t.year, t.month, t.dayOfWeek, t.day, t.hour, t.minute, t.second, t.milliseconds};
    for (int i = 0; i < 8; ++i) put16(out + 2 * i, f[i]);
}

platform::SystemTime DecodeSystemTime(const uint8_t* in) {
    platform::SystemTime t;
    t.year = get16(in);
    t.month = get16(in + 2);
    t.dayOfWeek = get16(in + 4);
    t.day = get16(in + 6);
    t.hour = get16(in + 8);
    t.minute = get16(in + 10);
    t.second = get16(in + 12);
    t.milliseconds = get16(in + 14);
    return t;
}

void EncodeVideoHeader(uint8_t* out, const VideoDatagramHeader& h) {
    put16(out, kVideoMarker);
    put16(out + 2, h.camera);
    put16(out + 4, h.width);
    put16(out + 6, h.height);
    put16(out + 8, h.dataLength);
    put32(out + 10, 0xFFFFFFFF);
    put16(out + 14, 0xFFFF);
    put32(out + 16, h.compression);
    put32(out + 20, h.keyFrame);
    put32(out + 24, 0xFFFFFFFF);
    put32(out + 28, 0xFFFFFFFF);
    put32(out + 32, 0xFFFFFFFF);
    EncodeSystemTime(out + 36, h.time);
}

bool DecodeVideoHeader(std::span<const uint8_t> in, VideoDatagramHeader* out) {
    if (in.size() < kVideoHeaderBytes || get16(in.data()) != kVideoMarker) return false;
    const uint8_t* p = in.data();
    out->camera = get16(p + 2);
    out->width = get16(p + 4);
    out->height = get16(p + 6);
    out->dataLength = get16(p + 8);
    out->compression = get32(p + 16);
    out->keyFrame = get32(p + 20);
    out->time = DecodeSystemTime(p + 36);
    return true;
}

namespace {

// Reads fields of a body; a field beyond the end marks the reader failed.
class BodyReader {
public:
    explicit BodyReader(std::span<const uint8_t> b) : b_(b) {}
    bool U16(uint16_t& v) {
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
    bool fail() {
        pos_ = b_.size();
        return false;
    }
    std::span<const uint8_t> b_;
    size_t pos_ = 0;
};

bool plausible(const platform::SystemTime& t) {
    return t.year >= 1970 && t.year <= 9999 && t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31 &&
           t.hour < 24 && t.minute < 60 && t.second < 60 && t.milliseconds < 1000;
}

}  // namespace

Request DecodeRequest(std::span<const uint8_t> packet) {
    if (packet.size() < kHeaderBytes) return Ignored{"shorter than a header"};
    const PacketHeader h = DecodeHeader(packet.data());
    if (h.magic != kMagic) return Ignored{"wrong magic"};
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
            if (!plausible(p.begin) || !plausible(p.end)) return Ignored{"playback request with an impossible time"};
            return p;
        }
        default:
            if (h.command >= CMD_PTZ_AUTOPAN && h.command <= CMD_PTZ_STOP) return PtzCommand{h.command, 0};
            return Ignored{"unknown command " + std::to_string(h.command)};
    }
}

bool LevelMayUse(int level, uint16_t command) {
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

// ---- replies ---------------------------------------------------------------------------

PacketBuilder::PacketBuilder(uint16_t command) {
    EncodeHeader(bytes_.data(), {kMagic, uint16_t(kHeaderBytes), command});
}

void PacketBuilder::setLength() { put16(bytes_.data() + 4, uint16_t(size_)); }

bool PacketBuilder::AddU16(uint16_t v) {
    if (Room() < 2) return false;
    put16(bytes_.data() + size_, v);
    size_ += 2;
    setLength();
    return true;
}

bool PacketBuilder::AddU32(uint32_t v) {
    if (Room() < 4) return false;
    put32(bytes_.data() + size_, v);
    size_ += 4;
    setLength();
    return true;
}

bool PacketBuilder::AddText(std::string_view text) {
    if (Room() < text.size() + 1) return false;
    AddTextCut(text);
    return true;
}

void PacketBuilder::AddTextCut(std::string_view text) {
    if (Room() == 0) return;
    const size_t n = std::min(text.size(), Room() - 1);
    // A NUL inside the text would end it early for the reader: cut there.
    const size_t nul = text.substr(0, n).find('\0');
    const size_t take = nul == std::string_view::npos ? n : nul;
    std::memcpy(bytes_.data() + size_, text.data(), take);
    size_ += take;
    bytes_[size_++] = 0;
    setLength();
}

bool PacketBuilder::AddCameraEntry(uint16_t id, std::string_view name) {
    if (Room() < 2 + name.size() + 1) return false;
    AddU16(id);
    AddTextCut(name);
    return true;
}

bool PacketBuilder::AddStatusEntry(uint16_t id, uint16_t state, std::string_view name) {
    if (Room() < 4 + name.size() + 1) return false;
    AddU16(id);
    AddU16(state);
    AddTextCut(name);
    return true;
}

// ---- the control stream ----------------------------------------------------------------

void PacketAssembler::Feed(std::span<const uint8_t> bytes, Sink& sink) {
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    size_t pos = 0;
    while (buffer_.size() - pos >= kHeaderBytes) {
        const PacketHeader h = DecodeHeader(buffer_.data() + pos);
        if (h.magic != kMagic || h.length < kHeaderBytes) {
            const size_t held = buffer_.size() - pos;
            buffer_.clear();
            sink.OnDrop(h.magic != kMagic ? Drop::WrongMagic : Drop::ShortLength, h, held);
            return;
        }
        if (buffer_.size() - pos < h.length) break;  // the rest comes with a later receive
        sink.OnPacket({buffer_.data() + pos, h.length});
        pos += h.length;
    }
    buffer_.erase(buffer_.begin(), buffer_.begin() + std::ptrdiff_t(pos));
}

}  // namespace rproto
