/*
 * Checks the registry store through its public calls and through the bytes and files it leaves on
 * disk. Tests work on a store file in a temporary folder of their own, and many write through one
 * Registry object and read through a fresh one, so the answer has to come from the file and not
 * from a cache. Damaged, too deep or very large stores are written straight to disk, either
 * hand-built with a valid checksum or made by altering a real store. Cross-process behaviour is
 * tested with forked children that report through their exit status. The last test alone uses the
 * process-wide instance and an environment variable.
 */
#include "platform/registry/registry.h"
#include "platform/testing/temp_dir.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;
using platform::Registry;
using platform::RegType;
using platform::RegValue;

namespace {

// Has no hive prefix, so it lies under the machine hive. The backslashes are doubled for C++; the
// path itself has single ones.
constexpr const char* kBranch = "SOFTWARE\\Quillon Systems\\QMR\\system";

// Googletest builds a new fixture object for each test, so a test starts with a path to a store
// that does not exist yet.
class RegistryTest : public ::testing::Test {
protected:
    // Reads the whole file in binary, so stores can be compared byte for byte. A file that cannot
    // be opened gives an empty string.
    static std::string slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    // Must stay declared before dir_ and file_: members are initialised in declaration order, and
    // both paths are derived from this one.
    platform::test::TempDir tmp_{"kx_registry"};
    fs::path dir_ = tmp_.path();
    fs::path file_ = dir_ / "registry.dat";
};

// Runs body in a child process; returns its exit status (0 = passed).
template <typename F>
int inChild(F body) {
    // The child gets a copy of the parent's memory, including any Registry cache already filled.
    // What it changes there never reaches the parent; only its files and its exit status do.
    const pid_t pid = fork();
    // _exit skips exit handlers and stdio flushing, and keeps the child from returning into the
    // rest of the test run.
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal has no exit status, so it is reported as 100, which no body here
    // returns itself.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

// A store file of the given key records: (path, value names), each value a DWORD.
std::string storeBytes(const std::vector<std::pair<std::string, std::vector<std::string>>>& keys) {
    std::string body;
    // Appends the low byte first whatever the machine's byte order: 7 becomes 07 00 00 00.
    auto u32 = [](std::string& out, uint32_t v) {
        for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i));
    };
    for (const auto& [path, values] : keys) {
        // A key record is the path length, the full path with its hive, the value count and then
        // the values. Strings carry a length and no terminator.
        u32(body, uint32_t(path.size()));
        body += path;
        u32(body, uint32_t(values.size()));
        for (const auto& name : values) {
            u32(body, uint32_t(name.size()));
            body += name;
            // The type and the data size of a DWORD are both 4, so these two fields look alike.
            // The data after them is the number 7, which the tests expect back.
            u32(body, 4);
            u32(body, 4);
            u32(body, 7);
        }
    }
    // The header takes 16 bytes: the mark at 0, the number 1 at 4, the key count at 8 and the
    // checksum at 12. The damage test patches these offsets directly, so a change of layout must
    // be made there too.
    std::string out = "KXRG";
    u32(out, 1);
    u32(out, uint32_t(keys.size()));
    // The checksum covers the body only, not the header. It is right for whatever keys are passed
    // in, so a store built here can be refused only for its content.
    u32(out, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
    return out + body;
}

// Counts SOFTWARE as the first level and leaves the hive out: 3 gives SOFTWARE\a\a. The loop
// starts at 1 for that reason.
std::string deepPath(size_t levels) {
    std::string path = "SOFTWARE";
    for (size_t i = 1; i < levels; ++i) path += "\\a";
    return path;
}

}  // namespace

TEST_F(RegistryTest, MissingStoreReadsEmpty) {
    Registry reg(file_);
    EXPECT_FALSE(reg.keyExists(kBranch));
    EXPECT_FALSE(reg.getDword(kBranch, "debug"));
    EXPECT_FALSE(reg.getString(kBranch, "path"));
    EXPECT_TRUE(reg.subKeys("SOFTWARE").empty());
    EXPECT_FALSE(fs::exists(file_));  // reads never create it
}

