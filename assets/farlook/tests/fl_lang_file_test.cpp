// The staged English language file holds every [StringTable] key with its
// resource's text and every dialog text of the client core.
#include "client/core/client_strings.h"
#include "platform/ini/ini.h"

#include <gtest/gtest.h>

namespace {

TEST(FarlookLanguageFile, HoldsEveryKeyAndDialogText) {
    platform::ini::IniFile ini;
    ASSERT_TRUE(ini.load(FL_LANG_EN_FILE));
    EXPECT_EQ(ini.keys("StringTable").size(), size_t(fl::kStringTableCount));
    for (const fl::StringTableKey& k : fl::StringTableKeys()) {
        const auto v = ini.value("StringTable", k.key);
        ASSERT_TRUE(v) << k.key;
        const std::string resource = fl::LoadResourceString(k.resourceId);
        EXPECT_FALSE(resource.empty()) << k.key << " has no English fallback";
        // Ini values lose their surrounding blanks; texts of several lines stay empty.
        std::string expected = resource.find('\n') == std::string::npos ? resource : std::string();
        while (!expected.empty() && expected.back() == ' ') expected.pop_back();
        EXPECT_EQ(*v, expected) << k.key;
    }
    for (const fl::DialogText& d : fl::DialogTexts()) EXPECT_EQ(ini.get(d.section, d.key, "?", 511), d.text);
}

}  // namespace
