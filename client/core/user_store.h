#pragma once
// The users of the application object: all users as read from users.dat,
// the logged-in user (a copy), its index, and per recorder of that user the
// dial-up flag and phone-book entry read at log-in. SerializeUsers reads and
// writes the file; LogInUser checks the entered name and password.

#include "client/core/users.h"

#include <cstdint>
#include <string>
#include <vector>

namespace fl {

class CUserStore {
public:
    // The user file; the key file "users.key" sits beside it.
    explicit CUserStore(std::string userFile = {});

    const std::string& userFile() const { return userFile_; }
    void setUserFile(std::string path) { userFile_ = std::move(path); }
    std::string keyFile() const;

    std::vector<CUser> allUsers;
    CUser currentUser;
    int currentIndex = -1;
    std::vector<uint16_t> dialupFlags;
    std::vector<std::string> phoneBook;

    // save: the current user goes back to the position of the user of its
    // name, then every user is written (to a temporary file, flushed, renamed
    // over users.dat, mode 0600); false with the old file untouched when
    // anything fails. load: appends every record read; true only when a
    // record of the current user's name was found (the last one wins) and
    // the file was whole.
    bool SerializeUsers(bool save);

    // Loads the file and checks currentUser.name / .password as entered;
    // shows "User doesn't Exist." or "Incorrect password!" and returns false,
    // or makes the current user a copy of the stored one and reads its
    // dial-up settings.
    bool LogInUser();

    // Whether `entered` is the user's password (hash or, for a file read in
    // plain text, the text itself).
    static bool CheckPassword(const CUser& user, const std::string& entered);

    // Why the last save or load failed ("" when it did not).
    const std::string& lastError() const { return lastError_; }

private:
    void ReadDialUpSettings();
    std::string userFile_;
    std::string lastError_;
};

}  // namespace fl
