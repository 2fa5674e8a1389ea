/*
 * Turns a Frame into its wire bytes and cuts frames back out of a byte stream that may arrive in
 * pieces of any size. The sending side calls encodeFrame; the receiving side feeds append and then
 * calls next until it stops returning Frame. buf_ holds the received bytes, pos_ marks where the
 * unread ones start, and bad_ ends the stream for good.
 */
#include "platform/ipc/ipc_frame.h"

#include "platform/bytes/little_endian.h"

#include <cstring>

namespace platform::ipc {

namespace {

using le::get16;
using le::get32;
using le::get64;
using le::put16;
using le::put32;
using le::put64;

bool knownKind(uint16_t k) { return k >= 1 && k <= 5; }

}  // namespace

// Post, Send and Reply fall to the default, so a single payload byte on one of them makes next
// refuse the frame.
size_t maxPayload(FrameKind kind) {
    switch (kind) {
        case FrameKind::Hello: return kMaxClassName;
        case FrameKind::CopyData: return kMaxCopyData;
        default: return 0;
    }
}

bool pointerMessage(uint32_t msg) { return msg == kCopyDataMessage; }

std::vector<uint8_t> encodeFrame(const Frame& f) {
    std::vector<uint8_t> out(kFrameHeaderSize + f.payload.size());
    uint8_t* p = out.data();
    put32(p + 0, kFrameMagic);
    // No cap is checked here; a payload over maxPayload is refused only by the reading side.
    put32(p + 4, uint32_t(f.payload.size()));
    put16(p + 8, uint16_t(f.kind));
    put16(p + 10, f.flags);
    put32(p + 12, f.seq);
    put32(p + 16, f.msg);
    put32(p + 20, 0);
    put64(p + 24, f.wParam);
    put64(p + 32, f.lParam);
    if (!f.payload.empty()) std::memcpy(p + kFrameHeaderSize, f.payload.data(), f.payload.size());
    return out;
}

void FrameReader::append(const uint8_t* data, size_t size) {
    if (bad_ || size == 0) return;
    // Drop what was consumed before growing.
    if (pos_ > 0 && pos_ == buf_.size()) {
        buf_.clear();
        pos_ = 0;
    } else if (pos_ > 64 * 1024) {
        // Moving the unread tail costs a copy, so it waits until more than 64 KiB are consumed.
        buf_.erase(buf_.begin(), buf_.begin() + std::ptrdiff_t(pos_));
        pos_ = 0;
    }
    buf_.insert(buf_.end(), data, data + size);
}

FrameReader::Result FrameReader::next(Frame& out) {
    if (bad_) return Result::Malformed;
    const size_t avail = buf_.size() - pos_;
    if (avail < kFrameHeaderSize) return Result::NeedMore;
    const uint8_t* p = buf_.data() + pos_;
    const uint32_t len = get32(p + 4);
    const uint16_t kind = get16(p + 8);
    const uint32_t msg = get32(p + 16);
    const bool postOrSend = FrameKind(kind) == FrameKind::Post || FrameKind(kind) == FrameKind::Send;
    // The header is judged before the payload is awaited, so an oversized length is refused at
    // once.
    if (get32(p) != kFrameMagic || !knownKind(kind) || get32(p + 20) != 0 ||
        len > maxPayload(FrameKind(kind)) || (FrameKind(kind) != FrameKind::Reply && get16(p + 10) != 0) ||
        (postOrSend && pointerMessage(msg)) ||
        (FrameKind(kind) == FrameKind::CopyData && msg != kCopyDataMessage)) {
        bad_ = true;
        buf_.clear();
        pos_ = 0;
        return Result::Malformed;
    }
    // pos_ stays put, so the next call reads the same header again. With a 10-byte payload, 49
    // bytes give NeedMore and 50 give a frame.
    if (avail < kFrameHeaderSize + len) return Result::NeedMore;
    out.kind = FrameKind(kind);
    out.flags = get16(p + 10);
    out.seq = get32(p + 12);
    out.msg = msg;
    out.wParam = get64(p + 24);
    out.lParam = get64(p + 32);
    out.payload.assign(p + kFrameHeaderSize, p + kFrameHeaderSize + len);
    pos_ += kFrameHeaderSize + len;
    return Result::Frame;
}

}  // namespace platform::ipc
