// An alarm rule's message file: any bytes read as fields; the one-line
// fields never hold a line break or NUL, and fields that can be stored read
// back unchanged from the bytes written for them.
#include <cstdlib>

#include "fuzz/fuzz_support.h"
#include "recorder/devices/alarm_mail_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const AlarmMailFields f = ParseAlarmMailText(text);
    for (const std::string* v : {&f.server, &f.from, &f.to, &f.cc, &f.subject})
        if (v->find_first_of(std::string("\r\n\0", 3)) != std::string::npos) std::abort();
    if (AlarmMailFieldsFault(f).empty()) {
        AlarmMailFields want = f;
        const AlarmMailFields back = ParseAlarmMailText(FormatAlarmMailText(f));
        want.message = ParseAlarmMailText(FormatAlarmMailText(want)).message;  // line ends become CR LF
        if (!(back == want)) std::abort();
    }
    return 0;
}
