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

#include "platform/seal/secret_seal.h"

#include <optional>
#include <string>
#include <string_view>

namespace fl {

inline constexpr std::string_view kSealMagic = "FLS1";
using platform::kSealNonceBytes;
using platform::kSealTagBytes;
using platform::kSealOverhead;
using platform::kSealKeyBytes;

class PasswordSealer : public platform::SecretSealer {
public:
    explicit PasswordSealer(std::string keyFile) : SecretSealer(std::move(keyFile), kSealMagic) {}
    static bool LooksSealed(std::string_view field) { return LooksSealedWith(field, kSealMagic); }
};

// An argon2id hash string of the password; "" when it cannot be made.
std::string HashUserPassword(std::string_view password);
bool IsUserPasswordHash(std::string_view field);
bool VerifyUserPassword(std::string_view hash, std::string_view password);
// Comparison that takes the same time wherever the texts differ.
bool SameSecret(std::string_view a, std::string_view b);

}  // namespace fl
