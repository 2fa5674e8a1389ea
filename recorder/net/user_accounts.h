#pragma once
// The recorder's user accounts and the log-in check that every log-in of
// the system goes through (start-up, log-in/log-out dialog, remote clients,
// browsers, alarm acknowledgement).
//
// Settings under the recorder's branch:
//   Users     n          number of accounts (missing: 0, every log-in fails)
//   Users\<i> (unnamed)  user ID, compared byte for byte
//             password   salted slow hash of the password (see below)
//             level      0 System Manager .. 3 User (missing: 2)
//             camera     camera rights: bit i camera i, bit 16 audio (missing: 0)
//             name, note full name and comment (shown on the users page)
//
// Passwords are kept only as salted slow hashes. A value that is not a hash
// is the older reversible base64 form: it is still accepted, and replaced by
// a hash the first time its password is given correctly.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

inline constexpr int kMaxUserAccounts = 20;
inline constexpr size_t kMaxPasswordLength = 15;
inline constexpr size_t kMaxUserIdLength = 31;
inline constexpr int kUserNotLoggedIn = -1;
// The rights a level-0 user gets whatever the account says.
inline constexpr uint32_t kAllCameraRights = 0x00FFFFFF;
inline constexpr uint32_t kAudioRight = 0x10000;

// "System Manager", "Administrator", "Operator", "User"; "" for other levels.
const char* UserLevelName(int level);

// The reversible form of older stores: base64 without fill characters,
// at most 18 bytes in (24 characters out).
std::string Base64Encode(std::string_view text);
// At most 24 characters in, 17 bytes out; stops at the first character
// outside the alphabet.
std::string Base64Decode(std::string_view text);

// The level (0 to 3, or the negative level an account is barred with) of
// the first account whose user ID and password both match; -1 when none
// does. On a match `rights` (when given) gets kAllCameraRights for level 0,
// else the account's camera value; otherwise it is left as it was.
int CheckUserLogin(const char* userId, const char* password, uint32_t* rights = nullptr);

// The level of the first account whose user ID is `userId` (byte for byte),
// as a log-in would give it, or `fallback` when there is none (or the ID is
// empty). A start that skips the log-in trusts the accounts, never a value
// that anyone can write next to them.
int AccountLevelOf(std::string_view userId, int fallback);

// The `camera` value (default 0) of the first account whose user ID is
// `userId`, byte for byte; 0 when no account has it. Password and level are
// not looked at.
uint32_t AccountCameraValue(std::string_view userId);

// A salted slow hash of the password for the store; "" when it cannot be
// made (the password is then not stored).
std::string HashPassword(std::string_view password);
bool IsPasswordHash(std::string_view stored);

// Stores the password of account `index` as a hash. False for a bad index,
// a password over kMaxPasswordLength, or a failed hash.
bool SetUserPassword(int index, std::string_view password);

// First start after installation: the installation leaves account 0's
// password in plain text; it becomes a hash. A hash already there stays.
void ConvertInstalledPassword();

// When no account exists, creates account 0 as System Manager with all
// cameras, its user ID and password taken from the settings
// `system` `DefaultUser` and `system` `DefaultPassword` (defaults below).
// True when it created the account.
inline constexpr const char* kDefaultUserId = "admin";
inline constexpr const char* kDefaultPassword = "admin";
bool InstallDefaultAccount();

// One account as the users page edits it. `password` is the stored form as
// it is kept (a hash, or an older reversible value); the page never shows
// or decodes it.
struct UserAccount {
    std::string id;
    std::string name;
    std::string note;
    std::string password;
    int level = 2;
    uint32_t camera = 0;
};

// Users 0 .. n - 1 as stored (missing values as their defaults).
std::vector<UserAccount> ReadUserAccounts();
// Writes account `index` under Users\<index>; the count is not touched.
void WriteUserAccount(int index, const UserAccount& account);
// Writes `n` and removes the accounts' keys from `n` to `oldCount` - 1.
void WriteUserAccountCount(int n, int oldCount);
