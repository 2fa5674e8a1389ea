#pragma once
// users.dat, byte for byte (USERS_FORMAT.md beside this file): CUser
// records back to back to the end of the file, archive strings, u16 counts,
// u32 fields, little-endian. The codec is pure; the password fields go
// through a PasswordForms object that turns them into their stored form
// and back.

#include "client/core/users.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fl {

// Archive string lengths: one byte below 255; 0xFF + u16 below 0xFFFE;
// else 0xFF, 0xFFFF + u32.
void PutArchiveString(std::string& out, std::string_view s);
// The bytes an archive string of n characters takes.
size_t ArchiveStringSize(size_t n);

// The stored forms of the two password fields.
class PasswordForms {
public:
    virtual ~PasswordForms() = default;
    // Stored field of a user's / a recorder's password; nullopt when it
    // cannot be made (the whole save then fails).
    virtual std::optional<std::string> StoreUserPassword(const CUser& user) = 0;
    virtual std::optional<std::string> StoreRecorderPassword(const CServerManager& recorder) = 0;
    // Fills the user's password or hash from a stored field.
    virtual void LoadUserPassword(std::string field, CUser& user) = 0;
    virtual void LoadRecorderPassword(std::string field, CServerManager& recorder) = 0;
    // Whether a recorder's stored field that still stands is written as it is.
    virtual bool KeepsStoredFields() const { return false; }
};

// The fields as they stand (the format tables of the tests use it).
class PlainPasswordForms final : public PasswordForms {
public:
    std::optional<std::string> StoreUserPassword(const CUser& u) override { return u.password; }
    std::optional<std::string> StoreRecorderPassword(const CServerManager& s) override { return s.password; }
    void LoadUserPassword(std::string field, CUser& u) override { u.password = std::move(field); }
    void LoadRecorderPassword(std::string field, CServerManager& s) override { s.password = std::move(field); }
};

class PasswordSealer;

// The forms users.dat is written in: a user's password as its hash (an
// empty password is sealed, there being nothing to hash), a recorder's
// password sealed. Read: hashes are kept; a recorder's sealed field is kept
// unopened until OpenRecorderPasswords (only the logged-in user's are ever
// needed); a user's sealed field is opened; anything else is a plain-text
// password of an older file. A sealed field no key opens is taken as plain
// text (the bytes are kept, and logged without them).
class StoredPasswordForms final : public PasswordForms {
public:
    explicit StoredPasswordForms(PasswordSealer& sealer) : sealer_(sealer) {}
    std::optional<std::string> StoreUserPassword(const CUser& u) override;
    std::optional<std::string> StoreRecorderPassword(const CServerManager& s) override;
    void LoadUserPassword(std::string field, CUser& u) override;
    void LoadRecorderPassword(std::string field, CServerManager& s) override;
    bool KeepsStoredFields() const override { return true; }
    // Why the last store failed ("" when none did).
    const std::string& error() const { return error_; }

    // Before a save: hashes typed passwords and seals recorder passwords
    // whose stored field is not current, keeping the results in the records
    // (later saves write them as they stand). False when one cannot be made.
    bool Prepare(CUser& user);
    // Opens the user's sealed recorder passwords.
    void OpenRecorderPasswords(CUser& user);

private:
    std::string openOrKeep(std::string field);
    std::optional<std::string> seal(const std::string& plain);
    PasswordSealer& sealer_;
    std::string error_;
};

// The file's bytes; nullopt when a password field cannot be stored.
std::optional<std::string> EncodeUsers(const std::vector<CUser>& users, PasswordForms& forms);

struct DecodedUsers {
    std::vector<CUser> users;  // every complete record, in file order
    bool ok = true;            // false: damaged after the last complete record
    std::string error;         // where and why
};
// Every count and length is checked against the bytes left before anything
// is allocated; a short or hostile file ends with the records read so far.
DecodedUsers DecodeUsers(std::string_view bytes, PasswordForms& forms);
// The same appending each complete record to `users` (no list of its own to
// move them out of); false, with where and why in `error`, when damaged.
bool DecodeUsersInto(std::string_view bytes, PasswordForms& forms, std::vector<CUser>& users, std::string& error);

}  // namespace fl
