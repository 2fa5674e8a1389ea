/*
 * Turns protocol records into little-endian bytes and back, builds reply packets and cuts a
 * received byte stream into packets. The fixed-offset encoders and decoders work on raw pointers,
 * so the caller provides the full record size; DecodeVideoHeader takes a span and checks it.
 * PacketBuilder rewrites the length field after every addition, and PacketAssembler relies on that
 * same field to find where the next packet starts.
 */
#include "shared/protocol/remote_records.h"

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
    // The day of week sits between month and day on the wire, so the order of this list is the
    // layout.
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
    // Little-endian order puts 0xFF in the second byte, which is what IsFullVideoForm looks at.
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
    // The time takes bytes 36 to 51 and completes the 52-byte header.
    EncodeSystemTime(out + 36, h.time);
}

bool DecodeVideoHeader(std::span<const uint8_t> in, VideoDatagramHeader* out) {
    // The size is tested first, so the marker is never read from a span too short to hold it. On
    // false, *out is left as it was.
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

bool PlausibleTime(const platform::SystemTime& t) {
    // The fields are unsigned, so hour, minute, second and milliseconds need only an upper limit.
    // The day of week is not looked at.
    return t.year >= 1970 && t.year <= 9999 && t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31 &&
           t.hour < 24 && t.minute < 60 && t.second < 60 && t.milliseconds < 1000;
}

void EncodeShortVideoHeader(uint8_t* out, const ShortVideoHeader& h) {
    // The camera's high byte is the second byte here, so ids must stay below 0xFF00 for the record
    // to be told from the full form.
    put16(out, h.camera);
    put16(out + 2, h.width);
    put16(out + 4, h.height);
    EncodeSystemTime(out + 6, h.time);
    put16(out + 22, h.dataLength);
}

ShortVideoHeader DecodeShortVideoHeader(const uint8_t* in) {
    ShortVideoHeader h;
    h.camera = get16(in);
    h.width = get16(in + 2);
    h.height = get16(in + 4);
    h.time = DecodeSystemTime(in + 6);
    h.dataLength = get16(in + 22);
    return h;
}

void EncodeLoginReply(uint8_t* body, const LoginReply& r) {
    put32(body, r.status);
    put32(body + 4, r.rights);
    put32(body + 8, r.offered);
    put32(body + 12, r.ptzMask);
}

LoginReply DecodeLoginReply(const uint8_t* body) {
    return {get32(body), get32(body + 4), get32(body + 8), get32(body + 12)};
}

void EncodePlaybackRequest(uint8_t* body, const PlaybackRequest& r) {
    // The body starts after the packet header: 4 bytes of mask and two times of 16 make 36.
    put32(body, r.cameraMask);
    EncodeSystemTime(body + 4, r.begin);
    EncodeSystemTime(body + 20, r.end);
}

// ---- replies ---------------------------------------------------------------------------

PacketBuilder::PacketBuilder(uint16_t command) {
    // An empty packet already counts its own 8 header bytes in its length.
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
    // The extra byte is for the NUL. Once this check passes, AddTextCut can shorten the text only
    // at an embedded NUL.
    if (Room() < text.size() + 1) return false;
    AddTextCut(text);
    return true;
}

void PacketBuilder::AddTextCut(std::string_view text) {
    // Without this return, Room() - 1 would wrap around to a huge unsigned value.
    if (Room() == 0) return;
    // One byte is held back for the NUL: with 5 bytes of room, "camera" is stored as "came" and a
    // NUL.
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
    // The whole entry is measured before anything is written, otherwise an id could be left
    // without its name. "Door" needs 2 + 4 + 1 = 7 bytes.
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
        // A length below 8 has to be refused here: a length of 0 would never move pos forward.
        if (h.magic != kMagic || h.length < kHeaderBytes) {
            const size_t held = buffer_.size() - pos;
            // The buffer is emptied before the sink is told, so the sink finds Buffered() at 0; h
            // and held are copies taken beforehand.
            buffer_.clear();
            sink.OnDrop(h.magic != kMagic ? Drop::WrongMagic : Drop::ShortLength, h, held);
            return;
        }
        if (buffer_.size() - pos < h.length) break;  // the rest comes with a later receive
        // The span points into buffer_, so it holds only during the call. The sink must copy what
        // it keeps and must not call Feed or Clear on this assembler from here.
        sink.OnPacket({buffer_.data() + pos, h.length});
        pos += h.length;
    }
    // Finished packets are removed in one go. If 8 + 15 bytes arrive and the second packet is 20
    // long, the 15 stay for the next call.
    buffer_.erase(buffer_.begin(), buffer_.begin() + std::ptrdiff_t(pos));
}

}  // namespace rproto
