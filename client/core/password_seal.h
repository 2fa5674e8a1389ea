#pragma once
// How users.dat keeps passwords (format: USERS_FORMAT.md).
//
// The client's own users' passwords are checked, never sent: they are kept
// as salted slow hashes (argon2id strings, as the recorder's accounts are).
// The recorders' passwords must be sent at log-in, so they are sealed
// (XSalsa20-Poly1305) under a 32-byte key in the key file "users.key"
// beside users.dat: mode 0600, made at the first save, refused when group or
// others may read it. A sealed field is "FLS1", the 24-byte nonce, the
// 16-byte tag, then the ciphertext. Nothing here logs a password.

#include <optional>
#include <string>
#include <string_view>

namespace fl {

inline constexpr std::string_view kSealMagic = "FLS1";
inline constexpr size_t kSealNonceBytes = 24;
inline constexpr size_t kSealTagBytes = 16;
inline constexpr size_t kSealOverhead = 4 + kSealNonceBytes + kSealTagBytes;  // 44
inline constexpr size_t kSealKeyBytes = 32;

class PasswordSealer {
public:
    explicit PasswordSealer(std::string keyFile) : keyFile_(std::move(keyFile)) {}
    ~PasswordSealer();
    PasswordSealer(const PasswordSealer&) = delete;
    PasswordSealer& operator=(const PasswordSealer&) = delete;

    const std::string& keyFile() const { return keyFile_; }

    // The sealed field; nullopt (with the reason) when the key file cannot
    // be read or made, or is open to group or others.
    std::optional<std::string> Seal(std::string_view plain, std::string* error = nullptr);

    enum class OpenResult { Opened, NotSealed, Failed };
    // NotSealed: the field does not have the sealed form. Failed: it has,
    // but no key opens it (another key file, a damaged field).
    OpenResult Open(std::string_view field, std::string& plain, std::string* error = nullptr);

    static bool LooksSealed(std::string_view field);

private:
    // Reads the key file, making it when `create` is set and it is missing.
    bool LoadKey(bool create, std::string* error);

    std::string keyFile_;
    unsigned char key_[kSealKeyBytes] = {};
    bool haveKey_ = false;
};

// An argon2id hash string of the password; "" when it cannot be made.
std::string HashUserPassword(std::string_view password);
bool IsUserPasswordHash(std::string_view field);
bool VerifyUserPassword(std::string_view hash, std::string_view password);
// Comparison that takes the same time wherever the texts differ.
bool SameSecret(std::string_view a, std::string_view b);

}  // namespace fl
