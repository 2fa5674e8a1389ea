#include "recorder/core/lang_format.h"

#include <gtest/gtest.h>

#include <string>

// Language texts are outside input: every placeholder, good or hostile,
// gives a defined text and never reads past the arguments.
TEST(LangFormat, PlaceholdersFromATable) {
    struct Case {
        const char* format;
        std::string want;
    } cases[] = {
        {"more than %dMB.", "more than 450MB."},
        {"%d.%2d %cB", "450. 7 MB"},
        {"camera %1 failed", "camera 450 failed"},
        {"%1 and %2", "450 and 7"},
        {"100 %%", "100 %"},
        {"%s", "450"},           // a number for %s prints as the number
        {"%-5d|", "450  |"},
        {"%05d", "00450"},
        {"%x", "1c2"},
        // too few arguments: the rest stay as written
        {"%d %d %d %d", "450 7 77 %d"},
        {"%9", "%9"},
        // unknown or hostile conversions
        {"%n%p%a", "%n%p%a"},
        {"%.1f%%", "450.0%"},  // a number for %f prints as a real number
        {"%s%s%s%s%s", "45077M%s%s"},
        {"%999999999d", "%999999999d"},
        {"%.99999s", "%.99999s"},
        {"trailing %", "trailing %"},
        {"%l", "%l"},
        {"", ""},
    };
    for (const Case& c : cases) {
        std::string got;
        if (std::string(c.format) == "%d %d %d %d") got = FormatLangText(c.format, {450, 7, 77});
        else if (std::string(c.format) == "%s%s%s%s%s") got = FormatLangText(c.format, {450, 77, "M"});
        else if (std::string(c.format) == "%d.%2d %cB") got = FormatLangText(c.format, {450, 7, 'M'});
        else got = FormatLangText(c.format, {450, 7});
        EXPECT_EQ(got, c.want) << c.format;
    }
}

TEST(LangFormat, TextArgumentsForNumbersAndWidths) {
    EXPECT_EQ(FormatLangText("Failed to create folder %1.", {std::string("/srv/x")}), "Failed to create folder /srv/x.");
    EXPECT_EQ(FormatLangText("%d", {std::string("abc")}), "abc");
    EXPECT_EQ(FormatLangText("[%5s]", {"ab"}), "[   ab]");
    EXPECT_EQ(FormatLangText("[%.2s]", {"abcdef"}), "[ab]");
    EXPECT_EQ(CheckWindowsVersion(), 2);
}
