#include "platform/ini/ini.h"
#include "platform/testing/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;
namespace ini = platform::ini;

namespace {

// A data file as Windows tools write them: CR LF, comments,
// commas, backslashes, '%', quotes, blanks, a repeated section.
constexpr const char* kBase =
    "; live view layout\r\n"
    "[Main]\r\n"
    "Rect=10,20, 300 ,400\r\n"
    "Path=C:\\Kestra\\%s.bmp\r\n"
    "Quoted=\"a b\"\r\n"
    "   Spaced   =   value with blanks   \r\n"
    "Empty=\r\n"
    "Rect=shadowed\r\n"
    "\r\n"
    "[Other]\r\n"
    "key=other\r\n"
    "[main]\r\n"
    "Extra=second part\r\n";

class IniTest : public ::testing::Test {
protected:
    void put(const fs::path& p, const std::string& s) {
        std::ofstream(p, std::ios::binary | std::ios::trunc) << s;
    }
    static std::string slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Base file with one line replaced / removed / inserted.
    static std::string base(std::string_view from, std::string_view to) {
        std::string s = kBase;
        if (!from.empty()) s.replace(s.find(from), from.size(), to);
        return s;
    }

    static std::string without(std::string s, std::string_view line) {
        return s.erase(s.find(line), line.size());
    }

    platform::test::TempDir tmp_{"kx_ini"};
    fs::path dir_ = tmp_.path();
    fs::path file_ = dir_ / "xvslay4.bin";
};

}  // namespace

TEST_F(IniTest, Reads) {
    put(file_, kBase);
    struct Case {
        const char* section;
        const char* key;
        const char* def;
        size_t max;
        std::string want;
    };
    const Case cases[] = {
        {"MAIN", "rect", "-", 255, "10,20, 300 ,400"},      // commas, inner blanks kept
        {"main", "PATH", "-", 255, "C:\\Kestra\\%s.bmp"},   // backslashes and '%' kept
        {"Main", "Quoted", "-", 255, "\"a b\""},            // quotes kept
        {"Main", "spaced", "-", 255, "value with blanks"},  // blanks around trimmed
        {"Main", "Empty", "-", 255, ""},                    // present but empty
        {"Main", "Extra", "-", 255, "second part"},         // repeated section
        {"Main", "Missing", "dflt", 255, "dflt"},
        {"Nowhere", "Rect", "dflt", 255, "dflt"},
        {"Main", "Rect", "-", 5, "10,20"},  // cut to the caller's limit
        {"Main", "Rect", "-", 0, ""},
        {"Main", "Missing", "long default", 4, "long"},
        {"; live view layout", "Rect", "dflt", 255, "dflt"},  // comments are not sections
    };
    for (const auto& c : cases)
        EXPECT_EQ(ini::getString(file_, c.section, c.key, c.def, c.max), c.want) << c.section << "/" << c.key;
    EXPECT_EQ(ini::getString(dir_ / "none.bin", "Main", "Rect", "dflt"), "dflt");
    EXPECT_EQ(ini::sectionNames(file_), (std::vector<std::string>{"Main", "Other"}));
    EXPECT_EQ(ini::keyNames(file_, "MAIN"),
              (std::vector<std::string>{"Rect", "Path", "Quoted", "Spaced", "Empty", "Extra"}));
}

TEST_F(IniTest, ReadsInt) {
    put(file_, "[s]\na=12abc\nb=-7\nc=\nd=abc\ne=99999999999\nf= +5\ng=-99999999999\n");
    struct Case {
        const char* key;
        int want;
    };
    const Case cases[] = {{"a", 12},      {"b", -7}, {"c", 42},      {"d", 0},
                          {"e", INT_MAX}, {"f", 5},  {"g", INT_MIN}, {"missing", 42}};
    for (const auto& c : cases) EXPECT_EQ(ini::getInt(file_, "S", c.key, 42), c.want) << c.key;
}

