/*
 * Turns users into the bytes of the user file and back. EncodeUsers sizes each piece, makes room
 * and writes it through a Cursor; DecodeUsersInto runs a Reader over the bytes until they end, so
 * the two must agree on the order and width of fields. How a password is stored is left to a
 * PasswordForms object. StoredPasswordForms writes user passwords as hashes and recorder passwords
 * sealed, and its Prepare leaves these forms on the records so that encoding can copy them.
 */
#include "client/core/users_file.h"

#include "client/core/client_history_log.h"
#include "client/core/password_seal.h"

#include <cstring>

namespace fl {

namespace {

// Fields written at a cursor into room made for the whole record: one size
// check per record instead of one per field.
class Cursor {
public:
    // `room` must be the exact size of what follows: too much leaves zero bytes in the file, too
    // little lets the writes run past the end. p_ points into `out`, so nothing else may grow it
    // while the cursor is in use.
    Cursor(std::string& out, size_t room) {
        const size_t at = out.size();
        out.resize(at + room);
        p_ = out.data() + at;
    }
    void u16(uint16_t v) {
        p_[0] = char(v & 0xFF);
        p_[1] = char(v >> 8);
        p_ += 2;
    }
    void u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) p_[i] = char((v >> (8 * i)) & 0xFF);
        p_ += 4;
    }
    // The length prefix takes 1, 3 or 7 bytes. A string of 300 bytes is written as FF 2C 01 and
    // then its text, 303 bytes in all; ArchiveStringSize has to give the same figure.
    void str(std::string_view s) {
        const size_t n = s.size();
        if (n < 0xFF) {
            *p_++ = char(n);
        } else if (n < 0xFFFE) {
            *p_++ = char(0xFF);
            u16(uint16_t(n));
        } else {
            *p_++ = char(0xFF);
            u16(0xFFFF);
            u32(uint32_t(n));
        }
        // An empty view may hold a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (n) std::memcpy(p_, s.data(), n);
        p_ += n;
    }

private:
    char* p_;
};

// The smallest record of each kind: what a count must leave room for.
constexpr size_t kMinRecorderBytes = 1 + 1 + 4 + 1 + 1 + 4 + 4;
// 13 bytes: the length byte of an empty name, two 16-bit and two 32-bit fields. A change to
// readCamera's fields needs a change here, or count() may refuse valid files.
constexpr size_t kMinCameraBytes = 1 + 2 + 2 + 4 + 4;

// Reads fields in order and checks each against the bytes left. After a false the record is
// unusable and callers stop, which is why they chain the reads with &&.
class Reader {
public:
    explicit Reader(std::string_view b) : b_(b) {}
    size_t left() const { return b_.size() - pos_; }
    size_t pos() const { return pos_; }
    bool atEnd() const { return pos_ == b_.size(); }

    bool u8(uint8_t& v) {
        if (left() < 1) return fail("a byte");
        v = uint8_t(b_[pos_++]);
        return true;
    }
    bool u16(uint16_t& v) {
        if (left() < 2) return fail("a 16-bit field");
        // Through uint8_t because char may be signed: a byte of 0x80 or more would otherwise
        // extend its sign over the upper bits.
        v = uint16_t(uint8_t(b_[pos_]) | uint8_t(b_[pos_ + 1]) << 8);
        pos_ += 2;
        return true;
    }
    bool u32(uint32_t& v) {
        if (left() < 4) return fail("a 32-bit field");
        v = 0;
        for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(b_[pos_ + size_t(i)])) << (8 * i);
        pos_ += 4;
        return true;
    }
    bool str(std::string& s) {
        uint8_t b8 = 0;
        if (!u8(b8)) return false;
        uint32_t len = b8;
        if (b8 == 0xFF) {
            uint16_t w = 0;
            if (!u16(w)) return false;
            len = w;
            if (w == 0xFFFF && !u32(len)) return false;
        }
        // Tested before the copy, so a huge length in a short file allocates nothing. Comparing
        // with left() also avoids a sum that could overflow.
        if (len > left()) return fail("a string of " + std::to_string(len) + " bytes");
        s.assign(b_.substr(pos_, len));
        pos_ += len;
        return true;
    }
    // A count of records of at least `minBytes` each.
    bool count(uint16_t& n, size_t minBytes, const char* what) {
        if (!u16(n)) return false;
        // Callers resize a vector to n next. A count of 60000 recorders needs at least 960000
        // bytes, so in a file of 100 it is refused before any memory is taken.
        if (size_t(n) * minBytes > left()) return fail(std::to_string(n) + " " + what);
        return true;
    }
    const std::string& error() const { return error_; }

private:
    // Returns false so that a read can end with it, and keeps the first message, the one nearest
    // the cause.
    bool fail(const std::string& what) {
        if (error_.empty())
            error_ = "the file ends at byte " + std::to_string(b_.size()) + " where " + what + " at byte " +
                     std::to_string(pos_) + " needs more";
        return false;
    }
    std::string_view b_;
    size_t pos_ = 0;
    std::string error_;
};