TEST_F(RegistryTest, LetterCaseIgnoredAndKept) {
    {
        Registry reg(file_);
        ASSERT_TRUE(reg.setDword("SOFTWARE\\Quillon Systems\\QMR\\System", "Debug", 7));
        ASSERT_TRUE(reg.setDword("software\\quillon systems\\qmr\\SYSTEM", "hwType", 1));
        // Finds the value created as "Debug" and replaces 7 with 9. The name keeps its first
        // spelling, as the list of value names below shows.
        ASSERT_TRUE(reg.setDword("HKLM\\Software\\Quillon Systems\\QMR\\system", "DEBUG", 9));
    }
    Registry reg(file_);  // fresh from the file
    EXPECT_EQ(reg.getDword("HKEY_LOCAL_MACHINE\\software\\QUILLON SYSTEMS\\qmr\\system", "debug"), 9u);
    EXPECT_EQ(reg.getDword(kBranch, "HWTYPE"), 1u);
    EXPECT_EQ(reg.subKeys("SOFTWARE\\Quillon Systems\\QMR"), std::vector<std::string>{"System"});
    EXPECT_EQ(reg.valueNames(kBranch), (std::vector<std::string>{"Debug", "hwType"}));
    // An empty path means the machine hive itself, so this lists its top-level keys.
    EXPECT_EQ(reg.subKeys(""), std::vector<std::string>{"SOFTWARE"});
}

TEST_F(RegistryTest, UserHiveIsSeparate) {
    Registry reg(file_);
    ASSERT_TRUE(
        reg.setString("HKEY_CURRENT_USER\\Software\\Quillon Systems\\Kestra\\SoundList", "File1", "a.wav"));
    EXPECT_EQ(reg.getString("HKCU\\software\\quillon systems\\kestra\\soundlist", "file1"), "a.wav");
    EXPECT_FALSE(reg.keyExists("Software\\Quillon Systems\\Kestra"));
    // The bare hive name, without a backslash after it, is accepted as the root of the user hive.
    EXPECT_EQ(reg.subKeys("HKCU"), std::vector<std::string>{"Software"});
}

TEST_F(RegistryTest, TypedValues) {
    Registry reg(file_);
    // Ends in zero bytes on purpose: a binary value must keep them, while a string read drops
    // trailing NULs.
    const uint8_t blob[] = {0, 1, 2, 0xff, 0, 0};
    ASSERT_TRUE(reg.setValue(kBranch, "blob", RegType::Binary, blob, sizeof blob));
    ASSERT_TRUE(reg.setValue(kBranch, "exact", RegType::String, "abc", 3));  // no NUL
    ASSERT_TRUE(reg.setValue(kBranch, "term", RegType::String, "abc\0\0", 5));
    ASSERT_TRUE(reg.setDword(kBranch, "num", 0x12345678));
    ASSERT_TRUE(reg.setString(kBranch, "", "default"));
    // A null pointer is allowed with size 0. The value then exists and reads as an empty string,
    // which differs from the empty optional of a missing value.
    ASSERT_TRUE(reg.setValue(kBranch, "empty", RegType::String, nullptr, 0));

    Registry fresh(file_);
    RegValue v;
    ASSERT_TRUE(fresh.getValue(kBranch, "BLOB", v));
    EXPECT_EQ(v.type, RegType::Binary);
    EXPECT_EQ(v.data, std::vector<uint8_t>(blob, blob + sizeof blob));
    ASSERT_TRUE(fresh.getValue(kBranch, "exact", v));
    EXPECT_EQ(v.data.size(), 3u);  // stored with the writer's byte count
    EXPECT_EQ(fresh.getString(kBranch, "exact"), "abc");
    EXPECT_EQ(fresh.getString(kBranch, "term"), "abc");
    EXPECT_EQ(fresh.getString(kBranch, ""), "default");
    EXPECT_EQ(fresh.getString(kBranch, "empty"), "");
    ASSERT_TRUE(fresh.getValue(kBranch, "num", v));
    EXPECT_EQ(v.data, (std::vector<uint8_t>{0x78, 0x56, 0x34, 0x12}));  // little-endian
    EXPECT_EQ(fresh.getDword(kBranch, "num"), 0x12345678u);
    // The conveniences check the type.
    EXPECT_FALSE(fresh.getDword(kBranch, "exact"));
    EXPECT_FALSE(fresh.getString(kBranch, "num"));
    // setValue does not match the size against the type, so a two-byte DWORD is stored. It is
    // getDword that refuses it.
    ASSERT_TRUE(fresh.setValue(kBranch, "short", RegType::Dword, "\1\2", 2));
    EXPECT_FALSE(fresh.getDword(kBranch, "short"));
}

