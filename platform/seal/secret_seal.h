#pragma once
// Secrets a program must give out again later (a password it sends) are
// sealed (XSalsa20-Poly1305) under a 32-byte key kept in a key file of mode
// 0600: made at the first seal, refused when group or others may read it
// or when another user owns it. A sealed field is the owner's 4-byte magic,
// the 24-byte nonce, the 16-byte tag, then the ciphertext. Nothing here
// logs a secret.

#include <optional>
#include <string>
#include <string_view>

namespace platform {

inline constexpr size_t kSealNonceBytes = 24;
inline constexpr size_t kSealTagBytes = 16;
inline constexpr size_t kSealMagicBytes = 4;
inline constexpr size_t kSealOverhead = kSealMagicBytes + kSealNonceBytes + kSealTagBytes;  // 44
inline constexpr size_t kSealKeyBytes = 32;

// libsodium started once for the process; false when it cannot start.
bool SodiumReady();

class SecretSealer {
public:
    // `magic`: four bytes that mark this owner's sealed fields.
    SecretSealer(std::string keyFile, std::string_view magic);
    ~SecretSealer();
    SecretSealer(const SecretSealer&) = delete;
    SecretSealer& operator=(const SecretSealer&) = delete;

    const std::string& keyFile() const { return keyFile_; }

    // The sealed field; nullopt (with the reason) when the key file cannot
    // be read or made, or is open to group or others.
    std::optional<std::string> Seal(std::string_view plain, std::string* error = nullptr);

    enum class OpenResult { Opened, NotSealed, Failed };
    // NotSealed: the field does not have the sealed form. Failed: it has,
    // but no key opens it (another key file, a damaged field).
    OpenResult Open(std::string_view field, std::string& plain, std::string* error = nullptr);

    static bool LooksSealedWith(std::string_view field, std::string_view magic);

private:
    // Reads the key file, making it when `create` is set and it is missing.
    bool LoadKey(bool create, std::string* error);

    std::string keyFile_;
    std::string magic_;
    unsigned char key_[kSealKeyBytes] = {};
    bool haveKey_ = false;
};

}  // namespace platform
