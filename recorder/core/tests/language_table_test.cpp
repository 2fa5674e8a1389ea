/*
 * Tests how the interface language is chosen and how texts are looked up. The number stored in the
 * registry selects a file under SetupLang/KX, Load reads it into a table, and GetLangString and
 * GetLangText consult the application-wide table before falling back to the built-in resource or
 * the caller's default. The fixture gives every test an empty directory and no registry key, so a
 * test writes its files and sets the language before it calls Load.
 */
#include "recorder/core/language_table.h"

#include "platform/appdir/app_dir.h"
#include "platform/registry/registry.h"
#include "recorder/core/string_resources.h"
#include "recorder/core/tests/test_env.h"

#include <fstream>
#include <set>
#include <tuple>

namespace fs = std::filesystem;

namespace {

constexpr const char* kKey = "SOFTWARE\\Quillon Systems";

class LanguageTableTest : public TempDirTest {
protected:
    void SetUp() override {
        // The base class goes first because dir_ is used right after it.
        TempDirTest::SetUp();
        platform::setAppDirForTesting(dir_.string() + "/");
        fs::create_directories(dir_ / "SetupLang" / "KX");
        // The registry outlives a single test; a language left by an earlier one would decide
        // which file is loaded here.
        platform::Registry::instance().deleteKey(kKey);
    }
    void TearDown() override {
        // The lookup functions read this shared table, so texts loaded by one test would otherwise
        // show up in the next.
        AppLanguageTable().Clear();
        platform::Registry::instance().deleteKey(kKey);
        platform::setAppDirForTesting("");
        TempDirTest::TearDown();
    }
    // Writes the bytes untouched, which the \r\n line ends and the code page tests depend on.
    void writeLangFile(const char* name, const std::string& body) {
        std::ofstream(dir_ / "SetupLang" / "KX" / name, std::ios::binary) << body;
    }
    void setLanguage(uint32_t id) { platform::Registry::instance().setDword(kKey, "Language", id); }
};

TEST_F(LanguageTableTest, LanguageIdToFile) {
    // 1031 is the full id for German, yet it maps to English: an id is matched as it stands and
    // not reduced to its primary language, 7.
    const std::pair<int, const char*> table[] = {
        {5, "KXString_cz.bin"},      {7, "KXString_ger.bin"},    {10, "KXString_spa.bin"},
        {16, "KXString_ita.bin"},    {17, "KXString_jap.bin"},   {21, "KXString_po.bin"},
        {25, "KXString_rus.bin"},    {31, "KXString_tur.bin"},   {0x404, "KXString_tc.bin"},
        {0x40C, "KXString_fra.bin"}, {0x804, "KXString_sc.bin"}, {0x816, "KXString_por.bin"},
        {0, "KXString_en.bin"},      {9, "KXString_en.bin"},     {1031, "KXString_en.bin"},
        {-1, "KXString_en.bin"},
    };
    for (auto [id, name] : table) {
        SCOPED_TRACE(id);
        // No language files exist in this test, so the name is formed without looking at the disk.
        EXPECT_EQ(CLanguageTable::GetFileName(id), dir_.string() + "/SetupLang/KX/" + name);
    }
}

TEST_F(LanguageTableTest, ChosenLanguageLoadsItsFile) {
    writeLangFile("KXString_ger.bin",
                  "[StringTable]\r\nIDS_Camera=Kamera\r\nIDS_Record=Aufnahme\r\n"
                  "[IDD_LogIn]\r\nIDOK=Anmelden\r\n");
    // The "(en)" mark tells this file's text from the built-in "Camera", so each check shows which
    // source answered.
    writeLangFile("KXString_en.bin", "[StringTable]\r\nIDS_Camera=Camera (en)\r\n");
    setLanguage(7);
    CLanguageTable& t = AppLanguageTable();
    t.Load();
    EXPECT_EQ(t.languageId(), 7);
    EXPECT_EQ(fs::path(t.file()).filename(), "KXString_ger.bin");
    // 37 is the table entry and 3189 the string resource used when the table has no text for it.
    EXPECT_EQ(GetLangString(37, 3189), "Kamera");
    EXPECT_EQ(GetLangString(27), "Aufnahme");
    // Entries the file lacks fall back to the string resource.
    EXPECT_EQ(GetLangString(49, 5002), "Some files are missing or destroyed. Please re-install the program.");
    EXPECT_EQ(GetLangText("IDD_LogIn", "IDOK", "OK"), "Anmelden");
    // The key is not in the file, so the caller's default comes back.
    EXPECT_EQ(GetLangText("idd_login", "IDC_STATIC_UserId", "User ID:"), "User ID:");
    // Outside 0-252 and the unused numbers: only the resource.
    EXPECT_EQ(GetLangString(253, 3189), "Camera");
    EXPECT_EQ(GetLangString(75, 3189), "Camera");

    t.Clear();
    // After Clear the answer is the built-in text and not the English file's, so lookups do not
    // reload anything.
    EXPECT_EQ(GetLangString(37, 3189), "Camera");
}

TEST_F(LanguageTableTest, UnknownIdsAndStringValuesGiveEnglish) {
    writeLangFile("KXString_ger.bin", "[StringTable]\r\nIDS_Camera=Kamera\r\n");
    writeLangFile("KXString_en.bin", "[StringTable]\r\nIDS_Camera=Camera (en)\r\n");
    struct Case {
        const char* name;
        bool asString;
        uint32_t id;
        int expectedId;
    };
    // The string-typed "7" reads as 0 instead of German, while the numeric 1031 is kept as the id
    // even though English is loaded for it.
    const Case cases[] = {{"full German id", false, 1031, 1031}, {"string-typed", true, 7, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.asString) {
            platform::Registry::instance().setString(kKey, "Language", "7");
        } else {
            setLanguage(c.id);
        }
        CLanguageTable t;
        t.Load();
        EXPECT_EQ(t.languageId(), c.expectedId);
        EXPECT_EQ(fs::path(t.file()).filename(), "KXString_en.bin");
        EXPECT_EQ(t.Entry(37), "Camera (en)");
    }
}

TEST_F(LanguageTableTest, MissingLanguageFileFallsBackToEnglish) {
    writeLangFile("KXString_en.bin", "[StringTable]\r\nIDS_Camera=Camera (en)\r\n");
    setLanguage(25);
    CLanguageTable t;
    t.Load();
    // The id keeps the user's choice; only the file name tells that English stood in for it.
    EXPECT_EQ(t.languageId(), 25);
    EXPECT_EQ(fs::path(t.file()).filename(), "KXString_en.bin");
    EXPECT_EQ(t.Entry(37), "Camera (en)");
}

TEST_F(LanguageTableTest, NoStoreKeyLoadsNothing) {
    writeLangFile("KXString_en.bin", "[StringTable]\r\nIDS_Camera=Camera (en)\r\n");
    CLanguageTable& t = AppLanguageTable();
    // setLanguage was not called, so the key does not exist. That differs from a stored 0, which
    // loads the English file; here even an existing file is left alone.
    t.Load();
    EXPECT_EQ(t.languageId(), 0);
    EXPECT_EQ(t.file(), "");
    EXPECT_EQ(GetLangString(37, 3189), "Camera");
    EXPECT_EQ(GetLangText("IDD_LogIn", "IDOK", "OK"), "OK");
}

TEST_F(LanguageTableTest, LegacyCodePagesAreDecoded) {
    // E4 is a-umlaut in the Western code page. The u after it is no hex digit, so it ends the
    // escape.
    writeLangFile("KXString_ger.bin", "[StringTable]\r\nIDS_Record=Aufnahme l\xE4uft\r\n");
    writeLangFile("KXString_rus.bin", "[StringTable]\r\nIDS_Camera=\xCA\xE0\xEC\xE5\xF0\xE0\r\n");
    // The code page has to follow the language: E8 is c with caron in the Central European page
    // but e-grave in the Western one.
    writeLangFile("KXString_cz.bin", "[StringTable]\r\nIDS_Camera=Kamera \xE8\xED\xF8\r\n");
    writeLangFile("KXString_spa.bin", "[StringTable]\r\nIDS_Record=Grabaci\xC3\xB3n\r\n");
    const std::tuple<uint32_t, int, const char*> cases[] = {
        {7, 27, "Aufnahme l\u00e4uft"},
        {25, 37, "\u041a\u0430\u043c\u0435\u0440\u0430"},
        {5, 37, "Kamera \u010d\u00ed\u0159"},
        {10, 27, "Grabaci\u00f3n"},  // already UTF-8: kept
    };
    for (auto [id, entry, text] : cases) {
        SCOPED_TRACE(id);
        setLanguage(id);
        CLanguageTable t;
        t.Load();
        // Expected texts are UTF-8, whatever encoding the file had.
        EXPECT_EQ(t.Entry(entry), text);
    }
}

TEST_F(LanguageTableTest, LongEntryIsCut) {
    writeLangFile("KXString_en.bin", "[StringTable]\r\nIDS_Note=" + std::string(700, 'n') + "\r\n");
    // Any stored number will do to make Load read a file; 0 selects the English one.
    setLanguage(0);
    CLanguageTable t;
    t.Load();
    EXPECT_EQ(t.Entry(20), std::string(511, 'n'));
    // The same line is cut at two lengths: the numbered entry keeps 511 characters, the lookup by
    // section and key 255.
    EXPECT_EQ(t.Lookup("StringTable", "IDS_Note"), std::string(255, 'n'));
}

TEST(StringTables, EntriesAndResourcesAgree) {
    std::set<std::string> keys;
    int count = 0;
    for (int i = 0; i < kLangEntryCount; ++i) {
        const LangEntryDef* e = FindLangEntry(i);
        // These three numbers have no entry. With 253 numbers in total, 0 to 252, that leaves the
        // 250 counted below.
        if (i == 75 || i == 146 || i == 159) {
            EXPECT_EQ(e, nullptr) << i;
            continue;
        }
        ASSERT_NE(e, nullptr) << i;
        EXPECT_EQ(e->entry, i);
        // insert reports false for a key already present, so two entries sharing a key fail here.
        EXPECT_TRUE(keys.insert(e->key).second) << e->key;
        EXPECT_FALSE(LangEntryEnglishText(i).empty()) << e->key;
        // Every paired resource has its text but 207's: the alarm caption is
        // empty when the language file lacks it.
        EXPECT_EQ(LoadResourceString(e->resourceId).empty(), i == 207) << e->key;
        ++count;
    }
    EXPECT_EQ(count, 250);
    EXPECT_EQ(LoadResourceString(12345), "");
    EXPECT_STREQ(LangEntryKey(49), "IDS_FileMissing");
    EXPECT_STREQ(LangEntryKey(252), "IDS_RelayHigh");
    EXPECT_EQ(LangEntryResource(85), 5023);
    // A number without an entry gives resource 0 rather than an error.
    EXPECT_EQ(LangEntryResource(146), 0);
}

}  // namespace