TEST_F(RegistryTest, DeleteKeyIsRecursive) {
    Registry reg(file_);
    ASSERT_TRUE(reg.setDword("SOFTWARE\\Q\\Users\\0", "level", 0));
    ASSERT_TRUE(reg.setDword("SOFTWARE\\Q\\Users\\1\\deep", "x", 1));
    ASSERT_TRUE(reg.setDword("SOFTWARE\\Q\\Other", "keep", 1));
    ASSERT_TRUE(reg.deleteKey("software\\q\\USERS"));
    EXPECT_FALSE(reg.keyExists("SOFTWARE\\Q\\Users\\1\\deep"));
    EXPECT_FALSE(reg.keyExists("SOFTWARE\\Q\\Users"));
    EXPECT_EQ(reg.getDword("SOFTWARE\\Q\\Other", "keep"), 1u);
    EXPECT_FALSE(reg.deleteKey("SOFTWARE\\Q\\Users"));  // already gone
    EXPECT_FALSE(reg.deleteKey(""));                    // a hive stays

    ASSERT_TRUE(reg.createKey("SOFTWARE\\Q\\Empty\\Child"));
    // A key without values or subkeys must still get its own record in the file, or a fresh object
    // would not find it.
    EXPECT_TRUE(Registry(file_).keyExists("SOFTWARE\\Q\\Empty\\Child"));
    EXPECT_TRUE(reg.deleteValue("SOFTWARE\\Q\\Other", "KEEP"));
    EXPECT_FALSE(reg.deleteValue("SOFTWARE\\Q\\Other", "keep"));
    // Removing the last value leaves the key in place; keys go only through deleteKey.
    EXPECT_TRUE(reg.keyExists("SOFTWARE\\Q\\Other"));
}

TEST_F(RegistryTest, RefusesOversizedNames) {
    Registry reg(file_);
    EXPECT_FALSE(reg.setDword("SOFTWARE\\" + std::string(256, 'k'), "v", 1));
    EXPECT_FALSE(reg.setDword("SOFTWARE", std::string(16384, 'n'), 1));
    // The limit holds for one path component, not the whole path: 255 characters pass and 256 are
    // refused.
    EXPECT_TRUE(reg.setDword("SOFTWARE\\" + std::string(255, 'k'), "v", 1));
}

// Deep key chains would grow the store with the square of their depth (each
// key record repeats its path): the API refuses them with a reason, and a
// file that holds one is damaged; neither brings the store down.
TEST_F(RegistryTest, KeyDepthIsCapped) {
    Registry reg(file_);
    // 64 levels below the hive is the deepest path accepted; the hive is not counted.
    EXPECT_TRUE(reg.setDword(deepPath(64), "v", 1));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(reg.setDword(deepPath(65), "v", 1));
    EXPECT_FALSE(reg.createKey(deepPath(65)));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("deeper than 64 levels"), std::string::npos) << err;
    // The refused calls must leave the key at the limit and its value untouched.
    EXPECT_EQ(reg.getDword(deepPath(64), "v"), 1u);

    // About 16,000 levels in a 32 KiB file.
    std::string deep = "HKLM";
    for (int i = 0; i < 16000; ++i) deep += "\\a";
    { std::ofstream(file_, std::ios::binary | std::ios::trunc) << storeBytes({{"HKLM", {}}, {deep, {"v"}}}); }
    Registry fresh(file_);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(fresh.keyExists("SOFTWARE"));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("deeper than 64 levels"), std::string::npos);
    testing::internal::CaptureStderr();
    // A write to a damaged store starts again from an empty one, so it succeeds.
    ASSERT_TRUE(fresh.setDword(kBranch, "debug", 3));
    testing::internal::GetCapturedStderr();
    // The damaged path alone is 4 + 16000 * 2 = 32004 bytes, so a file under 4096 proves that it
    // was not carried over.
    EXPECT_LT(fs::file_size(file_), 4096u);
    EXPECT_EQ(Registry(file_).getDword(kBranch, "debug"), 3u);
}

