// Writes the playback viewer's English language file (section "StringTable"
// with the 53 keys) from its compiled-in texts.
#include "platform/files/replace_file.h"
#include "playback/core/language_table.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: rw_make_lang_file <file>\n");
        return 1;
    }
    std::string text = "[StringTable]\r\n";
    for (int i = 0; i < kViewerTextCount; ++i)
        text += ViewerTextKey(i) + "=" + ViewerStringResource(FallbackIdOf(i)) + "\r\n";
    if (!platform::replaceFile(argv[1], text)) {
        std::fprintf(stderr, "rw_make_lang_file: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
