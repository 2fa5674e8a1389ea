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

}  // namespace
