/*
 * Checks the English language file at two levels: parsed as an ini, its keys and values must match
 * the compiled entry tables, and read as raw bytes, it must keep its header and line endings.
 */
#include "platform/ini/ini.h"
#include "recorder/core/string_resources.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

std::string trimmed(const std::string& s) {
    auto b = s.find_first_not_of(" \t");
    auto e = s.find_last_not_of(" \t");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

TEST(EnglishLanguageFile, HoldsEveryEntryAsTheTablesSay) {
    platform::ini::IniFile ini;
    ASSERT_TRUE(ini.load(KX_LANG_EN_FILE));
    // Equal counts catch keys the tables lack; the loop below only looks up keys that the tables
    // know.
    EXPECT_EQ(ini.keys("StringTable").size(), LangEntries().size());
    for (int i = 0; i < kLangEntryCount; ++i) {
        // An index with no entry is a gap, not a failure.
        const LangEntryDef* e = FindLangEntry(i);
        if (!e) continue;
        SCOPED_TRACE(e->key);
        auto v = ini.value("StringTable", e->key);
        ASSERT_TRUE(v.has_value());
        EXPECT_EQ(*v, trimmed(LangEntryEnglishText(i)));
        EXPECT_FALSE(v->empty());
    }
}

TEST(EnglishLanguageFile, LinesEndWithCrLf) {
    // Binary mode keeps each \r\n as stored.
    std::ifstream in(KX_LANG_EN_FILE, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string body = ss.str();
    ASSERT_FALSE(body.empty());
    EXPECT_EQ(body.rfind("[StringTable]\r\n", 0), 0u);
    for (size_t i = 0; i < body.size(); ++i) {
        if (body[i] == '\n') {
            ASSERT_TRUE(i > 0 && body[i - 1] == '\r') << "at " << i;
        }
    }
    EXPECT_EQ(body.back(), '\n');
}

}  // namespace