bool readRecorder(Reader& r, CServerManager& s, PasswordForms& forms) {
    std::string password;
    if (!(r.str(s.name) && r.str(s.address) && r.u32(s.port) && r.str(s.user) && r.str(password) &&
          r.u32(s.cameraMask) && r.u32(s.linkQuality)))
        return false;
    // Handed over once the whole record is read; the forms decide whether the text is kept sealed
    // or taken as the password.
    forms.LoadRecorderPassword(std::move(password), s);
    return true;
}

bool readCamera(Reader& r, CCameraSetup& c) {
    return r.str(c.name) && r.u16(c.recorderIndex) && r.u16(c.camera) && r.u32(c.display) && r.u32(c.record);
}

bool readUser(Reader& r, CUser& u, PasswordForms& forms) {
    std::string password;
    if (!r.str(u.name) || !r.str(password)) return false;
    uint16_t n = 0;
    if (!r.count(n, kMinRecorderBytes, "recorder records")) return false;
    u.recorders.resize(n);
    for (auto& s : u.recorders)
        if (!readRecorder(r, s, forms)) return false;
    if (!r.count(n, kMinCameraBytes, "camera setup records")) return false;
    u.cameras.resize(n);
    for (auto& c : u.cameras)
        if (!readCamera(r, c)) return false;
    forms.LoadUserPassword(std::move(password), u);
    return true;
}

}  // namespace

// For example 254 bytes take 255, 255 take 258 and 65534 take 65541.
size_t ArchiveStringSize(size_t n) { return n + (n < 0xFF ? 1 : n < 0xFFFE ? 3 : 7); }

void PutArchiveString(std::string& out, std::string_view s) { Cursor(out, ArchiveStringSize(s.size())).str(s); }

// Writes the users one after another without a leading count. A failure gives no value at all, so
// a caller cannot save half a list.
std::optional<std::string> EncodeUsers(const std::vector<CUser>& users, PasswordForms& forms) {
    // One buffer of about the file's size: growing it step by step costs
    // more than the encoding.
    size_t size = 0;
    // This sum only serves reserve(): a wrong estimate costs a reallocation or some memory, while
    // the sizes given to each Cursor below must be exact.
    for (const CUser& u : users) {
        size += ArchiveStringSize(u.name.size()) + ArchiveStringSize(128) + 4;
        for (const CServerManager& s : u.recorders)
            size += ArchiveStringSize(s.name.size()) + ArchiveStringSize(s.address.size()) +
                    ArchiveStringSize(s.user.size()) + ArchiveStringSize(kSealOverhead + s.password.size()) + 12 +
                    (s.storedPassword.size() > kSealOverhead + s.password.size() ? s.storedPassword.size() : 0);
        for (const CCameraSetup& c : u.cameras) size += ArchiveStringSize(c.name.size()) + 12;
    }
    std::string out;
    out.reserve(size);
    for (const CUser& u : users) {
        // u16 counts: a record that does not fit them is refused whole.
        if (u.recorders.size() > 0xFFFF || u.cameras.size() > 0xFFFF) return std::nullopt;
        const auto password = forms.StoreUserPassword(u);
        if (!password) return std::nullopt;
        {
            // A cursor is done with before the next one makes room (and may move the bytes).
            Cursor c(out, ArchiveStringSize(u.name.size()) + ArchiveStringSize(password->size()) + 2);
            c.str(u.name);
            c.str(*password);
            c.u16(uint16_t(u.recorders.size()));
        }
        for (const CServerManager& s : u.recorders) {
            // A stored field that still stands is written as it is.
            std::optional<std::string> sealed;
            std::string_view field = s.storedPassword;
            if (!s.StoredFieldCurrent() || !forms.KeepsStoredFields()) {
                sealed = forms.StoreRecorderPassword(s);
                if (!sealed) return std::nullopt;
                // `field` is a view, so `sealed` is declared outside this block to live until the
                // field is written.
                field = *sealed;
            }
            Cursor c(out, ArchiveStringSize(s.name.size()) + ArchiveStringSize(s.address.size()) +
                              ArchiveStringSize(s.user.size()) + ArchiveStringSize(field.size()) + 12);
            c.str(s.name);
            c.str(s.address);
            c.u32(s.port);
            c.str(s.user);
            c.str(field);
            c.u32(s.cameraMask);
            c.u32(s.linkQuality);
        }
        // Two bytes for the count, then each camera's name and 12 bytes of numbers; one cursor
        // covers the whole list.
        size_t cameras = 2;
        for (const CCameraSetup& cs : u.cameras) cameras += ArchiveStringSize(cs.name.size()) + 12;
        Cursor c(out, cameras);
        c.u16(uint16_t(u.cameras.size()));
        for (const CCameraSetup& cs : u.cameras) {
            c.str(cs.name);
            c.u16(cs.recorderIndex);
            c.u16(cs.camera);
            c.u32(cs.display);
            c.u32(cs.record);
        }
    }
    return out;
}

