/*
 * Turns base64 text into bytes, using two buffers the object keeps between calls. Decode first
 * copies the input without its skipped bytes, then sizes and clears the output, then looks up four
 * characters at a time in the shared table and packs them into three bytes. The mark for foreign
 * characters is reset by each Decode, so it belongs to the latest result alone.
 */
#include "recorder/net/web_base64.h"

#include <cstring>

namespace {

constexpr size_t kStep = 4096;

// The result is larger than count even on a full step: 0 gives 4096 and 4096 gives 8192.
// PrepareOutput needs that for its closing zero byte.
size_t roundUp(size_t count) { return (count / kStep + 1) * kStep; }

}  // namespace

const uint8_t* CBase64Decoder::Table() {
    static const auto table = [] {
        static uint8_t t[256];
        std::memset(t, kNotBase64, sizeof t);
        for (int i = 0; i < 64; ++i) {
            const auto c = uint8_t(kBase64Alphabet[i]);
            t[c] = uint8_t(i);
            t[c | 0x80] = uint8_t(i);
        }
        t[uint8_t('=')] = kPadding;
        t[uint8_t('=') | 0x80] = kPadding;
        return t;
    }();
    return table;
}

void CBase64Decoder::DecodeText(const char* text) {
    if (!text) return;
    Decode(reinterpret_cast<const uint8_t*>(text), std::strlen(text));
}

void CBase64Decoder::PrepareInput(size_t count) {
    if (inCapacity_ < count || !in_) {
        inCapacity_ = roundUp(count);
        in_ = std::make_unique<uint8_t[]>(inCapacity_);
    }
    std::memset(in_.get(), 0, inCapacity_);
    inLength_ = 0;
}

void CBase64Decoder::PrepareOutput(size_t count) {
    // One more than count, so the text always ends in a zero byte.
    if (outCapacity_ < count + 1 || !out_) {
        outCapacity_ = roundUp(count);
        out_ = std::make_unique<uint8_t[]>(outCapacity_);
    }
    // The whole buffer is cleared, not just count bytes, so a short text is not followed by the
    // tail of a longer one decoded before.
    std::memset(out_.get(), 0, outCapacity_);
    outLength_ = 0;
}

bool CBase64Decoder::IsSkipped(uint8_t byte) const { return (byte >= 7 && byte <= 13) || byte == ' '; }

void CBase64Decoder::CopyInput(const uint8_t* bytes, size_t count) {
    PrepareInput(count);
    for (size_t i = 0; i < count; ++i)
        if (!IsSkipped(bytes[i])) in_[inLength_++] = bytes[i];
}

void CBase64Decoder::GroupToBytes(const uint8_t v[4], uint8_t out[3]) const {
    // "TWFu" looks up as 19, 22, 5, 46 and packs to 77, 97, 110, the text "Man".
    out[0] = uint8_t((v[0] << 2) | ((v[1] >> 4) & 0x03));
    out[1] = uint8_t(((v[1] & 0x0F) << 4) | ((v[2] >> 2) & 0x0F));
    out[2] = uint8_t(((v[2] & 0x03) << 6) | (v[3] & 0x3F));
}

int CBase64Decoder::DecodeGroup(const uint8_t values[4], size_t at) {
    uint8_t b[3];
    GroupToBytes(values, b);
    int n = 0;
    for (int i = 0; i < 3; ++i) {
        // The output holds at least input length + 1 bytes; a group never
        // writes past the input's own length.
        if (at + size_t(i) < outCapacity_ - 1) out_[at + size_t(i)] = b[i];
        if (b[i] != 255) ++n;
    }
    return n;
}

void CBase64Decoder::Decode(const uint8_t* bytes, size_t count) {
    const uint8_t* table = Table();
    invalid_ = false;
    CopyInput(bytes, count);
    PrepareOutput(count);
    auto lookUp = [&](size_t i, bool padToZero) {
        uint8_t v = table[in_[i]];
        if (v == kNotBase64) {
            // Decoding goes on with zero bits, so a result exists even for bad input; the caller
            // has to ask HadInvalid.
            invalid_ = true;
            v = 0;
        }
        if (v == kPadding && padToZero) v = 0;
        return v;
    };
    size_t i = 0;
    for (; i + 4 <= inLength_; i += 4) {
        uint8_t v[4];
        for (size_t k = 0; k < 4; ++k) v[k] = lookUp(i + k, k >= 2);
        // Padding in the first two places is not base64 either.
        if (v[0] == kPadding || v[1] == kPadding) {
            invalid_ = true;
            v[0] = v[0] == kPadding ? 0 : v[0];
            v[1] = v[1] == kPadding ? 0 : v[1];
        }
        DecodeGroup(v, outLength_);
        // Padding is counted too: "TQ==" writes 77, 0, 0 and adds 3, so OutputLength can be more
        // than the length of the text in GetResult.
        outLength_ += 3;
    }
    const size_t rest = inLength_ - i;
    if (rest > 0) {
        uint8_t v[4] = {0, 0, 0, 0};
        for (size_t k = 0; k < rest; ++k) {
            v[k] = lookUp(i + k, true);
            if (v[k] == kPadding) v[k] = 0;
        }
        DecodeGroup(v, outLength_);
        outLength_ += rest;
    }
}

const char* CBase64Decoder::GetResult() const { return out_ ? reinterpret_cast<const char*>(out_.get()) : ""; }
