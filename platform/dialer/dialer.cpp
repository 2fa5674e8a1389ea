/*
 * Turns dial error codes into texts and picks the back end that a setting asks for. A back end
 * that does not override ErrorText answers with the shared texts.
 */
#include "platform/dialer/dialer.h"

#include "platform/appdir/app_dir.h"
#include "platform/dialer/nm_dialer.h"
#include "platform/dialer/sim_dialer.h"

#include <filesystem>

namespace platform::dialer {

std::string DialErrorText(uint32_t code) {
    switch (code) {
    case kErrAlreadyConnected: return "The connection is already up.";
    case kErrNoEntry: return "The phone-book entry for this connection was not found.";
    case kErrDisconnected: return "The connection was closed by the remote side before it was completed.";
    case kErrNoDevice: return "The modem or device is in use or not set up for dialling out.";
    case kErrBusy: return "The line is busy.";
    case kErrNoAnswer: return "The remote side did not answer.";
    case kErrNoCarrier: return "No carrier was detected.";
    case kErrAuthentication: return "The user name or password was not accepted.";
    case kErrService: return "The dial-up service is not running.";
    case kErrFailed: return "The connection could not be set up.";
    case kErrSecretAgent: return "The password could not be handed to the network service.";
    case kErrTimedOut: return "The connection was not set up in time.";
    // An empty text means the code has none here, which includes 0.
    default: return {};
    }
}

std::string IDialer::ErrorText(uint32_t code) const { return DialErrorText(code); }

std::unique_ptr<IDialer> MakeDialer(std::string_view setting) {
    // substr stops at the end of a shorter setting, so "sim" without the colon selects
    // NetworkManager. The prefix is matched in lower case only.
    if (setting.substr(0, 4) == "sim:") {
        std::filesystem::path file(setting.substr(4));
        // "sim:lines.ini" means lines.ini in the program folder, while "sim:/tmp/lines.ini" is
        // used as it stands.
        if (file.is_relative()) file = appDirPath() / file;
        return std::make_unique<SimDialer>(file);
    }
    return std::make_unique<NmDialer>();
}

}  // namespace platform::dialer
