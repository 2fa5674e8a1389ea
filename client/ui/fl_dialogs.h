#pragma once
// The client's modal dialogs as the control panel's commands and the
// start-up call them. The dialogs work on the application's data through
// `DialogContext` (the program fills it; tests build their own), so this
// layer never reaches the application object.

#include "client/core/startup_rules.h"
#include "client/core/users.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QWidget;
namespace folderpick {
class CFolderDialog;
}

namespace fl {

class CControlSocket;
class CDiscoverySocket;
class CVideoDatagramSocket;
struct DisplaySlot;

// The system's dial-up phone book and links, as the Add Server dialog uses
// them. No implementation is installed here: a null dialer has no entries.
class IDialer {
public:
    virtual ~IDialer() = default;
    // The phone-book entry names; false when they cannot be listed.
    virtual bool Entries(std::vector<std::string>& names) = 0;
    // The system's new-entry dialog; true when an entry was made.
    virtual bool CreateEntry(QWidget* owner) = 0;
    // Whether a link of that entry name (exact) is up.
    virtual bool IsConnected(const std::string& entry) = 0;
    // The entry's stored user name and password; false when unreadable.
    virtual bool ReadDialParams(const std::string& entry, std::string& user, std::string& password) = 0;
    // The Dial-up Connection dialog for the entry; true when it ended with OK.
    virtual bool Dial(QWidget* owner, const std::string& entry, const std::string& user,
                      const std::string& password) = 0;
    virtual void HangUp(const std::string& entry) = 0;
};

// What the dialogs read and change of the running client.
struct DialogContext {
    CUser* user = nullptr;                                        // the logged-in user
    std::vector<std::unique_ptr<CControlSocket>>* controls = nullptr;  // one per recorder of the user
    std::vector<DisplaySlot>* displaySlots = nullptr;                  // the live display slots
    CVideoDatagramSocket* videoSocket = nullptr;
    std::function<CDiscoverySocket*()> discovery;                 // null result: no discovery socket
    PortRange* portRange = nullptr;                               // local TCP ports of control connections
    // Every recorder of the user connected and logged in again, recorder i
    // from local port base + i inside the range (the sockets are closed).
    std::function<void(uint16_t base)> reconnectRecorders;
    // users.dat written with the current user's changes.
    std::function<bool()> saveUsers;
    // The tooltip of camera tile button 1985 + tile over tile rectangle
    // `tile`, given as plain text (names come from the recorders; the panel
    // shows it escaped). Empty while no control panel exists.
    std::function<void(int tile, const std::string& text)> setTileTip;
    IDialer* dialer = nullptr;  // null: no phone book
};

// ---- what the panel's commands and the start-up call ----

// The Login dialog. OK: true with the ID and password entered (the dialog's
// own copy of the password is wiped). Cancel: false.
bool RunLoginDialog(QWidget* owner, std::string& userId, std::string& password);

// Asks for a user ID and password: true on OK (the Login dialog's form).
using LoginAsker = std::function<bool(QWidget* owner, std::string& userId, std::string& password)>;

// The exit and record check: `ask` (the Login dialog when empty), then the
// entered pair against the logged-in user through the user store's check.
// A mismatch shows "Incorrect password!". The entered password is wiped
// after use.
enum class UserCheck { Cancelled, Confirmed, Mismatch };
UserCheck CheckLoggedInUser(QWidget* owner, const CUser& user, const LoginAsker& ask = {});

// The exit confirmation (the About dialog titled "Exit Farlook"): true on OK.
bool ConfirmExit(QWidget* owner);

// Camera Setup: true after OK (assignments, slots, requests and users.dat written).
bool RunCameraSetup(QWidget* owner, DialogContext& context);

// Network Setup: true after OK (ports stored and applied, recorders reconnected).
bool RunNetworkSetup(QWidget* owner, DialogContext& context);

// The folder picker with the client's texts (confirm caption: language
// string 2, "Save"). The chosen folder with a trailing separator, "" on Cancel.
std::string RunFolderDialog();
// The picker with those texts, not yet run.
std::unique_ptr<folderpick::CFolderDialog> MakeFolderDialog();
// Tests: replaces the picker (empty: the dialog again).
void SetFolderDialogForTesting(std::function<std::string()> picker);

}  // namespace fl
