// Writes the English language file: section "StringTable" with every entry's
// key and text, CR LF line ends. Usage: kx_make_lang_file <output file>
#include "recorder/core/string_resources.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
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

    const std::filesystem::path out = argv[1];
    const std::filesystem::path tmp = out.string() + ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        f << body;
        if (!f.flush()) {
            std::fprintf(stderr, "cannot write %s\n", tmp.c_str());
            return 1;
        }
    }
    std::error_code ec;
    std::filesystem::rename(tmp, out, ec);
    if (ec) {
        std::fprintf(stderr, "cannot replace %s: %s\n", out.c_str(), ec.message().c_str());
        return 1;
    }
    return 0;
}
