/*
 * Seals short texts under a symmetric key held in a file and opens them again. Seal and Open both
 * go through LoadKey, which reads the key file on first use and keeps the key in the object, so
 * later calls work from memory. Seal lets LoadKey make a missing file; Open does not, since a new
 * key could not open an existing field. Open tests the form of the field before it loads the key,
 * so a field of another form is turned away without touching the key file.
 */
#include "platform/seal/secret_seal.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

void setError(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

// A single read may return fewer bytes than asked, so it loops until n are in. End of file before
// that returns false with part of out already filled, which the caller has to wipe.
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

bool SodiumReady() {
    // sodium_init returns 1 when the library was already started, so anything from 0 up is
    // success. The static local runs it once, even when several threads arrive together.
    static const bool ok = sodium_init() >= 0;
    return ok;
}

SecretSealer::~SecretSealer() { sodium_memzero(key_, sizeof key_); }

SecretSealer::SecretSealer(std::string keyFile, std::string_view magic)
    : keyFile_(std::move(keyFile)), magic_(magic.substr(0, kSealMagicBytes)) {
    // A magic shorter than four bytes is padded with NULs. Seal copies exactly four bytes from
    // magic_, and LooksSealedWith demands that length.
    magic_.resize(kSealMagicBytes, '\0');
}

bool SecretSealer::LooksSealedWith(std::string_view field, std::string_view magic) {
    // 44 bytes is the sealed form of an empty text. This lower bound also keeps the subtractions
    // in Open from wrapping below zero.
    return field.size() >= kSealOverhead && magic.size() == kSealMagicBytes && field.substr(0, kSealMagicBytes) == magic;
}

bool SecretSealer::LoadKey(bool create, std::string* error) {
    if (haveKey_) return true;
    if (!SodiumReady()) {
        setError(error, "the crypto library cannot start");
        return false;
    }
    // With O_NOFOLLOW a symbolic link at this path fails with ELOOP, not ENOENT, so it does not
    // lead to making a key.
    int fd = ::open(keyFile_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 && errno == ENOENT && create) {
        // O_EXCL: a key made meanwhile by another writer is never replaced.
        fd = ::open(keyFile_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            unsigned char fresh[kSealKeyBytes];
            randombytes_buf(fresh, sizeof fresh);
            // The umask may have taken bits from the mode given to open, so fchmod sets it
            // exactly. The key is taken into use after fsync succeeds, so no field is sealed under
            // a key whose write failed.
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
        // EEXIST means the file appeared between the two opens; its key is then read below under
        // the same checks as any existing file.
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
    // The checks use the open descriptor, not the path, so the file examined is the file read.
    // Mode 0640 leaves 040 after the mask and is refused; 0400 leaves 0 and passes.
    if (ok && (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)) {
        ::close(fd);
        setError(error, "the key file " + keyFile_ + " is refused: it must be this user's own file of mode 0600");
        return false;
    }
    // The size must match exactly, so a longer file is refused too. The read goes straight into
    // key_, hence the wipe on failure.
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

std::optional<std::string> SecretSealer::Seal(std::string_view plain, std::string* error) {
    if (!LoadKey(true, error)) return std::nullopt;
    std::string out(kSealOverhead + plain.size(), '\0');
    auto* bytes = reinterpret_cast<unsigned char*>(out.data());
    std::memcpy(bytes, magic_.data(), kSealMagicBytes);
    unsigned char* nonce = bytes + kSealMagicBytes;
    // Each call draws a new random nonce; reusing one under the same key would break the
    // encryption. At 24 bytes, random choice needs no stored counter.
    randombytes_buf(nonce, kSealNonceBytes);
    crypto_secretbox_easy(nonce + kSealNonceBytes, reinterpret_cast<const unsigned char*>(plain.data()),
                          plain.size(), nonce, key_);
    return out;
}

SecretSealer::OpenResult SecretSealer::Open(std::string_view field, std::string& plain, std::string* error) {
    if (!LooksSealedWith(field, magic_)) return OpenResult::NotSealed;
    if (!LoadKey(false, error)) return OpenResult::Failed;
    const auto* bytes = reinterpret_cast<const unsigned char*>(field.data());
    const unsigned char* nonce = bytes + kSealMagicBytes;
    // For a 10-byte text the field has 54 bytes: 54 - 4 - 24 leaves 26 boxed, and taking off the
    // 16-byte tag gives 10.
    const size_t boxed = field.size() - kSealMagicBytes - kSealNonceBytes;
    std::string out(boxed - kSealTagBytes, '\0');
    // Decrypts into a local string, so the caller's plain keeps its old value when the tag does
    // not match.
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(out.data()), nonce + kSealNonceBytes, boxed,
                                   nonce, key_) != 0) {
        setError(error, "a sealed field does not open with the key file " + keyFile_);
        return OpenResult::Failed;
    }
    plain = std::move(out);
    return OpenResult::Opened;
}

}  // namespace platform
