/*
 * Hashes and checks user passwords with libsodium and compares secrets; when the library is not
 * ready, hashing gives an empty string and both checks answer false.
 */
#include "client/core/password_seal.h"

#include <sodium.h>

namespace fl {

std::string HashUserPassword(std::string_view password) {
    if (!platform::SodiumReady()) return {};
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return {};
    return out;
}

bool IsUserPasswordHash(std::string_view field) {
    // The length must stay below crypto_pwhash_STRBYTES because that size counts the terminating
    // zero.
    return field.size() < crypto_pwhash_STRBYTES && field.substr(0, 10) == "$argon2id$";
}

bool VerifyUserPassword(std::string_view hash, std::string_view password) {
    if (!platform::SodiumReady() || !IsUserPasswordHash(hash)) return false;
    // A string_view need not end in a zero, which the verify call requires, hence the copy.
    const std::string h(hash);
    return crypto_pwhash_str_verify(h.c_str(), password.data(), password.size()) == 0;
}

bool SameSecret(std::string_view a, std::string_view b) {
    if (!platform::SodiumReady()) return false;
    // Length is not secret enough to hide here; the bytes are compared in
    // constant time.
    return a.size() == b.size() && (a.empty() || sodium_memcmp(a.data(), b.data(), a.size()) == 0);
}

}  // namespace fl