TEST_F(IniTest, WritesKeepTheRestOfTheFile) {
    using V = std::optional<std::string_view>;
    struct Case {
        const char* name;
        const char* section;
        const char* key;
        V value;
        std::string want;
    };
    const Case cases[] = {
        {"replace", "MAIN", "path", "D:\\x,y", base("Path=C:\\Kestra\\%s.bmp", "Path=D:\\x,y")},
        {"same value", "Main", "Empty", "", kBase},
        {"new key", "other", "New", "1", base("key=other\r\n", "key=other\r\nNew=1\r\n")},
        {"new key before blank", "Main", "New", "1", base("Rect=shadowed\r\n", "Rect=shadowed\r\nNew=1\r\n")},
        {"new section", "Fresh", "k", "v", std::string(kBase) + "\r\n[Fresh]\r\nk=v\r\n"},
        {"delete key", "Main", "QUOTED", std::nullopt, base("Quoted=\"a b\"\r\n", "")},
        {"delete every copy", "Main", "rect", std::nullopt,
         without(base("Rect=10,20, 300 ,400\r\n", ""), "Rect=shadowed\r\n")},
        {"delete missing", "Main", "none", std::nullopt, kBase},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put(file_, kBase);
        EXPECT_TRUE(ini::writeString(file_, c.section, c.key, c.value));
        EXPECT_EQ(slurp(file_), c.want);
    }
}

TEST_F(IniTest, WriteEdgeCases) {
    // New file: CR LF like the data files.
    EXPECT_TRUE(ini::writeString(file_, "Layout", "Count", "4"));
    EXPECT_EQ(slurp(file_), "[Layout]\r\nCount=4\r\n");

    // A file with LF lines and no final line end keeps its style.
    put(file_, "[a]\nx=1");
    EXPECT_TRUE(ini::writeString(file_, "a", "y", "2"));
    EXPECT_EQ(slurp(file_), "[a]\nx=1\ny=2\n");

    // Input that would break the file's structure is refused, file untouched.
    put(file_, kBase);
    EXPECT_FALSE(ini::writeString(file_, "Main", "a=b", "1"));
    EXPECT_FALSE(ini::writeString(file_, "Main", "k", "two\r\nlines"));
    EXPECT_FALSE(ini::writeString(file_, "Ma]in", "k", "1"));
    EXPECT_FALSE(ini::writeString(file_, "", "k", "1"));
    EXPECT_EQ(slurp(file_), kBase);

    EXPECT_TRUE(ini::deleteSection(file_, "MAIN"));  // both occurrences
    EXPECT_EQ(slurp(file_), "; live view layout\r\n[Other]\r\nkey=other\r\n");
    EXPECT_TRUE(ini::deleteSection(dir_ / "none.bin", "Main"));
    EXPECT_FALSE(fs::exists(dir_ / "none.bin"));
    EXPECT_FALSE(ini::writeString(dir_ / "no" / "dir.bin", "s", "k", "v"));
}

// Lines may end in CR alone (old editors), LF or CR LF, mixed; a write keeps
// the file's own line ends and reads back.
TEST_F(IniTest, EveryLineEndIsALineEnd) {
    put(file_, "[a]\rx=1\r[b]\r\ny=2\nz=3");
    EXPECT_EQ(ini::getString(file_, "a", "x", "-"), "1");
    EXPECT_EQ(ini::getString(file_, "b", "y", "-"), "2");
    EXPECT_EQ(ini::getString(file_, "b", "z", "-"), "3");
    EXPECT_EQ(ini::sectionNames(file_), (std::vector<std::string>{"a", "b"}));

    put(file_, "[a]\rx=1\r");
    EXPECT_TRUE(ini::writeString(file_, "a", "y", "2"));
    EXPECT_TRUE(ini::writeString(file_, "c", "k", "v"));
    EXPECT_EQ(slurp(file_), "[a]\rx=1\ry=2\r\r[c]\rk=v\r");
    EXPECT_EQ(ini::getString(file_, "a", "y", "-"), "2");
    EXPECT_EQ(ini::getString(file_, "c", "k", "-"), "v");
}

// The one-off readers keep the parsed file but see every change to it: a
// write of ours, another writer's replacement, an edit in place.
TEST_F(IniTest, ReadersSeeEveryChange) {
    put(file_, kBase);
    EXPECT_EQ(ini::getString(file_, "Other", "key", "-"), "other");
    ASSERT_TRUE(ini::writeString(file_, "Other", "key", "mine"));
    EXPECT_EQ(ini::getString(file_, "Other", "key", "-"), "mine");
    EXPECT_EQ(ini::getInt(file_, "Other", "key", 7), 0);

    const fs::path other = dir_ / "other.tmp";
    put(other, base("key=other", "key=theirs"));
    fs::rename(other, file_);
    EXPECT_EQ(ini::getString(file_, "Other", "key", "-"), "theirs");
    put(file_, "[Other]\nkey=in place, longer\n");
    EXPECT_EQ(ini::getString(file_, "Other", "key", "-"), "in place, longer");
    EXPECT_EQ(ini::keyNames(file_, "other"), std::vector<std::string>{"key"});
    fs::remove(file_);
    EXPECT_EQ(ini::getString(file_, "Other", "key", "-"), "-");
}

