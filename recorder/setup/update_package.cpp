/*
 * Reads version texts, checks a package file against its detached signature, and finds the
 * installer and the work folder on disk. The functions share no state: NumberAt gives
 * CVersionString its numbers, IsNewerBuild compares two such versions, and VerifyUpdatePackage
 * turns the key setting into bytes with ParseUpdatePublicKey before it opens a file. Failures come
 * back as values: an empty string, nullopt or a PackageCheck.
 */
#include "recorder/setup/update_package.h"

#include "platform/seal/secret_seal.h"

#include <sodium.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The decimal prefix of `text` from `at`: blanks, a sign, digits; saturates.
int NumberAt(const std::string& text, size_t at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    // One sign at most is taken, and text without digits gives 0: "12b" is 12, "abc" is 0.
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    // v is held to INT_MAX after each digit, so v * 10 + 9 fits a long long however many digits
    // follow.
    long long v = 0;
    for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at)
        v = std::min<long long>(v * 10 + (text[at] - '0'), INT_MAX);
    return int(negative ? -v : v);
}

// Owns a descriptor and closes it on every way out of the scope; a negative one from a failed open
// is left alone. Copying is barred because two owners would close the same number twice.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

// The first and the last dot must be different ones: in "5.1" they are the same, so it fails.
bool CVersionString::IsValid() const {
    const size_t first = text_.find('.');
    return first != std::string::npos && text_.rfind('.') != first;
}

int CVersionString::GetMajor() const { return NumberAt(text_, 0); }

int CVersionString::GetMinor() const {
    const size_t first = text_.find('.');
    return first == std::string::npos ? 0 : NumberAt(text_, first + 1);
}

int CVersionString::GetBuild() const {
    const size_t last = text_.rfind('.');
    return last == std::string::npos ? 0 : NumberAt(text_, last + 1);
}

char CVersionString::GetSuffix() const {
    if (text_.empty()) return 0;
    const char c = text_.back();
    return std::isdigit(static_cast<unsigned char>(c)) || c == '/' || c == '.' ? 0 : c;
}

// Builds compare as numbers, so 5.1.120 is newer than 5.1.99, while 5.2.1 is not, as its minor
// differs. IsValid is not asked here; a missing part counts as 0.
bool IsNewerBuild(const CVersionString& offered, const CVersionString& installed) {
    return offered.GetMajor() == installed.GetMajor() && offered.GetMinor() == installed.GetMinor() &&
           offered.GetSuffix() == installed.GetSuffix() && offered.GetBuild() > installed.GetBuild();
}

std::string CleanServerText(std::string_view text) {
    std::string out;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) continue;
        // The limit counts kept characters, so dropped control characters use up none of it.
        if (out.size() == kUpdateVersionChars) break;
        out += c;
    }
    return out;
}

std::optional<std::string> ParseUpdatePublicKey(std::string_view hex) {
    while (!hex.empty() && std::isspace(static_cast<unsigned char>(hex.front()))) hex.remove_prefix(1);
    while (!hex.empty() && std::isspace(static_cast<unsigned char>(hex.back()))) hex.remove_suffix(1);
    if (hex.size() != 2 * kUpdateKeyBytes) return std::nullopt;
    std::string key(kUpdateKeyBytes, '\0');
    for (size_t i = 0; i < kUpdateKeyBytes; ++i) {
        int v = 0;
        // Two digits make one byte, the high one first: "a3" gives 10, then 10 * 16 + 3 = 163.
        for (char c : hex.substr(2 * i, 2)) {
            const int d = std::isdigit(static_cast<unsigned char>(c))   ? c - '0'
                          : (c >= 'a' && c <= 'f')                     ? c - 'a' + 10
                          : (c >= 'A' && c <= 'F')                     ? c - 'A' + 10
                                                                       : -1;
            if (d < 0) return std::nullopt;
            v = v * 16 + d;
        }
        key[i] = char(v);
    }
    return key;
}