// Values of one key are found by name, in creation order, before and after
// a delete (the lookup that keeps parsing linear).
TEST_F(RegistryTest, ManyValuesOfOneKeyLoad) {
    std::vector<std::string> names;
    for (int i = 0; i < 20000; ++i) names.push_back("value" + std::to_string(i));
    { std::ofstream(file_, std::ios::binary | std::ios::trunc) << storeBytes({{"HKLM", {}}, {"HKLM\\SOFTWARE", names}}); }
    Registry reg(file_);
    EXPECT_EQ(reg.valueNames("SOFTWARE").size(), 20000u);
    // Asks for the last of 20000 values in another letter case, so the lookup must ignore case at
    // this size too.
    EXPECT_EQ(reg.getDword("SOFTWARE", "VALUE19999"), 7u);
    ASSERT_TRUE(reg.deleteValue("SOFTWARE", "value5"));
    EXPECT_FALSE(reg.getDword("SOFTWARE", "value5"));
    // value6 came right after the deleted value5. A lookup that kept old positions after the
    // delete would miss it or return its neighbour.
    EXPECT_EQ(reg.getDword("SOFTWARE", "value6"), 7u);
    EXPECT_EQ(reg.valueNames("SOFTWARE").size(), 19999u);
}

TEST_F(RegistryTest, StoreIsPrivateAndReplacedWhole) {
    Registry reg(file_);
    ASSERT_TRUE(reg.setString(kBranch, "password", "hash"));
    struct stat st;
    ASSERT_EQ(stat(file_.c_str(), &st), 0);
    // The mask leaves the permission bits: read and write for the owner, nothing for group or
    // others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Nothing but the store and its lock file is left behind.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
    // A directory is listed in no fixed order, so the names are sorted before the comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"registry.dat", "registry.dat.lock"}));
}

TEST_F(RegistryTest, DamagedStoreReadsEmptyAndIsKeptAside) {
    {
        Registry reg(file_);
        ASSERT_TRUE(reg.setDword(kBranch, "debug", 1));
        ASSERT_TRUE(reg.setString(kBranch, "name", "some text to damage"));
    }
    std::string bytes = slurp(file_);
    // Each kind of damage: flipped byte, cut short, garbage, huge length field.
    // Damage that still carries a good checksum must be caught by the bounds.
    auto resum = [](std::string b) {
        // Recomputes the checksum over the bytes from 16 on and stores it at 12, low byte first,
        // so that only the structure checks can catch the damage.
        const uint32_t c = static_cast<uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(b.data()) + 16, static_cast<uInt>(b.size() - 16)));
        for (int i = 0; i < 4; ++i) b[12 + i] = static_cast<char>(c >> (8 * i));
        return b;
    };
    const std::vector<std::string> damaged = {
        [&] {
            std::string b = bytes;
            // Flips one bit and keeps the length, which leaves the checksum to tell.
            b[b.size() - 3] ^= 0x40;
            return b;
        }(),
        bytes.substr(0, bytes.size() - 5),
        std::string("not a store at all"),
        [&] {
            std::string b = bytes;
            b[16] = b[17] = b[18] = '\xff';
            return b;
        }(),
        resum([&] {
            std::string b = bytes;
            // Bytes 16 to 18 are the low bytes of the first path length, which becomes at least
            // 0xffffff, or 16777215, far past the end of the file.
            b[16] = b[17] = b[18] = '\xff';
            return b;
        }()),
        resum([&] {
            std::string b = bytes;
            // Makes the key count 127. The count lies outside the checksummed bytes, so it has to
            // be checked against the records found.
            b[8] = '\x7f';
            return b;
        }()),                // more keys than stored
        resum(bytes + "x"),  // trailing bytes
        resum([&] {
            std::string b = bytes;
            // Offset 20 follows the 16-byte header and the 4-byte path length, so this overwrites
            // the hive name of the first record and keeps its length.
            b.replace(20, 4, "HKXX");
            return b;
        }()),  // no such hive
    };
    for (const auto& bad : damaged) {
        SCOPED_TRACE(bad.size());
        { std::ofstream(file_, std::ios::binary | std::ios::trunc) << bad; }
        // Clears the copy from the previous round, so the check below cannot pass on an old file.
        fs::remove(dir_ / "registry.dat.bad");
        Registry reg(file_);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(reg.getDword(kBranch, "debug"));
        EXPECT_FALSE(reg.keyExists(kBranch));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("registry.dat"), std::string::npos) << err;
        // Two reads ran, yet the first newline must also be the last character: the damage is
        // reported in one line and not repeated on each access.
        EXPECT_EQ(err.find('\n'), err.size() - 1) << "reported once: " << err;
        EXPECT_EQ(slurp(file_), bad);  // reads leave it alone

        testing::internal::CaptureStderr();
        ASSERT_TRUE(reg.setDword(kBranch, "debug", 2));
        testing::internal::GetCapturedStderr();
        // The first write, not the read, puts the damaged bytes aside unchanged before a new store
        // takes their place.
        EXPECT_EQ(slurp(dir_ / "registry.dat.bad"), bad);
        EXPECT_EQ(Registry(file_).getDword(kBranch, "debug"), 2u);
    }
}

