#include "client/core/password_seal.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace fl {

namespace {

bool sodiumReady() {
    static const bool ok = sodium_init() >= 0;
    return ok;
}

void setError(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

bool readExactly(int fd, unsigned char* out, size_t n) {
    size_t done = 0;
    while (done < n) {
        const ssize_t r = ::read(fd, out + done, n - done);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        done += size_t(r);
    }
    return true;
}

bool writeExactly(int fd, const unsigned char* in, size_t n) {
    size_t done = 0;
    while (done < n) {
        const ssize_t w = ::write(fd, in + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += size_t(w);
    }
    return true;
}

}  // namespace

PasswordSealer::~PasswordSealer() { sodium_memzero(key_, sizeof key_); }

bool PasswordSealer::LooksSealed(std::string_view field) {
    return field.size() >= kSealOverhead && field.substr(0, kSealMagic.size()) == kSealMagic;
}

bool PasswordSealer::LoadKey(bool create, std::string* error) {
    if (haveKey_) return true;
    if (!sodiumReady()) {
        setError(error, "the crypto library cannot start");
        return false;
    }
    int fd = ::open(keyFile_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 && errno == ENOENT && create) {
        // O_EXCL: a key made meanwhile by another writer is never replaced.
        fd = ::open(keyFile_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            unsigned char fresh[kSealKeyBytes];
            randombytes_buf(fresh, sizeof fresh);
            const bool ok = ::fchmod(fd, 0600) == 0 && writeExactly(fd, fresh, sizeof fresh) && ::fsync(fd) == 0;
            ::close(fd);
            if (!ok) {
                sodium_memzero(fresh, sizeof fresh);
                ::unlink(keyFile_.c_str());
                setError(error, "the key file " + keyFile_ + " cannot be written");
                return false;
            }
            std::memcpy(key_, fresh, sizeof key_);
            sodium_memzero(fresh, sizeof fresh);
            haveKey_ = true;
            return true;
        }
        if (errno != EEXIST) {
            setError(error, "the key file " + keyFile_ + " cannot be made: " + std::strerror(errno));
            return false;
        }
        fd = ::open(keyFile_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    }
    if (fd < 0) {
        setError(error, "the key file " + keyFile_ + " cannot be read: " + std::strerror(errno));
        return false;
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    if (ok && (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)) {
        ::close(fd);
        setError(error, "the key file " + keyFile_ + " is refused: it must be this user's own file of mode 0600");
        return false;
    }
    ok = ok && st.st_size == off_t(kSealKeyBytes) && readExactly(fd, key_, sizeof key_);
    ::close(fd);
    if (!ok) {
        sodium_memzero(key_, sizeof key_);
        setError(error, "the key file " + keyFile_ + " is damaged (it must hold 32 bytes)");
        return false;
    }
    haveKey_ = true;
    return true;
}

std::optional<std::string> PasswordSealer::Seal(std::string_view plain, std::string* error) {
    if (!LoadKey(true, error)) return std::nullopt;
    std::string out(kSealOverhead + plain.size(), '\0');
    auto* bytes = reinterpret_cast<unsigned char*>(out.data());
    std::memcpy(bytes, kSealMagic.data(), kSealMagic.size());
    unsigned char* nonce = bytes + kSealMagic.size();
    randombytes_buf(nonce, kSealNonceBytes);
    crypto_secretbox_easy(nonce + kSealNonceBytes, reinterpret_cast<const unsigned char*>(plain.data()),
                          plain.size(), nonce, key_);
    return out;
}

PasswordSealer::OpenResult PasswordSealer::Open(std::string_view field, std::string& plain, std::string* error) {
    if (!LooksSealed(field)) return OpenResult::NotSealed;
    if (!LoadKey(false, error)) return OpenResult::Failed;
    const auto* bytes = reinterpret_cast<const unsigned char*>(field.data());
    const unsigned char* nonce = bytes + kSealMagic.size();
    const size_t boxed = field.size() - kSealMagic.size() - kSealNonceBytes;
    std::string out(boxed - kSealTagBytes, '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(out.data()), nonce + kSealNonceBytes, boxed,
                                   nonce, key_) != 0) {
        setError(error, "a sealed password does not open with the key file " + keyFile_);
        return OpenResult::Failed;
    }
    plain = std::move(out);
    return OpenResult::Opened;
}

std::string HashUserPassword(std::string_view password) {
    if (!sodiumReady()) return {};
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return {};
    return out;
}

bool IsUserPasswordHash(std::string_view field) {
    return field.size() < crypto_pwhash_STRBYTES && field.substr(0, 10) == "$argon2id$";
}

bool VerifyUserPassword(std::string_view hash, std::string_view password) {
    if (!sodiumReady() || !IsUserPasswordHash(hash)) return false;
    const std::string h(hash);
    return crypto_pwhash_str_verify(h.c_str(), password.data(), password.size()) == 0;
}

bool SameSecret(std::string_view a, std::string_view b) {
    if (!sodiumReady()) return false;
    // Length is not secret enough to hide here; the bytes are compared in
    // constant time.
    return a.size() == b.size() && (a.empty() || sodium_memcmp(a.data(), b.data(), a.size()) == 0);
}

}  // namespace fl
