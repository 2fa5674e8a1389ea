#include "platform/files/replace_file.h"
#include "platform/testing/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>

namespace fs = std::filesystem;

namespace {

class ReplaceFileTest : public ::testing::Test {
protected:
    static std::string slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static unsigned modeOf(const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0);
        return st.st_mode & 07777;
    }
    size_t entries() const {
        return size_t(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
    }

    platform::test::TempDir tmp_{"kx_replace"};
    fs::path dir_ = tmp_.path();
};

TEST_F(ReplaceFileTest, NewFileFollowsUmaskReplacedFileKeepsItsMode) {
    const mode_t old = ::umask(027);
    const fs::path f = dir_ / "a.bin";
    ASSERT_TRUE(platform::replaceFile(f, std::string_view("one\0two", 7)));
    EXPECT_EQ(slurp(f), std::string("one\0two", 7));
    EXPECT_EQ(modeOf(f), 0640u);

    ASSERT_EQ(::chmod(f.c_str(), 0600), 0);
    ASSERT_TRUE(platform::replaceFile(f, "three"));
    ::umask(old);
    EXPECT_EQ(slurp(f), "three");
    EXPECT_EQ(modeOf(f), 0600u);
    EXPECT_EQ(entries(), 1u);  // no temporary file left
}

TEST_F(ReplaceFileTest, FailureLeavesTheFileAndNoTemporary) {
    EXPECT_FALSE(platform::replaceFile(dir_ / "missing" / "a.bin", "x"));
    // A folder stands where the file should go: the rename fails.
    fs::create_directory(dir_ / "taken");
    EXPECT_FALSE(platform::replaceFile(dir_ / "taken", "x"));
    EXPECT_TRUE(fs::is_directory(dir_ / "taken"));
    EXPECT_EQ(entries(), 1u);
}

// A whole copy: the bytes and mode bits, never over an existing file, and
// nothing half-written left behind when it fails.
TEST_F(ReplaceFileTest, CopyWholeNeverReplacesAndLeavesNoTemporary) {
    const fs::path src = dir_ / "src.qmr";
    std::string bytes(200000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7);
    ASSERT_TRUE(platform::replaceFile(src, bytes));
    ASSERT_EQ(::chmod(src.c_str(), 0640), 0);

    ASSERT_TRUE(platform::copyFileWhole(src, dir_ / "copy.qmr"));
    EXPECT_EQ(slurp(dir_ / "copy.qmr"), bytes);
    EXPECT_EQ(modeOf(dir_ / "copy.qmr"), 0640u);
    EXPECT_EQ(slurp(src), bytes);

    ASSERT_TRUE(platform::replaceFile(dir_ / "taken.qmr", "keep"));
    EXPECT_FALSE(platform::copyFileWhole(src, dir_ / "taken.qmr"));
    EXPECT_EQ(slurp(dir_ / "taken.qmr"), "keep");
    EXPECT_FALSE(platform::copyFileWhole(dir_ / "missing.qmr", dir_ / "new.qmr"));
    EXPECT_FALSE(platform::copyFileWhole(src, dir_ / "no-folder" / "new.qmr"));
    // A link as the source is not followed.
    fs::create_symlink(src, dir_ / "link.qmr");
    EXPECT_FALSE(platform::copyFileWhole(dir_ / "link.qmr", dir_ / "new.qmr"));
    EXPECT_EQ(entries(), 4u);  // src, copy, taken, link: no temporary file
}

// A replacing copy: over an existing file or a new name; a failure keeps
// the old bytes and leaves no temporary file.
TEST_F(ReplaceFileTest, CopyReplacingSwapsWholeFilesOnly) {
    const fs::path src = dir_ / "src.qmr";
    ASSERT_TRUE(platform::replaceFile(src, std::string(70000, 'n')));
    ASSERT_TRUE(platform::replaceFile(dir_ / "old.qmr", "old"));
    ASSERT_TRUE(platform::copyFileReplacing(src, dir_ / "old.qmr"));
    EXPECT_EQ(slurp(dir_ / "old.qmr"), std::string(70000, 'n'));
    ASSERT_TRUE(platform::copyFileReplacing(src, dir_ / "new.qmr"));
    EXPECT_EQ(slurp(dir_ / "new.qmr"), std::string(70000, 'n'));
    ASSERT_TRUE(platform::replaceFile(dir_ / "kept.qmr", "kept"));
    EXPECT_FALSE(platform::copyFileReplacing(dir_ / "missing.qmr", dir_ / "kept.qmr"));
    fs::create_directory(dir_ / "folder");
    EXPECT_FALSE(platform::copyFileReplacing(src, dir_ / "folder"));
    EXPECT_TRUE(fs::is_directory(dir_ / "folder"));
    EXPECT_EQ(slurp(dir_ / "kept.qmr"), "kept");
    EXPECT_EQ(entries(), 5u);  // src, old, new, kept, folder
}

// A batch: nothing stands under a target's name before the commit; a name
// taken meanwhile fails that copy only; an uncommitted batch leaves nothing.
TEST_F(ReplaceFileTest, CopyBatchNamesFilesOnlyAtCommit) {
    const fs::path a = dir_ / "a.qmr", b = dir_ / "b.qmr";
    ASSERT_TRUE(platform::replaceFile(a, std::string(3 << 20, 'a')));  // over the 1 MB chunk
    ASSERT_TRUE(platform::replaceFile(b, "bee"));
    {
        platform::CopyBatch batch;
        ASSERT_TRUE(batch.add(a, dir_ / "a2.qmr"));
        ASSERT_TRUE(batch.add(b, dir_ / "b2.qmr"));
        ASSERT_TRUE(batch.add(b, dir_ / "c2.qmr"));
        EXPECT_EQ(batch.size(), 3u);
        EXPECT_EQ(batch.bytes(), (3u << 20) + 6u);
        EXPECT_FALSE(fs::exists(dir_ / "a2.qmr"));
        ASSERT_TRUE(platform::replaceFile(dir_ / "b2.qmr", "first"));
        EXPECT_EQ(batch.commit(), (std::vector<bool>{true, false, true}));
        EXPECT_EQ(batch.size(), 0u);
    }
    EXPECT_EQ(slurp(dir_ / "a2.qmr"), std::string(3 << 20, 'a'));
    EXPECT_EQ(slurp(dir_ / "b2.qmr"), "first");
    EXPECT_EQ(slurp(dir_ / "c2.qmr"), "bee");
    {
        platform::CopyBatch dropped;
        ASSERT_TRUE(dropped.add(a, dir_ / "d2.qmr"));
    }
    EXPECT_EQ(entries(), 5u);  // a, b, a2, b2, c2: no temporary file
}

// Between file systems the kernel may refuse to copy by itself: the copy
// then goes through the program, with the same result.
TEST_F(ReplaceFileTest, CopyBetweenFileSystemsKeepsEveryByte) {
    char model[] = "/dev/shm/kx_copy_XXXXXX";
    const int fd = ::mkstemp(model);
    if (fd < 0) GTEST_SKIP() << "no /dev/shm here";
    const fs::path src = model;
    struct Remove {
        fs::path p;
        ~Remove() { ::unlink(p.c_str()); }
    } remove{src};
    struct stat a {}, b {};
    ASSERT_EQ(::fstat(fd, &a), 0);
    ASSERT_EQ(::stat(dir_.c_str(), &b), 0);
    if (a.st_dev == b.st_dev) {
        ::close(fd);
        GTEST_SKIP() << "/dev/shm is on the test folder's file system";
    }
    std::string bytes((2 << 20) + 12345, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 13 + i / 4096);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    ::close(fd);
    ASSERT_TRUE(platform::copyFileWhole(src, dir_ / "copy.qmr"));
    EXPECT_EQ(slurp(dir_ / "copy.qmr"), bytes);
    EXPECT_EQ(entries(), 1u);
}

}  // namespace