TEST_F(RegistryTest, OtherProcessWriteSeenByPrimedCache) {
    Registry reg(file_);
    ASSERT_TRUE(reg.setDword(kBranch, "debug", 1));
    ASSERT_EQ(reg.getDword(kBranch, "debug"), 1u);  // cache primed

    // Child writes; parent must see it without reopening.
    ASSERT_EQ(inChild([&] {
                  Registry other(file_);
                  return other.setDword(kBranch, "debug", 2) && other.setString(kBranch, "Extra", "x") ? 0
                                                                                                       : 1;
              }),
              0);
    EXPECT_EQ(reg.getDword(kBranch, "debug"), 2u);
    EXPECT_EQ(reg.getString(kBranch, "extra"), "x");

    // Parent writes while a child holds a primed cache.
    int toChild[2], toParent[2];
    // One pipe for each direction fixes the order: the child fills its cache and signals, the
    // parent writes and signals back, and the child reads again.
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(toParent), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        Registry other(file_);
        // This read also fills the child's cache with 2, so a later read that trusted the cache
        // would return 2 instead of 3.
        int rc = other.getDword(kBranch, "debug") == 2u ? 0 : 2;
        char c = 'p';
        if (write(toParent[1], &c, 1) != 1 || read(toChild[0], &c, 1) != 1) _exit(3);
        if (other.getDword(kBranch, "debug") != 3u) rc = 4;
        // Checks that a new key is seen as well as a changed value. The exit codes tell the
        // failures apart: 2 first read, 3 pipe, 4 old value, 5 missing key.
        if (other.keyExists(std::string(kBranch) + "\\Sub") != true) rc = 5;
        _exit(rc);
    }
    char c;
    // Blocks until the child has read the old value; writing earlier would let it pass without
    // ever holding an outdated cache.
    ASSERT_EQ(read(toParent[0], &c, 1), 1);
    ASSERT_TRUE(reg.setDword(kBranch, "debug", 3));
    ASSERT_TRUE(reg.createKey(std::string(kBranch) + "\\Sub"));
    ASSERT_EQ(write(toChild[1], &c, 1), 1);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) close(fd);
}

TEST_F(RegistryTest, ConcurrentWritersLoseNothing) {
    // Several processes write distinct values at once; every write must
    // survive the others' read-modify-write.
    constexpr int kProcs = 4, kEach = 40;
    std::vector<pid_t> pids;
    for (int p = 0; p < kProcs; ++p) {
        const pid_t pid = fork();
        if (pid == 0) {
            Registry reg(file_);
            for (int i = 0; i < kEach; ++i)
                if (!reg.setDword(kBranch, "v" + std::to_string(p) + "_" + std::to_string(i), i)) _exit(1);
            // Without this the child would go on with the outer loop and fork writers of its own.
            _exit(0);
        }
        pids.push_back(pid);
    }
    for (pid_t pid : pids) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    Registry reg(file_);
    // 4 processes with 40 names each, v0_0 to v3_39, make 160 values. Two writers starting from
    // the same old contents would overwrite each other and leave fewer.
    EXPECT_EQ(reg.valueNames(kBranch).size(), size_t(kProcs * kEach));
}

