#pragma once
// The client's own users, their recorders and camera assignments: the
// persistent records of users.dat (users_file.h) with the copy rules the
// windows rely on. Passwords are held in memory as the user typed them;
// what the file keeps of them is in users_file.h.

#include "client/core/live_history.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace fl {

inline constexpr uint16_t kNoIndex = 0xFFFF;
inline constexpr int kSlotCount = 16;

// The camera assignment of one display slot.
struct CCameraSetup {
    std::string name;
    uint16_t recorderIndex = kNoIndex;  // position in the user's recorders
    uint16_t camera = kNoIndex;
    uint32_t display = 0;
    uint32_t record = 0;
    // Not stored: set while a due schedule records the slot, and the PTZ bit.
    uint32_t schedule = 0;
    uint32_t ptz = 0;
    // The live view's decode history of the slot (never copied).
    LiveDecodeHistory history;

    bool operator==(const CCameraSetup&) const = default;
};

// One recorder of a user. The control connection of the network side is
// not part of the record; the masks of its log-in reply are kept here for
// the windows that read them.
struct CServerManager {
    std::string name;
    std::string address;  // dotted IPv4 or a host name
    std::string user;      // the account on the recorder
    std::string password;  // that account's password, sent at log-in
    // The numbers side by side: no padding in a record a loaded file holds
    // thousands of.
    uint32_t port = 9090;
    uint32_t cameraMask = 0;  // requested cameras, bit n = camera n
    uint32_t linkQuality = 0; // 0 (LAN) .. 10 (slowest modem)
    // Not stored: the PTZ camera mask of the recorder's log-in reply.
    uint32_t ptzMask = 0;
    // The password field as users.dat holds it (sealed), kept so that an
    // unchanged password is neither opened nor sealed again: `password` is
    // valid once the field was opened (storedOpened), and the field is
    // written back while `password` is still what it opened to.
    std::string storedPassword;
    std::string storedPlain;
    bool storedOpened = false;

    // A new password: sealed at the next save.
    void SetPassword(const std::string& plain) {
        password = plain;
        storedPassword.clear();
        storedPlain.clear();
        storedOpened = false;
    }
    // Whether the stored field still stands for `password`.
    bool StoredFieldCurrent() const {
        return !storedPassword.empty() && (storedOpened ? password == storedPlain : password.empty());
    }

    bool SamePersistent(const CServerManager& o) const {
        return name == o.name && address == o.address && port == o.port && user == o.user &&
               password == o.password && cameraMask == o.cameraMask && linkQuality == o.linkQuality;
    }
};

// A user of the client. `password` is what was typed (or read from a file
// in plain text); `passwordHash` the salted slow hash the file keeps. A
// user whose password was not typed in this run has only the hash.
struct CUser {
    std::string name;
    std::string password;
    std::string passwordHash;
    std::vector<CServerManager> recorders;
    std::vector<CCameraSetup> cameras;

    // A new password: the hash is made again at the next save.
    void SetPassword(const std::string& plain) {
        password = plain;
        passwordHash.clear();
    }
};

// The PTZ bit of a camera setup from its recorder's PTZ mask: bit
// (camera mod 32); 0 without a recorder.
uint32_t SlotPtzValue(const CCameraSetup& setup, const std::vector<CServerManager>& recorders);
// Recomputes the PTZ value of every camera setup of the user.
void UpdateSlotPtzFlags(CUser& user);
// The PTZ value of slot 0..15 (0 for other slots).
uint32_t GetSlotPtzFlag(const CUser& user, int slot);

// The initial live frame interval of a link quality (0..10); -1 above 10
// (the control connection keeps its default).
int LinkQualityInterval(uint32_t linkQuality);

}  // namespace fl
