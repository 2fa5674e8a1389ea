#pragma once
// CBase64Decoder: the base64 credentials of an HTTP Basic "Authorization"
// header to the text "user:password". Standard alphabet (capitals, small
// letters, digits, "+", "/"); blanks and the control bytes 7 to 13 are
// skipped; "=" counts as zero bits; a last group of one to three characters
// is decoded as a partial group. The output is zero-filled and read as text
// up to its first zero byte. A character outside the alphabet marks the
// input invalid (the web server then refuses the credentials).

#include <cstddef>
#include <cstdint>
#include <memory>

// The one base64 alphabet of the recorder (also the accounts' older
// reversible password form).
inline constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

class CBase64Decoder {
public:
    // Table values besides 0-63.
    static constexpr uint8_t kNotBase64 = 254;
    static constexpr uint8_t kPadding = 255;

    CBase64Decoder() = default;
    virtual ~CBase64Decoder() = default;
    CBase64Decoder(const CBase64Decoder&) = delete;
    CBase64Decoder& operator=(const CBase64Decoder&) = delete;

    // Decode of the text and its length; nothing for a null text.
    virtual void DecodeText(const char* text);
    virtual void Decode(const uint8_t* bytes, size_t count);
    // The output as zero-terminated text ("" before any decode).
    virtual const char* GetResult() const;
    // Input capacity at least count (whole 4096-byte steps), zero-filled, length 0.
    virtual void PrepareInput(size_t count);
    virtual void PrepareOutput(size_t count);
    // PrepareInput of count, then every byte that is not skipped.
    virtual void CopyInput(const uint8_t* bytes, size_t count);
    // Writes the three bytes of a group at `at`; how many are not 255.
    virtual int DecodeGroup(const uint8_t values[4], size_t at);
    virtual void GroupToBytes(const uint8_t values[4], uint8_t out[3]) const;
    virtual bool IsSkipped(uint8_t byte) const;

    // The last decode met a character outside the alphabet.
    bool HadInvalid() const { return invalid_; }
    size_t OutputLength() const { return outLength_; }

    // The 256-entry table: 0-63, kNotBase64 or kPadding; bit 7 ignored.
    static const uint8_t* Table();

private:
    std::unique_ptr<uint8_t[]> out_;
    std::unique_ptr<uint8_t[]> in_;
    size_t outCapacity_ = 0;
    size_t inCapacity_ = 0;
    size_t outLength_ = 0;
    size_t inLength_ = 0;
    bool invalid_ = false;
};
