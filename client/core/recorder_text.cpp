/*
 * Turns a recorder's bytes into readable text, asking the settings for the code page anew with
 * each text decoded.
 */
#include "client/core/recorder_text.h"

#include "client/core/client_settings.h"
#include "platform/ini/ini.h"

namespace fl {

std::string RecorderCodePage() { return ReadRegistryString("network", "CodePage", "CP1252", 64); }

std::string DecodeRecorderText(std::string_view bytes) {
    const std::string page = RecorderCodePage();
    return platform::ini::decodeText(bytes, page.c_str());
}

}  // namespace fl
