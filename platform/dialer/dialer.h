#pragma once
// Dial-up links: a phone book of entries, each dialled with a user name and
// a password, and the links that are up, found again by entry name. Back
// ends: NetworkManager on the system bus (nm_dialer.h; its mobile broadband,
// PPPoE and Bluetooth profiles are the phone book) and a simulated dialer
// whose entries and outcomes come from a settings file (sim_dialer.h).
//
// A dial never blocks: Dial() starts it and returns, the link's progress
// arrives later through the caller's callback on the thread that owns the
// dialer (the GUI thread; its event loop runs the back end). A dial the
// back end refuses at once is the return value, never a callback.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::dialer {

// 0: no link.
using DialHandle = uint64_t;

enum class LinkState { None, Dialling, Connected, Disconnected };

// Error codes a dial ends with (0: none). The numbers are the classic
// dial-up ones, so texts and logs stay comparable.
inline constexpr uint32_t kErrAlreadyConnected = 602;
inline constexpr uint32_t kErrNoEntry = 623;
inline constexpr uint32_t kErrDisconnected = 628;
inline constexpr uint32_t kErrNoDevice = 633;
inline constexpr uint32_t kErrBusy = 676;
inline constexpr uint32_t kErrNoAnswer = 678;
inline constexpr uint32_t kErrNoCarrier = 679;
inline constexpr uint32_t kErrAuthentication = 691;
inline constexpr uint32_t kErrService = 711;
inline constexpr uint32_t kErrFailed = 720;
// The password could not be handed to the back end.
inline constexpr uint32_t kErrSecretAgent = 20001;
// The caller's time-out for the dial ran out.
inline constexpr uint32_t kErrTimedOut = 20002;

// What the dial's callback is told: the new state; for Disconnected, the
// error that ended the link (0: it ended without one, e.g. hung up by this
// side) and the back end's own reason for it (0: none).
struct DialEvent {
    LinkState state = LinkState::None;
    uint32_t error = 0;
    uint32_t extended = 0;
};
using DialCallback = std::function<void(DialHandle, const DialEvent&)>;

struct DialParams {
    std::string entry;
    std::string user;
    std::string password;  // handed to the back end only; never logged or stored
};

class IDialer {
public:
    virtual ~IDialer() = default;
    // The phone book's entry names; false when it cannot be read. A back
    // end whose service is not running lists none (true, empty).
    virtual bool ListEntries(std::vector<std::string>& names) = 0;
    // The entry's stored user name (the password is not read back: "").
    // False when there is no such entry.
    virtual bool GetEntryParams(const std::string& entry, DialParams& params) = 0;
    // Starts dialling. The handle, or 0 with *error set when the back end
    // refuses at once. Events follow on the owning thread until HangUp, or
    // after Connected until the link goes down.
    virtual DialHandle Dial(const DialParams& params, DialCallback onEvent, uint32_t* error) = 0;
    virtual LinkState State(DialHandle link) = 0;
    // Ends the link or the dial; no event follows.
    virtual void HangUp(DialHandle link) = 0;
    // The link of that entry name (exact) that is dialling or up, else 0.
    virtual DialHandle FindActive(const std::string& entry) = 0;
    // The text of an error code; "" when there is none.
    virtual std::string ErrorText(uint32_t code) const;
};

// The shared texts of the codes above.
std::string DialErrorText(uint32_t code);

// The back end a setting names: "sim:<file>" the simulated dialer over that
// file (relative to the program folder unless absolute); anything else
// NetworkManager on the system bus.
std::unique_ptr<IDialer> MakeDialer(std::string_view setting);

}  // namespace platform::dialer