DecodedUsers DecodeUsers(std::string_view bytes, PasswordForms& forms) {
    DecodedUsers d;
    d.ok = DecodeUsersInto(bytes, forms, d.users, d.error);
    return d;
}

// Appends to `users` and returns true for empty input. On failure the complete records before the
// broken one stay.
bool DecodeUsersInto(std::string_view bytes, PasswordForms& forms, std::vector<CUser>& users, std::string& error) {
    const size_t first = users.size();
    Reader r(bytes);
    while (!r.atEnd()) {
        // Read where it stays: no record of its own to move in afterwards.
        if (!readUser(r, users.emplace_back(), forms)) {
            users.pop_back();
            // Numbered from 1 within this input: with 2 users there before and 3 read well, the
            // size after the removal is 5, which gives record 4.
            error = "record " + std::to_string(users.size() - first + 1) + ": " + r.error();
            return false;
        }
    }
    return true;
}

// ---- the stored forms ---------------------------------------------------------------

std::optional<std::string> StoredPasswordForms::StoreUserPassword(const CUser& u) {
    // After Prepare a typed password already has its hash, so encoding copies it and does no slow
    // hashing.
    if (!u.passwordHash.empty()) return u.passwordHash;
    if (!u.password.empty()) {
        std::string hash = HashUserPassword(u.password);
        if (hash.empty()) {
            error_ = "a password hash cannot be made";
            return std::nullopt;
        }
        return hash;
    }
    // A user with neither hash nor password gets a sealed empty text, not a hash.
    return seal(std::string());
}

std::optional<std::string> StoredPasswordForms::StoreRecorderPassword(const CServerManager& s) {
    if (s.StoredFieldCurrent()) return s.storedPassword;
    return seal(s.password);
}

std::optional<std::string> StoredPasswordForms::seal(const std::string& plain) {
    std::string why;
    auto sealed = sealer_.Seal(plain, &why);
    if (!sealed) error_ = why;
    return sealed;
}

// Gives each password its stored form on the record itself. It stops at the first failure with
// error_ set; forms made before that stay and are used again next time.
bool StoredPasswordForms::Prepare(CUser& u) {
    if (!u.password.empty() && u.passwordHash.empty()) {
        u.passwordHash = HashUserPassword(u.password);
        if (u.passwordHash.empty()) {
            error_ = "a password hash cannot be made";
            return false;
        }
    }
    for (CServerManager& s : u.recorders) {
        if (s.StoredFieldCurrent()) continue;
        auto sealed = StoreRecorderPassword(s);
        if (!sealed) return false;
        s.storedPassword = std::move(*sealed);
        // Remembers what the field stands for: StoredFieldCurrent then holds until `password`
        // changes, and later saves write the same field.
        s.storedPlain = s.password;
        s.storedOpened = true;
    }
    return true;
}

// Skips recorders without a sealed field and those already opened, so a second call does not
// overwrite a password changed since.
void StoredPasswordForms::OpenRecorderPasswords(CUser& u) {
    for (CServerManager& s : u.recorders) {
        if (s.storedPassword.empty() || s.storedOpened) continue;
        s.password = openOrKeep(s.storedPassword);
        // Set even when opening failed and the field's own text was returned, so the next save
        // writes that field back unchanged.
        s.storedPlain = s.password;
        s.storedOpened = true;
    }
}

// Gives the opened text or, if the field is not sealed or cannot be opened, the field itself; only
// a failed opening is logged.
std::string StoredPasswordForms::openOrKeep(std::string field) {
    std::string plain, why;
    switch (sealer_.Open(field, plain, &why)) {
        case PasswordSealer::OpenResult::Opened: return plain;
        case PasswordSealer::OpenResult::Failed:
            WriteHistoryLog("users.dat: %s; the field is kept as it stands", why.c_str());
            return field;
        case PasswordSealer::OpenResult::NotSealed: break;
    }
    return field;
}

// A field that is no hash leaves passwordHash empty, so the next save hashes the password unless
// it is empty.
void StoredPasswordForms::LoadUserPassword(std::string field, CUser& u) {
    if (IsUserPasswordHash(field)) {
        u.password.clear();
        u.passwordHash = std::move(field);
        return;
    }
    u.password = openOrKeep(std::move(field));
    u.passwordHash.clear();
}

// A sealed field is stored unopened, which spares the work for users who do not log in;
// OpenRecorderPasswords opens it later. Plain text goes through SetPassword, so the next save
// seals it.
void StoredPasswordForms::LoadRecorderPassword(std::string field, CServerManager& s) {
    if (PasswordSealer::LooksSealed(field)) {
        s.password.clear();
        s.storedPassword = std::move(field);
        s.storedOpened = false;
    } else {
        s.SetPassword(field);
    }
}

}  // namespace fl