TEST_F(RegistryTest, RapidRewritesAreNoticed) {
    // Generations written back to back (same size, inode numbers recycled)
    // must still look different to a reader.
    Registry writer(file_), reader(file_);
    for (uint32_t i = 0; i < 200; ++i) {
        // Each number takes 4 bytes whatever its value, so the file size gives the reader no hint
        // of a change.
        ASSERT_TRUE(writer.setDword(kBranch, "n", i));
        ASSERT_EQ(reader.getDword(kBranch, "n"), i);
    }
}

TEST_F(RegistryTest, ChangeCountMovesWithWritesOnly) {
    Registry reg(file_), other(file_);
    ASSERT_TRUE(reg.setDword(kBranch, "n", 1));
    const uint64_t first = reg.changeCount();
    EXPECT_EQ(reg.changeCount(), first);  // nothing written, nothing moves

    // A write by this process through any object counts at once.
    ASSERT_TRUE(other.setDword(kBranch, "n", 2));
    const uint64_t afterLocal = reg.changeCount();
    // There is no wait before this count, so it must move without relying on the timed look at the
    // file.
    EXPECT_NE(afterLocal, first);

    // Another process's write counts once the file is looked at again.
    usleep((Registry::kChangeCheckMs + 10) * 1000);
    // Taken after the interval has passed, so that a late notice of this process's own write is
    // already counted and cannot pass for the child's write.
    const uint64_t settled = reg.changeCount();
    EXPECT_EQ(reg.changeCount(), settled);
    // The child moves only its own copy of the count, so the parent can learn of this write from
    // the file alone.
    ASSERT_EQ(inChild([&] { return Registry(file_).setDword(kBranch, "n", 3) ? 0 : 1; }), 0);
    // Waits past the interval again, 60 ms in microseconds, because a call made sooner may return
    // the old count without looking at the file.
    usleep((Registry::kChangeCheckMs + 10) * 1000);
    EXPECT_NE(reg.changeCount(), settled);
    EXPECT_EQ(reg.getDword(kBranch, "n"), 3u);
}

TEST_F(RegistryTest, FirstWriteMakesTheFolder) {
    // Neither "new" nor "tree" exists yet; the write has to create both levels.
    Registry reg(dir_ / "new" / "tree" / "registry.dat");
    EXPECT_TRUE(reg.setDword(kBranch, "debug", 1));
    EXPECT_EQ(Registry(dir_ / "new" / "tree" / "registry.dat").getDword(kBranch, "debug"), 1u);
}

TEST_F(RegistryTest, FailedWriteLeavesStoreAndCache) {
    Registry reg(file_);
    ASSERT_TRUE(reg.setDword(kBranch, "debug", 1));
    const std::string before = slurp(file_);
    // A file size limit makes the write of the new generation fail.
    EXPECT_EQ(inChild([&] {
                  // Exceeding the limit raises SIGXFSZ, which would kill the child. When it is
                  // ignored, the write fails with an error that the store can handle.
                  signal(SIGXFSZ, SIG_IGN);
                  // 16 bytes is just the header, so no store with a key fits. The limit is set in
                  // the child and ends with it.
                  const rlimit lim{16, 16};
                  if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 1;
                  if (reg.setDword(kBranch, "debug", 2)) return 2;
                  if (reg.createKey("SOFTWARE\\Other")) return 3;
                  // The cache must still hold 1: a change may show in reads only once the file has
                  // been replaced.
                  if (reg.getDword(kBranch, "debug") != 1u) return 4;
                  if (reg.keyExists("SOFTWARE\\Other")) return 5;
                  return 0;
              }),
              0);
    EXPECT_EQ(slurp(file_), before);
    // Two entries are the store and its lock file; a third would be a leftover of the failed
    // write.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);  // no temp left
}

TEST_F(RegistryTest, InstanceFollowsEnvironment) {
    // Must come before the first call of instance() in the process, since the store is created
    // then. The other tests build their own Registry objects and leave it alone.
    setenv("KX_REGISTRY_FILE", file_.c_str(), 1);
    EXPECT_EQ(Registry::instance().file(), file_);
}
