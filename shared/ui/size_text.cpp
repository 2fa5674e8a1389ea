#include "shared/ui/size_text.h"

#include <cstdio>

std::string FormatSizeText(uint64_t mb) {
    char buf[64];
    // 1034 MB leaves 10 over; 10 * 1000 / 1024 truncates to 9, giving "1. 9 GB".
    if (mb >= 1024)
        std::snprintf(buf, sizeof buf, "%d.%2d %cB", int(mb / 1024), int((mb % 1024) * 1000 / 1024), 'G');
    else
        std::snprintf(buf, sizeof buf, "%d.%2d %cB", int(mb), 0, 'M');
    return buf;
}
