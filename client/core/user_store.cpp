/*
 * Reads and writes the user file and checks a log-in against it. LogInUser empties allUsers, loads
 * the file, compares the password, then makes currentUser a copy of the matching record with its
 * recorder passwords opened and its dial-up settings read. Saving goes the other way: currentUser
 * replaces its entry in allUsers, passwords get their stored forms, and the encoded bytes replace
 * the file. Failures of either direction leave their reason in lastError_.
 */
#include "client/core/user_store.h"

#include "client/core/client_history_log.h"
#include "client/core/client_settings.h"
#include "client/core/messages.h"
#include "client/core/password_seal.h"
#include "client/core/users_file.h"
#include "platform/files/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>

namespace fl {

namespace {

// The file's bytes in a buffer of its size, read without clearing it first.
bool readWholeFile(const std::string& path, std::unique_ptr<char[]>& out, size_t& size) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && st.st_size >= 0;
    size = 0;
    // The buffer starts uninitialised, so only the first `size` bytes may be used.
    if (ok) out = std::make_unique_for_overwrite<char[]>(size_t(st.st_size));
    // A file cut meanwhile ends where its bytes end.
    while (ok && size < size_t(st.st_size)) {
        const ssize_t n = ::read(fd, out.get() + size, size_t(st.st_size) - size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        // Zero means the file ended early: ok stays true and size tells what came, say 60 of 100
        // bytes. The decoder then finds any record cut short.
        if (n <= 0) break;
        size += size_t(n);
    }
    ::close(fd);
    return ok;
}

}  // namespace

CUserStore::CUserStore(std::string userFile) : userFile_(std::move(userFile)) {}

// Worked out on each call, so it follows setUserFile. A bare file name has no parent, which gives
// "users.key" in the working directory.
std::string CUserStore::keyFile() const {
    return (std::filesystem::path(userFile_).parent_path() / "users.key").string();
}

// A hash takes precedence; the text is compared only for a record that has none.
bool CUserStore::CheckPassword(const CUser& user, const std::string& entered) {
    if (!user.passwordHash.empty()) return VerifyUserPassword(user.passwordHash, entered);
    return SameSecret(user.password, entered);
}

bool CUserStore::SerializeUsers(bool save) {
    lastError_.clear();
    if (save) {
        // Typed passwords are hashed, and new recorder passwords sealed,
        // once: the records keep the stored forms for later saves.
        PasswordSealer sealer(keyFile());
        StoredPasswordForms forms(sealer);
        // Prepared before it is copied into the list, so that currentUser itself keeps the hash
        // and sealed fields and the next save need not make them again.
        bool prepared = forms.Prepare(currentUser);
        for (size_t i = 0; prepared && i < allUsers.size(); ++i) {
            if (allUsers[i].name == currentUser.name) {
                allUsers[i] = currentUser;
                currentIndex = int(i);
                break;
            }
        }
        // The first failure stops the preparing of further users, and nothing is written.
        for (CUser& u : allUsers) prepared = prepared && forms.Prepare(u);
        if (!prepared) {
            lastError_ = forms.error();
            WriteHistoryLog("users.dat not saved: %s", lastError_.c_str());
            return false;
        }
        const auto bytes = EncodeUsers(allUsers, forms);
        if (!bytes) {
            // Encoding can fail with no error from the forms when a user has more than 65535
            // recorders or cameras.
            lastError_ = forms.error().empty() ? "a record does not fit the file's counts" : forms.error();
            WriteHistoryLog("users.dat not saved: %s", lastError_.c_str());
            return false;
        }
        if (!platform::replaceFile(userFile_, *bytes, 0600)) {
            lastError_ = "users.dat cannot be written";
            WriteHistoryLog("users.dat not saved: it cannot be written");
            return false;
        }
        return true;
    }

    std::unique_ptr<char[]> bytes;
    size_t size = 0;
    if (!readWholeFile(userFile_, bytes, size)) {
        lastError_ = "users.dat cannot be opened";
        return false;
    }
    PasswordSealer sealer(keyFile());
    StoredPasswordForms forms(sealer);
    // Loading appends, so the search below starts at the first new record: with 2 users present
    // and 3 read, it covers indexes 2 to 4.
    const size_t first = allUsers.size();
    const bool whole = DecodeUsersInto(std::string_view(bytes.get(), size), forms, allUsers, lastError_);
    bytes.reset();
    bool found = false;
    for (size_t i = first; i < allUsers.size(); ++i) {
        if (allUsers[i].name == currentUser.name) {
            currentIndex = int(i);
            found = true;
        }
    }
    // Damage makes the load fail even if the name was found before the broken record; the records
    // read up to there stay in allUsers.
    if (!whole) {
        WriteHistoryLog("users.dat is damaged: %s", lastError_.c_str());
        return false;
    }
    return found;
}

bool CUserStore::LogInUser() {
    // Taken out first, so that a failed log-in leaves no typed password in currentUser.
    const std::string entered = currentUser.password;
    currentUser.password.clear();
    // The load appends and sets currentIndex only on a match; without these resets an earlier
    // log-in's records and index would remain.
    allUsers.clear();
    currentIndex = -1;
    if (!SerializeUsers(false) || currentIndex < 0) {
        ShowLocalizedError(130, 5012);
        return false;
    }
    const CUser& stored = allUsers[size_t(currentIndex)];
    if (!CheckPassword(stored, entered)) {
        ShowLocalizedError(128, 5010);
        return false;
    }
    currentUser = stored;
    {
        // Opens the recorder passwords of this user alone. The entry in allUsers and those of
        // other users keep their fields as loaded.
        PasswordSealer sealer(keyFile());
        StoredPasswordForms forms(sealer);
        forms.OpenRecorderPasswords(currentUser);
    }
    // Kept for this run: the record command asks for it again, and a save
    // hashes a password read in plain text.
    if (currentUser.passwordHash.empty()) currentUser.password = entered;
    ReadDialUpSettings();
    return true;
}

// Keeps dialupFlags and phoneBook parallel to the recorders: one entry is added to each per
// recorder, even if nothing is read.
void CUserStore::ReadDialUpSettings() {
    dialupFlags.clear();
    phoneBook.clear();
    const bool safe = IsSafeUserName(currentUser.name);
    if (!safe) WriteHistoryLog("The user name is not usable as a settings key; no dial-up entries are read");
    const std::string key = "ServerManager\\" + currentUser.name;
    for (size_t i = 0; i < currentUser.recorders.size(); ++i) {
        const std::string flagName = "dialup" + std::to_string(i);
        const std::string entryName = "PhoneBook" + std::to_string(i);
        const uint16_t flag = safe ? uint16_t(ReadRegistryDword(key.c_str(), flagName.c_str(), 0)) : 0;
        dialupFlags.push_back(flag);
        // With flags 0, 1, 0 the phone book becomes empty, entry, empty, so index 1 still belongs
        // to recorder 1.
        phoneBook.push_back(flag == 1 ? ReadRegistryString(key.c_str(), entryName.c_str(), "", 255) : std::string());
    }
}

}  // namespace fl
