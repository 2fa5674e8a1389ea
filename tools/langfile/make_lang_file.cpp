// Writes the English language file: section "StringTable" with every entry's
// key and text, then the windows' caption sections, CR LF line ends. Usage: kx_make_lang_file <output file>
#include "platform/files/replace_file.h"
#include "recorder/core/string_resources.h"
#include "recorder/setup/setup_captions.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output file>\n", argv[0]);
        return 2;
    }
    std::string body = "[StringTable]\r\n";
    for (const LangEntryDef& e : LangEntries()) {
        std::string text = LangEntryEnglishText(e.entry);
        if (text.empty() || text.find_first_of("\r\n") != std::string::npos) {
            std::fprintf(stderr, "entry %d (%s): text empty or not one line\n", e.entry, e.key);
            return 1;
        }
        body += std::string(e.key) + "=" + text + "\r\n";
    }

    std::string section;
    for (const CaptionDef& c : SetupCaptions()) {
        if (section != c.section) {
            section = c.section;
            body += "\r\n[" + section + "]\r\n";
        }
        body += std::string(c.key) + "=" + c.text + "\r\n";
    }

    if (!platform::replaceFile(argv[1], body)) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
