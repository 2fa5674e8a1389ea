/*
 * Keeps the user accounts in the registry, in numbered keys below Users whose count is the value
 * n, and checks log-ins against them. CheckUserLogin walks the accounts and has passwordMatches
 * judge the stored value of each one with the right id. That value is either an Argon2 hash made
 * by libsodium or the older base64 form, which the first successful log-in replaces by a hash.
 * Hash checks that succeed are remembered in one cache for the process, so a repeated log-in skips
 * the slow hash.
 */
#include "recorder/net/user_accounts.h"

#include "platform/registry/registry.h"
#include "recorder/core/reg_settings.h"
#include "recorder/net/web_base64.h"

#include <sodium.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <list>
#include <mutex>
#include <optional>

namespace {

constexpr const char* kAlphabet = kBase64Alphabet;
// 18 bytes encode to 24 characters, exactly what decoding accepts. Those 24 characters hold 18
// bytes again, of which decoding keeps the first 17.
constexpr size_t kMaxEncodeIn = 18;
constexpr size_t kMaxDecodeIn = 24;
constexpr size_t kMaxDecodeOut = 17;
// A corrupt count must not make a log-in walk the store for ever.
constexpr int kAccountScanLimit = 1000;
// Longer input is refused before hashing; no stored password is that long.
constexpr size_t kMaxHashInput = 1024;

std::string accountKey(int index) { return "Users\\" + std::to_string(index); }

// An empty name addresses the key's default value, where an account keeps its id. A missing value
// gives nullopt, which the callers turn into an empty string.
std::optional<std::string> readString(const std::string& subkey, const char* name) {
    return platform::Registry::instance().getString(RecorderKeyPath(subkey.c_str()), name);
}

uint32_t readDword(const std::string& subkey, const char* name, uint32_t def) {
    uint32_t v = 0;
    RegGetSetting(subkey.c_str(), name, &def, sizeof def, &v, sizeof v);
    return v;
}

void writeString(const std::string& subkey, const char* name, std::string_view value) {
    // The length is passed along because a string_view need not end in a zero.
    RegSetSetting(subkey.c_str(), name, value.data(), REG_SZ, unsigned(value.size()));
}

void writeDword(const std::string& subkey, const char* name, uint32_t value) {
    RegSetSetting(subkey.c_str(), name, &value, REG_DWORD, sizeof value);
}

// The accounts a walk looks at.
int accountCount() { return int(std::min<uint32_t>(readDword("Users", "n", 0), kAccountScanLimit)); }

// Levels past the lowest one count as the lowest.
int accountLevel(const std::string& key) {
    // A missing level reads as 2, and a stored 7 comes back as 3.
    const int level = int32_t(readDword(key, "level", 2));
    return level > 3 ? 3 : level;
}

bool sodiumReady() {
    // sodium_init returns 1 when the library was already initialised, so only a negative result is
    // a failure. The static runs it once, even with several threads.
    static const bool ok = sodium_init() >= 0;
    return ok;
}

// Remembers passwords that verified against a stored hash, as keyed digests
// (the key is random per process), so that repeated log-ins of one session
// (a browser sends its credentials with every request) do not each pay for
// the slow hash. A changed hash in the store misses the cache.
class VerifiedCache {
public:
    bool contains(const std::string& hash, std::string_view password) {
        // The digest is computed before the lock is taken, so threads hold each other up just for
        // the search.
        const auto d = digest(hash, password);
        std::lock_guard lock(mutex_);
        for (const auto& e : entries_) {
            if (sodium_memcmp(e.data(), d.data(), d.size()) == 0) return true;
        }
        return false;
    }
    void add(const std::string& hash, std::string_view password) {
        const auto d = digest(hash, password);
        std::lock_guard lock(mutex_);
        // New entries go to the front and the 65th pushes out the oldest. A hit does not move an
        // entry, so age counts from the time it was added.
        entries_.push_front(d);
        if (entries_.size() > kCapacity) entries_.pop_back();
    }

private:
    static constexpr size_t kCapacity = 64;
    using Digest = std::array<unsigned char, crypto_generichash_BYTES>;

