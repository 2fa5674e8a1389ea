// zip_extract ARCHIVE FOLDER: unpacks every entry of ARCHIVE into FOLDER
// with the recorder's extractor. Exit 0 only when every entry was extracted;
// 1 with the reason on stderr otherwise; 2 for a wrong command line.

#include "recorder/setup/zip_extractor.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: zip_extract ARCHIVE FOLDER\n");
        return 2;
    }
    CZipExtractor zip;
    if (!zip.Open(argv[1])) {
        std::fprintf(stderr, "zip_extract: %s\n", zip.LastError().c_str());
        return 1;
    }
    if (!zip.ExtractTo(argv[2])) {
        std::fprintf(stderr, "zip_extract: %s\n", zip.LastError().c_str());
        return 1;
    }
    return 0;
}
