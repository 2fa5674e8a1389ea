// The zip extractor: the archive's folder, walking and finding entries,
// extraction with and without flattening, file times in local time, the
// folder helpers, hostile entries (names, kinds, sizes, data) and symlinks
// already in the target, an archive damaged at every byte, and the
// command-line driver.

#include "recorder/setup/zip_extractor.h"
#include "zip_fixture.h"

#include "platform/testing/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>

namespace {
namespace fs = std::filesystem;

std::string ReadFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

void WriteFile(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

// Every path below `root`, relative, symlinks not followed.
std::set<std::string> Tree(const fs::path& root) {
    std::set<std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        out.insert(fs::relative(it->path(), root).string());
    return out;
}

class ScopedTz {
public:
    explicit ScopedTz(const char* tz) {
        const char* old = std::getenv("TZ");
        had_ = old != nullptr;
        if (had_) old_ = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~ScopedTz() {
        if (had_) setenv("TZ", old_.c_str(), 1); else unsetenv("TZ");
        tzset();
    }

private:
    bool had_ = false;
    std::string old_;
};

time_t MTime(const fs::path& p) {
    struct stat st{};
    lstat(p.c_str(), &st);
    return st.st_mtim.tv_sec;
}

class Zip : public ::testing::Test {
protected:
    platform::test::TempDir dir{"kx-zip"};
    std::string Archive(const std::vector<ZipSpec>& entries, const std::string& name = "KXsp.zip") {
        const std::string path = (dir.path() / name).string();
        EXPECT_TRUE(WriteZip(path, entries));
        return path;
    }
};

TEST_F(Zip, ArchiveFolderIsThePathWithoutTheExtensionOfItsLastName) {
    const std::string good = Archive({{"a.txt", "A"}});
    struct Case {
        std::string path;
        std::string folder;
    } cases[] = {
        {good, (dir.path() / "KXsp").string()},
    };
    for (const auto& c : cases) {
        CZipExtractor z(c.path);
        EXPECT_TRUE(z.IsOpen());
        EXPECT_EQ(z.ArchiveFolder(), c.folder);
    }
    // A dot in a folder name is not an extension; no extension keeps the whole path.
    fs::create_directories(dir.path() / "v1.2");
    fs::copy_file(good, dir.path() / "v1.2" / "pkg");
    CZipExtractor plain((dir.path() / "v1.2" / "pkg").string());
    EXPECT_EQ(plain.ArchiveFolder(), (dir.path() / "v1.2" / "pkg").string());
    // A folder longer than the 260-character buffer, a missing file, a non-zip.
    CZipExtractor z;
    EXPECT_FALSE(z.Open("/" + std::string(300, 'x') + ".zip"));
    EXPECT_FALSE(z.Open((dir.path() / "missing.zip").string()));
    WriteFile(dir.path() / "text.zip", "not a zip at all");
    EXPECT_FALSE(z.Open((dir.path() / "text.zip").string()));
    EXPECT_FALSE(z.IsOpen());
    EXPECT_FALSE(z.ExtractAll());
    EXPECT_EQ(z.GetEntryCount(), 0);
    EXPECT_FALSE(z.Close());
}

TEST_F(Zip, ExtractAllKeepsFoldersFlattenDropsThemInfoReadsTheEntry) {
    const std::string path = Archive({{"Setup.exe", "#!/bin/sh\n"},
                                      {"data/", ""},
                                      {"data/a.bin", std::string(70000, 'a')},
                                      {"data\\sub\\b.bin", "bee", 20, 0, 0x5C8F7000, {}, {}, true}});
    CZipExtractor z(path);
    ASSERT_TRUE(z.IsOpen());
    EXPECT_EQ(z.GetEntryCount(), 4);
    ASSERT_TRUE(z.ExtractAll());
    const fs::path out = dir.path() / "KXsp";
    EXPECT_EQ(Tree(out), (std::set<std::string>{"Setup.exe", "data", "data/a.bin", "data/sub", "data/sub/b.bin"}));
    EXPECT_EQ(ReadFile(out / "data/a.bin"), std::string(70000, 'a'));
    EXPECT_EQ(ReadFile(out / "data/sub/b.bin"), "bee");

    const fs::path flat = dir.path() / "flat";
    ASSERT_TRUE(z.ExtractTo(flat.string(), true));
    EXPECT_EQ(Tree(flat), (std::set<std::string>{"Setup.exe", "a.bin", "b.bin"}));

    ZipEntryInfo info;
    ASSERT_TRUE(z.GoToFirst());
    ASSERT_TRUE(z.GoToNext());
    ASSERT_TRUE(z.GetCurrentInfo(info));
    EXPECT_STREQ(info.name, "data/");
    EXPECT_EQ(info.directory, 1u);
    ASSERT_TRUE(z.GoToNext());
    ASSERT_TRUE(z.GoToNext());
    ASSERT_TRUE(z.GetCurrentInfo(info));
    EXPECT_STREQ(info.name, "data/sub/b.bin");  // "\" read as a separator
    EXPECT_EQ(info.directory, 0u);
    EXPECT_EQ(info.uncompressedSize, 3u);
    EXPECT_EQ(info.compressedSize, 3u);
    EXPECT_EQ(info.compression, 0u);
    EXPECT_EQ(info.crc, 0x9140CC69u);  // crc32("bee")
    EXPECT_EQ(info.dosDateTime, 0x5C8F7000u);
    EXPECT_FALSE(z.GoToNext());
    EXPECT_FALSE(z.GetCurrentInfo(info));
}

TEST_F(Zip, GoToFirstByExtensionIgnoresCaseAndNamesWithoutADot) {
    CZipExtractor z(Archive({{"README", "r"}, {"dir.exe/file", "f"}, {"SETUP.EXE", "s"}, {"notes.txt", "n"},
                             {"b.Exe", "b"}}));
    ZipEntryInfo info;
    ASSERT_TRUE(z.GoToFirst("exe"));
    ASSERT_TRUE(z.GetCurrentInfo(info));
    EXPECT_STREQ(info.name, "SETUP.EXE");
    ASSERT_TRUE(z.GoToNext("EXE"));
    ASSERT_TRUE(z.GetCurrentInfo(info));
    EXPECT_STREQ(info.name, "b.Exe");
    EXPECT_FALSE(z.GoToNext("exe"));
    EXPECT_FALSE(z.GoToFirst("dll"));
    ASSERT_TRUE(z.GoToFirst("txt"));
    ASSERT_TRUE(z.GetCurrentInfo(info));
    EXPECT_STREQ(info.name, "notes.txt");
}

TEST_F(Zip, EmptyArchiveFailsAFolderEntryAloneWritesNothing) {
    // minizip's reader does not open an archive without entries; either way it fails.
    CZipExtractor empty(Archive({}, "empty.zip"));
    EXPECT_EQ(empty.GetEntryCount(), 0);
    EXPECT_FALSE(empty.ExtractAll());
    CZipExtractor folder(Archive({{"only/", ""}}, "folder.zip"));
    ASSERT_TRUE(folder.ExtractAll());
    EXPECT_TRUE(fs::is_empty(dir.path() / "folder"));
}

TEST_F(Zip, ExistingFileIsReplacedAndGetsTheEntryTimeAsLocalTime) {
    struct Case {
        const char* tz;
        uint32_t dos;
        int y, mo, d, h, mi, s;  // the same moment in UTC
    } cases[] = {
        {"CET-1CEST,M3.5.0,M10.5.0/3", 0x5CD173CA, 2026, 6, 17, 12, 30, 20},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 0x5D9148A3, 2026, 12, 17, 8, 5, 6},
        {"UTC0", 0x5D9148A3, 2026, 12, 17, 9, 5, 6},
    };
    for (const auto& c : cases) {
        ScopedTz tz(c.tz);
        const fs::path out = dir.path() / "KXsp";
        fs::create_directories(out);
        WriteFile(out / "a.txt", "an older and longer text");
        CZipExtractor z(Archive({{"a.txt", "new", 20, 0, c.dos}}));
        ASSERT_TRUE(z.ExtractAll()) << z.LastError();
        EXPECT_EQ(ReadFile(out / "a.txt"), "new");
        std::tm tm{};
        tm.tm_year = c.y - 1900, tm.tm_mon = c.mo - 1, tm.tm_mday = c.d, tm.tm_hour = c.h, tm.tm_min = c.mi,
        tm.tm_sec = c.s;
        EXPECT_EQ(MTime(out / "a.txt"), timegm(&tm)) << c.tz << " " << std::hex << c.dos;
    }
}

TEST_F(Zip, HostileEntriesAreRefusedAndNothingLandsOutsideTheTarget) {
    const std::string big(600, 'x');
    struct Case {
        const char* what;
        ZipSpec entry;
        bool partFileStays;  // the data was bad only at the entry's end
    } cases[] = {
        {"absolute", {"/etc/kx-evil", "x"}, false},
        {"absolute with backslash", {"\\kx-evil", "x"}, false},
        {"drive letter", {"C:/kx-evil", "x"}, false},
        {"drive letter, relative", {"c:kx-evil", "x"}, false},
        {"UNC", {"\\\\server\\share\\kx-evil", "x"}, false},
        {"dot-dot first", {"../kx-evil", "x"}, false},
        {"dot-dot deeper", {"a/../../kx-evil", "x"}, false},
        {"dot-dot with backslashes", {"a\\..\\..\\kx-evil", "x"}, false},
        {"dot-dot alone", {"..", "x"}, false},
        {"symlink", {"link", "../../kx-evil", kMadeByUnix, UnixMode(S_IFLNK | 0777)}, false},
        {"named pipe", {"pipe", "", kMadeByUnix, UnixMode(S_IFIFO | 0644)}, false},
        {"device", {"dev", "", kMadeByUnix, UnixMode(S_IFCHR | 0644)}, false},
        {"name longer than the buffer", {std::string(300, 'n'), "x"}, false},
        {"declared size over the cap", {"huge.bin", "tiny", 20, 0, 0x5C8F7000, 600ull << 20, {}}, false},
        {"CRC mismatch", {"crc.bin", big, 20, 0, 0x5C8F7000, {}, 0x12345678u}, true},
        {"data shorter than declared", {"short.bin", big, 20, 0, 0x5C8F7000, 700, {}}, true},
        {"data longer than declared", {"long.bin", big, 20, 0, 0x5C8F7000, 500, {}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path sandbox = dir.path() / "sandbox";
        fs::remove_all(sandbox);
        fs::create_directories(sandbox / "a");
        const std::string path = (sandbox / "pkg.zip").string();
        ASSERT_TRUE(WriteZip(path, {{"first.txt", "1"}, c.entry, {"after.txt", "2"}}));
        const std::set<std::string> before = Tree(sandbox);
        CZipExtractor z(path);
        ASSERT_TRUE(z.IsOpen());
        const fs::path target = sandbox / "a" / "b";
        EXPECT_FALSE(z.ExtractTo(target.string()));
        EXPECT_FALSE(z.LastError().empty());
        EXPECT_EQ(ReadFile(target / "first.txt"), "1");
        EXPECT_FALSE(fs::exists(target / "after.txt")) << "later entries stay unextracted";
        // Outside the target nothing changed.
        std::set<std::string> after = Tree(sandbox);
        for (auto it = after.begin(); it != after.end();)
            it = it->rfind("a/b", 0) == 0 ? after.erase(it) : std::next(it);
        EXPECT_EQ(after, before);
        EXPECT_FALSE(fs::exists("/etc/kx-evil"));
        const std::set<std::string> inside = Tree(target);
        EXPECT_EQ(inside.size(), c.partFileStays ? 2u : 1u) << *inside.rbegin();
    }
}

TEST_F(Zip, CapsHoldPerEntryAndForTheWholeArchive) {
    const std::string path = Archive({{"1.bin", std::string(600, '1')}, {"2.bin", std::string(600, '2')},
                                      {"3.bin", std::string(600, '3')}});
    CZipExtractor z(path);
    z.SetCaps(1000, 1500);
    EXPECT_FALSE(z.ExtractTo((dir.path() / "total").string()));
    EXPECT_EQ(Tree(dir.path() / "total"), (std::set<std::string>{"1.bin", "2.bin"}));
    z.SetCaps(500, 1u << 20);
    EXPECT_FALSE(z.ExtractTo((dir.path() / "entry").string()));
    EXPECT_TRUE(fs::is_empty(dir.path() / "entry"));
    z.SetCaps(600, 1800);
    EXPECT_TRUE(z.ExtractTo((dir.path() / "fits").string()));
}

TEST_F(Zip, SymlinksAlreadyInTheTargetAreNeverWrittenThrough) {
    const fs::path outside = dir.path() / "outside";
    const fs::path target = dir.path() / "target";
    fs::create_directories(outside);
    fs::create_directories(target);
    WriteFile(outside / "victim.txt", "keep");
    fs::create_directory_symlink(outside, target / "linkdir");
    fs::create_symlink(outside / "victim.txt", target / "file.txt");
    struct Case {
        const char* what;
        const char* name;
    } cases[] = {{"folder symlink on the way", "linkdir/new.txt"},
                 {"file symlink as the destination", "file.txt"},
                 {"folder symlink deeper", "linkdir/x/y.txt"}};
    for (const auto& c : cases) {
        CZipExtractor z(Archive({{c.name, "evil"}}));
        EXPECT_FALSE(z.ExtractTo(target.string())) << c.what;
        EXPECT_EQ(Tree(outside), std::set<std::string>{"victim.txt"}) << c.what;
        EXPECT_EQ(ReadFile(outside / "victim.txt"), "keep") << c.what;
    }
    // An existing pipe as the destination does not hold the extraction.
    ASSERT_EQ(mkfifo((target / "pipe").c_str(), 0600), 0);
    CZipExtractor z(Archive({{"pipe", "data"}}));
    EXPECT_FALSE(z.ExtractTo(target.string()));
}

TEST_F(Zip, DamageAtEveryByteNeverCrashesOrEscapes) {
    const std::vector<ZipSpec> entries = {{"a/one.txt", "first entry's text"}, {"two.bin", std::string(40, 'z')}};
    const std::string path = Archive(entries, "good.zip");
    const std::string bytes = ReadFile(path);
    const std::set<std::string> contents = {"first entry's text", std::string(40, 'z')};
    const fs::path sandbox = dir.path() / "damage";
    int extracted = 0;
    for (size_t i = 0; i < 2 * bytes.size(); ++i) {
        const bool cut = i < bytes.size();
        std::string damaged = bytes;
        if (cut) {
            damaged.resize(i);
        } else {
            damaged[i - bytes.size()] = char(damaged[i - bytes.size()] ^ 0x5A);
        }
        fs::remove_all(sandbox);
        fs::create_directories(sandbox / "t");
        WriteFile(sandbox / "d.zip", damaged);
        CZipExtractor z((sandbox / "d.zip").string());
        const bool ok = z.IsOpen() && z.ExtractTo((sandbox / "t" / "out").string());
        std::set<std::string> top = Tree(sandbox);
        for (auto it = top.begin(); it != top.end();) it = it->rfind("t/", 0) == 0 ? top.erase(it) : std::next(it);
        EXPECT_EQ(top, (std::set<std::string>{"d.zip", "t"})) << i;
        if (!ok) continue;
        ++extracted;
        for (auto it = fs::recursive_directory_iterator(sandbox / "t" / "out");
             it != fs::recursive_directory_iterator(); ++it)
            if (it->is_regular_file()) {
                EXPECT_TRUE(contents.count(ReadFile(it->path()))) << i << " " << it->path();
            }
    }
    EXPECT_GT(extracted, 0);  // damage in the unused fields still extracts
}

TEST_F(Zip, FolderHelpersAndFileTimes) {
    const fs::path base = dir.path() / "f";
    fs::create_directories(base);
    WriteFile(base / "file", "x");
    EXPECT_FALSE(CreateFolderPath(""));
    EXPECT_FALSE(CreateFolderPath((base / "file").string()));
    EXPECT_FALSE(CreateFolderPath((base / "file" / "below").string()));
    EXPECT_TRUE(CreateFolderPath((base / "a/b/c").string()));
    EXPECT_TRUE(CreateFolderPath((base / "a/b/c/").string()));
    EXPECT_TRUE(CreateFolderPath(base.string() + "\\d\\e"));
    EXPECT_TRUE(fs::is_directory(base / "d" / "e"));
    EXPECT_FALSE(CreateParentFolders("nofolder"));
    EXPECT_TRUE(CreateParentFolders((base / "x/y/file.txt").string()));
    EXPECT_TRUE(fs::is_directory(base / "x" / "y"));
    EXPECT_FALSE(fs::exists(base / "x" / "y" / "file.txt"));

    ScopedTz tz("UTC0");
    EXPECT_TRUE(SetFileTimeFromDos((base / "file").string(), 0x5D9148A3));
    std::tm tm{};
    tm.tm_year = 126, tm.tm_mon = 11, tm.tm_mday = 17, tm.tm_hour = 9, tm.tm_min = 5, tm.tm_sec = 6;
    EXPECT_EQ(MTime(base / "file"), timegm(&tm));
    EXPECT_FALSE(SetFileTimeFromDos((base / "file").string(), 0x5DB148A3)) << "month 13";
    EXPECT_FALSE(SetFileTimeFromDos((base / "missing").string(), 0x5D9148A3));
    fs::create_symlink(base / "file", base / "link");
    EXPECT_FALSE(SetFileTimeFromDos((base / "link").string(), 0x5CD173CA)) << "a symlink is not followed";
    EXPECT_EQ(MTime(base / "file"), timegm(&tm));
}

TEST(ZipNames, FaultsOfNamesAndKinds) {
    struct Case {
        std::string name;
        bool refused;
    } cases[] = {{"a.txt", false}, {"dir/a.txt", false}, {"dir\\a.txt", false}, {"./a", false},
                 {"a..b", false},  {"..a/b", false},     {"", true},           {"/a", true},
                 {"\\a", true},    {"\\\\s\\x", true},   {"C:\\a", true},      {"a/..", true},
                 {"a/../b", true}, {std::string(259, 'n'), false}, {std::string(260, 'n'), true},
                 {std::string("a\0b", 3), true}};
    for (const auto& c : cases) EXPECT_EQ(ZipNameFault(c.name) != nullptr, c.refused) << c.name;
    EXPECT_EQ(ZipKindFault(20, UnixMode(S_IFLNK | 0777)), nullptr) << "DOS host: no Unix mode";
    EXPECT_NE(ZipKindFault(kMadeByUnix, UnixMode(S_IFLNK | 0777)), nullptr);
    EXPECT_EQ(ZipKindFault(kMadeByUnix, UnixMode(S_IFREG | 0755)), nullptr);
    EXPECT_EQ(ZipKindFault(kMadeByUnix, UnixMode(S_IFDIR | 0755)), nullptr);
    EXPECT_EQ(ZipKindFault(kMadeByUnix, 0), nullptr);
}

int RunDriver(const std::vector<std::string>& args) {
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        std::string program = KX_TEST_ZIP_EXTRACT;
        argv.push_back(program.data());
        std::vector<std::string> copy = args;
        for (auto& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        freopen("/dev/null", "w", stderr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(Zip, CommandLineDriverExitsZeroOnlyWhenEveryEntryWasExtracted) {
    const std::string good = Archive({{"Setup.exe", "s"}, {"data/a.bin", "a"}}, "good.zip");
    const std::string bad = Archive({{"ok.txt", "s"}, {"../evil", "a"}}, "bad.zip");
    EXPECT_EQ(RunDriver({good, (dir.path() / "g").string()}), 0);
    EXPECT_EQ(ReadFile(dir.path() / "g" / "data" / "a.bin"), "a");
    EXPECT_EQ(RunDriver({bad, (dir.path() / "b").string()}), 1);
    EXPECT_FALSE(fs::exists(dir.path() / "evil"));
    EXPECT_EQ(RunDriver({(dir.path() / "missing.zip").string(), (dir.path() / "m").string()}), 1);
    EXPECT_EQ(RunDriver({good}), 2);
}

}  // namespace