    Digest digest(const std::string& hash, std::string_view password) {
        // The key is drawn on first use. sodiumReady has to have succeeded by then, which
        // verifyHash makes sure of before it touches the cache.
        std::call_once(keyOnce_, [this] { randombytes_buf(key_.data(), key_.size()); });
        crypto_generichash_state st;
        crypto_generichash_init(&st, key_.data(), key_.size(), crypto_generichash_BYTES);
        // The length fixes the border between hash and password; without it "ab" with "c" and "a"
        // with "bc" would give the same digest.
        const uint64_t hashLen = hash.size();
        crypto_generichash_update(&st, reinterpret_cast<const unsigned char*>(&hashLen), sizeof hashLen);
        crypto_generichash_update(&st, reinterpret_cast<const unsigned char*>(hash.data()), hash.size());
        crypto_generichash_update(&st, reinterpret_cast<const unsigned char*>(password.data()),
                                  password.size());
        Digest d;
        crypto_generichash_final(&st, d.data(), d.size());
        return d;
    }

    std::once_flag keyOnce_;
    std::array<unsigned char, crypto_generichash_KEYBYTES> key_{};
    std::mutex mutex_;
    std::list<Digest> entries_;
};

VerifiedCache& verifiedCache() {
    static VerifiedCache cache;
    return cache;
}

bool verifyHash(const std::string& hash, std::string_view password) {
    if (!sodiumReady() || password.size() > kMaxHashInput) return false;
    // crypto_pwhash_STRBYTES counts the terminating zero, so a genuine hash string is shorter than
    // that.
    if (hash.size() >= crypto_pwhash_STRBYTES) return false;
    if (verifiedCache().contains(hash, password)) return true;
    if (crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) != 0) {
        return false;
    }
    // Only a success is remembered; a wrong password pays for the slow hash on every attempt.
    verifiedCache().add(hash, password);
    return true;
}

// Does the stored value accept the password? Sets `upgrade` when the value
// is of the old reversible form and should become a hash.
bool passwordMatches(const std::string& stored, std::string_view password, bool& upgrade) {
    // Cleared first, so that every return but the last leaves it false. A value that already is a
    // hash never asks for an upgrade.
    upgrade = false;
    if (IsPasswordHash(stored)) return verifyHash(stored, password);
    // Decoding yields at most 17 bytes, so a longer password fails on the length alone.
    const std::string decoded = Base64Decode(stored);
    // Compared in full length; the reversible form is on its way out anyway.
    if (decoded.size() != password.size() ||
        (!decoded.empty() && sodium_memcmp(decoded.data(), password.data(), decoded.size()) != 0)) {
        return false;
    }
    upgrade = true;
    return true;
}

}  // namespace

const char* UserLevelName(int level) {
    static const char* const names[] = {"System Manager", "Administrator", "Operator", "User"};
    return level >= 0 && level <= 3 ? names[level] : "";
}