TEST_F(IniTest, ReplaceIsAtomicAndKeepsMode) {
    put(file_, kBase);
    ASSERT_EQ(chmod(file_.c_str(), 0640), 0);
    struct stat st;
    ASSERT_EQ(stat(file_.c_str(), &st), 0);
    const ino_t before = st.st_ino;
    ASSERT_TRUE(ini::writeString(file_, "Main", "Rect", "1,2,3,4"));
    ASSERT_EQ(stat(file_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_NE(st.st_ino, before);  // a new file took the name
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(IniTest, FileNameLetterCase) {
    put(dir_ / "KXAlarm.bin", "[Alarm0]\r\nName=Door\r\n");
    EXPECT_EQ(ini::getString(dir_ / "kxalarm.BIN", "alarm0", "name", ""), "Door");
    // A write goes to the file that reading found, not to a second one.
    EXPECT_TRUE(ini::writeString(dir_ / "kxalarm.bin", "Alarm0", "Name", "Gate"));
    EXPECT_EQ(slurp(dir_ / "KXAlarm.bin"), "[Alarm0]\r\nName=Gate\r\n");
    EXPECT_FALSE(fs::exists(dir_ / "kxalarm.bin"));
}

TEST_F(IniTest, CodePages) {
    // CP1252: e-acute and the euro sign; Big5 with a trail byte that is '\'.
    put(file_, "[StringTable]\r\n1=caf\xE9 \x80\r\n2=\xB3\x5C\r\n3=\xE9\xE9\xE9\r\n");
    EXPECT_EQ(ini::getString(file_, "StringTable", "1", "", 255, "CP1252"), "caf\xC3\xA9 \xE2\x82\xAC");
    EXPECT_EQ(ini::getString(file_, "StringTable", "2", "", 255, "CP950"), "\xE8\xA8\xB1");
    // The limit counts characters, never splitting one.
    EXPECT_EQ(ini::getString(file_, "StringTable", "3", "", 2, "CP1252"), "\xC3\xA9\xC3\xA9");
    // Without a code page the bytes pass as they are.
    EXPECT_EQ(ini::getString(file_, "StringTable", "1", ""), "caf\xE9 \x80");

    // UTF-8 (with or without its mark) is not decoded again.
    put(file_, "\xEF\xBB\xBF[StringTable]\r\n1=caf\xC3\xA9\r\n");
    EXPECT_EQ(ini::getString(file_, "stringtable", "1", "", 255, "CP1252"), "caf\xC3\xA9");
    put(file_, "[StringTable]\r\n1=caf\xC3\xA9\r\n");
    EXPECT_EQ(ini::getString(file_, "stringtable", "1", "", 255, "CP1252"), "caf\xC3\xA9");

    EXPECT_EQ(ini::decodeText("a\x81z", "CP1252"), "a\xEF\xBF\xBDz");  // unmapped byte
    EXPECT_EQ(ini::decodeText("ab\xB3", "CP950"), "ab\xEF\xBF\xBD");   // cut character
    EXPECT_EQ(ini::decodeText("x\xE9", "NO-SUCH-CODEPAGE"), "x\xE9");
}

TEST_F(IniTest, IniFileLoadsOnce) {
    ini::IniFile f;
    EXPECT_FALSE(f.load(file_));
    EXPECT_FALSE(f.loaded());
    put(file_, kBase);
    ASSERT_TRUE(f.load(file_));
    fs::remove(file_);  // look-ups need the file no more
    EXPECT_TRUE(f.loaded());
    EXPECT_EQ(f.value("MAIN", "rect"), "10,20, 300 ,400");
    EXPECT_EQ(f.value("Main", "Missing"), std::nullopt);
    EXPECT_EQ(f.get("other", "KEY", "d", 3), "oth");
    EXPECT_EQ(f.get("other", "none", "d"), "d");
    EXPECT_EQ(f.sections(), (std::vector<std::string>{"Main", "Other"}));
    EXPECT_EQ(f.keys("other"), std::vector<std::string>{"key"});
    EXPECT_FALSE(f.load(file_));  // a failed load leaves nothing behind
    EXPECT_EQ(f.value("Main", "Rect"), std::nullopt);
}
