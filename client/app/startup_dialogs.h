#pragma once
// The dialogs the start-up runs (log-in, camera setup, center management,
// dial-up) and the dial-up phone book, behind one seam: the client
// interface plugs in its dialogs, tests script them. Until then the
// program runs a plain log-in form and leaves the other three undone
// (logged).

#include <memory>
#include <string>

class QWidget;

namespace fl {

class CClientApp;

class StartupDialogs {
public:
    virtual ~StartupDialogs() = default;
    // OK: true with the entered user ID and password. Cancel: false.
    virtual bool RunLogin(std::string& userId, std::string& password) = 0;
    // Fills the current user's camera setups (and saves); false on Cancel.
    virtual bool RunCameraSetup(CClientApp& app) = 0;
    // Adds and edits the current user's recorders (its result is not used).
    virtual void RunCenterManage(CClientApp& app) = 0;
    // Dials a phone-book entry with its user name and password.
    virtual void RunDialUp(const std::string& entry, const std::string& user, const std::string& password) = 0;
};

// The system's dial-up phone book.
class DialUpBook {
public:
    virtual ~DialUpBook() = default;
    // The entry's user name and password; false when it cannot be read.
    virtual bool ReadEntry(const std::string& entry, std::string& user, std::string& password) = 0;
    // Whether a dial-up connection of that entry name (exact) is active.
    virtual bool IsConnected(const std::string& entry) = 0;
};

// A phone book without entries (no dial-up service is set up here).
class NoDialUpBook final : public DialUpBook {
public:
    bool ReadEntry(const std::string&, std::string&, std::string&) override { return false; }
    bool IsConnected(const std::string&) override { return false; }
};

// The program's stand-ins until the client interface's dialogs arrive: a
// log-in form; the other dialogs are logged as not available.
std::unique_ptr<StartupDialogs> MakeBasicStartupDialogs();

}  // namespace fl