const char* PackageCheckName(PackageCheck c) {
    switch (c) {
        case PackageCheck::Valid: return "valid";
        case PackageCheck::NoKey: return "no public key configured";
        case PackageCheck::NoSignature: return "no signature";
        case PackageCheck::Unreadable: return "package unreadable";
        case PackageCheck::TooLarge: return "package larger than the cap";
        case PackageCheck::Mismatch: return "signature does not match";
    }
    return "?";
}

PackageCheck VerifyUpdatePackage(const std::string& package, const std::string& signatureFile,
                                 std::string_view publicKeyHex, uint64_t cap) {
    const std::optional<std::string> key = ParseUpdatePublicKey(publicKeyHex);
    if (!key || !platform::SodiumReady()) return PackageCheck::NoKey;
    // The signature: exactly 64 bytes.
    unsigned char sig[kUpdateSignatureBytes + 1];
    {
        Fd f(::open(signatureFile.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (f.get() < 0) return PackageCheck::NoSignature;
        // The buffer has one byte more than a signature, so a longer file fills it to 65 and is
        // refused instead of passing by its first 64 bytes. A read error ends the loop like the
        // end of the file, and a short count is refused too.
        size_t got = 0;
        for (;;) {
            const ssize_t n = ::read(f.get(), sig + got, sizeof sig - got);
            if (n <= 0) break;
            got += size_t(n);
            if (got == sizeof sig) break;
        }
        if (got != kUpdateSignatureBytes) return PackageCheck::NoSignature;
    }
    Fd f(::open(package.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st{};
    // Asked of the open descriptor, so type and size belong to the very file mapped below, even if
    // the name is replaced meanwhile.
    if (f.get() < 0 || fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode)) return PackageCheck::Unreadable;
    if (uint64_t(st.st_size) > cap) return PackageCheck::TooLarge;
    const size_t size = size_t(st.st_size);
    static const unsigned char kEmpty[1] = {0};
    const unsigned char* data = kEmpty;
    void* map = nullptr;
    // mmap refuses a length of 0, so an empty package is checked through kEmpty with size 0.
    if (size > 0) {
        map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, f.get(), 0);
        if (map == MAP_FAILED) return PackageCheck::Unreadable;
        data = static_cast<const unsigned char*>(map);
    }
    const bool ok = crypto_sign_verify_detached(sig, data, size,
                                                reinterpret_cast<const unsigned char*>(key->data())) == 0;
    if (map) munmap(map, size);
    return ok ? PackageCheck::Valid : PackageCheck::Mismatch;
}

std::string FindInstaller(const std::string& folder) {
    DIR* d = opendir(folder.c_str());
    if (!d) return {};
    std::string found;
    int matches = 0;
    while (dirent* e = readdir(d)) {
        if (strcasecmp(e->d_name, kUpdateInstallerName) != 0) continue;
        ++matches;
        found = e->d_name;
    }
    closedir(d);
    // Where the file system tells case apart, "Setup.exe" and "SETUP.EXE" can both exist; then
    // neither is chosen.
    if (matches != 1) return {};
    const std::string path = folder + "/" + found;
    struct stat st{};
    // lstat looks at the entry itself, so a symlink fails the regular-file test whatever it points
    // to.
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    return path;
}

std::string MakeUpdateWorkFolder(const std::string& parent) {
    std::string base = parent;
    if (base.empty()) {
        const char* t = std::getenv("TMPDIR");
        base = t && *t ? t : "/tmp";
    }
    // mkdtemp writes the chosen name over the X's, so it needs a writable buffer with its final
    // null; the path is read back from there.
    std::vector<char> templ(base.begin(), base.end());
    const std::string tail = "/kx-liveupdate-XXXXXX";
    templ.insert(templ.end(), tail.begin(), tail.end());
    templ.push_back('\0');
    if (!mkdtemp(templ.data())) return {};
    return templ.data();
}