// Writes no padding: a rest of one byte gives 2 characters and a rest of two gives 3. Input beyond
// 18 bytes is dropped without notice.
std::string Base64Encode(std::string_view text) {
    if (text.size() > kMaxEncodeIn) text = text.substr(0, kMaxEncodeIn);
    std::string out;
    size_t i = 0;
    for (; i + 3 <= text.size(); i += 3) {
        const uint32_t v = (uint8_t(text[i]) << 16) | (uint8_t(text[i + 1]) << 8) | uint8_t(text[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    const size_t rest = text.size() - i;
    if (rest == 1) {
        const uint32_t v = uint8_t(text[i]) << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
    } else if (rest == 2) {
        const uint32_t v = (uint8_t(text[i]) << 16) | (uint8_t(text[i + 1]) << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
    }
    return out;
}

std::string Base64Decode(std::string_view text) {
    if (text.size() > kMaxDecodeIn) text = text.substr(0, kMaxDecodeIn);
    std::string out;
    uint32_t acc = 0;
    int have = 0;
    for (char c : text) {
        // strchr also finds the terminating zero of the alphabet, so a zero byte in the text would
        // otherwise count as index 64.
        const char* p = c ? std::strchr(kAlphabet, c) : nullptr;
        // The first character outside the alphabet, '=' included, ends the text; what was decoded
        // before it is kept.
        if (!p) break;
        acc = (acc << 6) | uint32_t(p - kAlphabet);
        if (++have == 4) {
            out += char(acc >> 16);
            out += char(acc >> 8);
            out += char(acc);
            acc = 0;
            have = 0;
        }
    }
    // Two characters carry 12 bits, of which the top 8 are the byte: "dw" is 29 and 48, together
    // 0x770, and shifted right by 4 that is 0x77, 'w'. Three carry 18 bits and give two bytes. A
    // single character left over is too short for a byte and is dropped.
    if (have == 2) {
        out += char(acc >> 4);
    } else if (have == 3) {
        out += char(acc >> 10);
        out += char(acc >> 2);
    }
    if (out.size() > kMaxDecodeOut) out.resize(kMaxDecodeOut);
    return out;
}

// Returns the account's level, or kUserNotLoggedIn, in which case *rights stays untouched. A null
// password counts as an empty one, and rights may be null.
int CheckUserLogin(const char* userId, const char* password, uint32_t* rights) {
    if (!userId) return kUserNotLoggedIn;
    const std::string_view id(userId);
    const std::string_view pw(password ? password : "");
    const int n = accountCount();
    for (int i = 0; i < n; ++i) {
        const std::string key = accountKey(i);
        if (readString(key, "").value_or("") != id) continue;
        const std::string stored = readString(key, "password").value_or("");
        bool upgrade = false;
        // A wrong password does not end the walk, so a later account with the same id can still
        // match.
        if (!passwordMatches(stored, pw, upgrade)) continue;
        if (upgrade) {
            // The first log-in with an old reversible value replaces it.
            const std::string hash = HashPassword(pw);
            // If hashing fails the old value stays in place, and the log-in succeeds all the same;
            // the next one tries again.
            if (!hash.empty()) writeString(key, "password", hash);
        }
        const int level = accountLevel(key);
        // Level 0 gets all camera rights whatever its stored camera value says.
        if (rights) *rights = level == 0 ? kAllCameraRights : readDword(key, "camera", 0);
        return level;
    }
    return kUserNotLoggedIn;
}

// Looks at the id alone and checks no password. If two accounts share an id the first one counts,
// while CheckUserLogin may settle on the second.
int AccountLevelOf(std::string_view userId, int fallback) {
    if (userId.empty()) return fallback;
    const int n = accountCount();
    for (int i = 0; i < n; ++i) {
        const std::string key = accountKey(i);
        if (readString(key, "").value_or("") == userId) return accountLevel(key);
    }
    return fallback;
}

// Gives the stored value as it is, without the exception CheckUserLogin makes for level 0, and 0
// for an unknown id.
uint32_t AccountCameraValue(std::string_view userId) {
    const int n = accountCount();
    for (int i = 0; i < n; ++i) {
        const std::string key = accountKey(i);
        if (readString(key, "").value_or("") == userId) return readDword(key, "camera", 0);
    }
    return 0;
}

// Each call draws a new salt, so two hashes of one password differ and must be compared through
// verifyHash, not as strings. An empty result means failure, for instance too little memory, and
// callers must not store it.
std::string HashPassword(std::string_view password) {
    if (!sodiumReady() || password.size() > kMaxHashInput) return {};
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
        return {};
    }
    return out;
}

bool IsPasswordHash(std::string_view stored) {
    // The hash's own prefix; '$' is not in the base64 alphabet, so the old
    // form can never look like it.
    return stored.starts_with("$argon2");
}

// The index is not compared with the account count, so a place beyond the count can be given its
// password too.
bool SetUserPassword(int index, std::string_view password) {
    if (index < 0 || index >= kAccountScanLimit || password.size() > kMaxPasswordLength) {
        return false;
    }
    const std::string hash = HashPassword(password);
    if (hash.empty()) return false;
    writeString(accountKey(index), "password", hash);
    return true;
}

void ConvertInstalledPassword() {
    const std::string key = accountKey(0);
    const std::optional<std::string> plain = readString(key, "password");
    // Makes a second call harmless: a hash is never hashed again. Anything else is taken as plain
    // text, not as base64 as in passwordMatches, so a value of the old form would be hashed
    // literally.
    if (plain && IsPasswordHash(*plain)) return;
    const std::string hash = HashPassword(plain.value_or(""));
    if (!hash.empty()) writeString(key, "password", hash);
}

bool InstallDefaultAccount() {
    // Existing accounts are never touched; the defaults go in only when the count is 0 or missing.
    if (readDword("Users", "n", 0) != 0) return false;
    char user[64] = {};
    char password[64] = {};
    RegGetSetting("system", "DefaultUser", kDefaultUserId, unsigned(std::strlen(kDefaultUserId)), user,
                  sizeof user);
    RegGetSetting("system", "DefaultPassword", kDefaultPassword, unsigned(std::strlen(kDefaultPassword)),
                  password, sizeof password);
    const std::string id(user), pw(password);
    sodium_memzero(password, sizeof password);
    // All checks and the hashing come before the first write, so a refusal leaves the store as it
    // was.
    if (id.empty() || id.size() > kMaxUserIdLength || pw.size() > kMaxPasswordLength) return false;
    const std::string hash = HashPassword(pw);
    if (hash.empty()) return false;
    const std::string key = accountKey(0);
    writeString(key, "", id);
    writeString(key, "password", hash);
    writeDword(key, "level", 0);
    // One bit for each of 16 cameras, plus the audio right. A level 0 log-in does not read this
    // value, but AccountCameraValue returns it.
    writeDword(key, "camera", 0xFFFF | kAudioRight);
    writeString(key, "name", "");
    writeString(key, "note", "");
    // The count is written last, so no walk sees the account before all its values are there.
    writeDword("Users", "n", 1);
    return true;
}

std::vector<UserAccount> ReadUserAccounts() {
    std::vector<UserAccount> out;
    const int n = accountCount();
    for (int i = 0; i < n; ++i) {
        const std::string key = accountKey(i);
        UserAccount a;
        a.id = readString(key, "").value_or("");
        a.name = readString(key, "name").value_or("");
        a.note = readString(key, "note").value_or("");
        a.password = readString(key, "password").value_or("");
        // Taken as stored, without the limit of accountLevel: a 7 stays 7 here, and
        // WriteUserAccount would write it back unchanged.
        a.level = int32_t(readDword(key, "level", 2));
        a.camera = readDword(key, "camera", 0);
        out.push_back(std::move(a));
    }
    return out;
}

void WriteUserAccount(int index, const UserAccount& a) {
    if (index < 0 || index >= kAccountScanLimit) return;
    const std::string key = accountKey(index);
    writeString(key, "", a.id);
    writeDword(key, "level", uint32_t(a.level));
    writeString(key, "name", a.name);
    // Written as given, so a.password must already be in stored form, as ReadUserAccounts returns
    // it; a new password goes through SetUserPassword.
    writeString(key, "password", a.password);
    writeString(key, "note", a.note);
    writeDword(key, "camera", a.camera);
}

void WriteUserAccountCount(int n, int oldCount) {
    // Lowering the count first takes the surplus accounts out of every later walk before their
    // keys go. From 5 accounts to 3, the loop deletes keys 3 and 4; when the count grows it
    // deletes nothing.
    writeDword("Users", "n", uint32_t(n));
    // A removed account's password hash does not stay behind.
    for (int i = n; i < std::min(oldCount, kAccountScanLimit); ++i)
        platform::Registry::instance().deleteKey(RecorderKeyPath(accountKey(i).c_str()));
}
