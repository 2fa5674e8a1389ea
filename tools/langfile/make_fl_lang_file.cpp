// Writes Farlook's English language file from the client's compiled-in
// tables: every [StringTable] key with its resource's text, then one
// section per dialog with its controls' template texts.
//
//   fl_make_lang_file <out-file>

#include "client/core/client_strings.h"
#include "platform/files/replace_file.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fl_make_lang_file <out-file>\n");
        return 2;
    }
    std::string out = "[StringTable]\r\n";
    for (const fl::StringTableKey& k : fl::StringTableKeys()) {
        std::string text = fl::LoadResourceString(k.resourceId);
        // An ini value holds one line: a text of several stays empty here,
        // and the program shows its resource.
        if (text.find('\n') != std::string::npos) text.clear();
        out += std::string(k.key) + "=" + text + "\r\n";
    }
    std::string section;
    for (const fl::DialogText& d : fl::DialogTexts()) {
        if (section != d.section) {
            section = d.section;
            out += "\r\n[" + section + "]\r\n";
        }
        out += std::string(d.key) + "=" + d.text + "\r\n";
    }
    if (!platform::replaceFile(argv[1], out)) {
        std::fprintf(stderr, "fl_make_lang_file: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
