/*
 * Checks where TempDir puts its folder, that the folder is private and unique, how a failure is
 * reported and which process removes it. The tests steer it through TMPDIR, which belongs to the
 * whole process, so the fixture saves the variable before each test and restores it afterwards.
 * The fixture's own root folder is constructed before a test changes the variable, and gives the
 * tests a place to point it at.
 */
#include "platform/testing/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

namespace fs = std::filesystem;
using platform::test::TempDir;

namespace {

// Each test chooses TMPDIR; the one the test run was given comes back after.
class TestFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // Left empty when the variable is unset, so that TearDown can tell unset from set to an
        // empty string.
        if (const char* t = std::getenv("TMPDIR")) saved_ = t;
    }
    void TearDown() override {
        if (saved_)
            setenv("TMPDIR", saved_->c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
    // A folder to point TMPDIR at, made where the run's own TMPDIR says.
    TempDir root_{"kx-tempdir-root"};

private:
    std::optional<std::string> saved_;
};

TEST_F(TestFolder, MadeUnderTmpdirPrivateAndRemovedWithItsContent) {
    setenv("TMPDIR", root_.path().c_str(), 1);
    // Kept outside the block, because the path is checked again after the folder's object is gone.
    fs::path made;
    {
        TempDir dir("kx-check");
        made = dir.path();
        EXPECT_EQ(made.parent_path(), root_.path());
        EXPECT_EQ(made.filename().string().rfind("kx-check-", 0), 0u) << made;
        struct stat st {};
        ASSERT_EQ(::stat(made.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        // The temporary lives to the end of this statement, so both folders exist while their
        // names are compared.
        EXPECT_NE(TempDir("kx-check").path(), made);  // unique each time

        fs::create_directories(dir / "a" / "b");
        std::ofstream(dir / "a" / "b" / "f") << "x";
        ASSERT_EQ(::symlink("/", (dir / "link").c_str()), 0);  // removed, not followed
    }
    EXPECT_FALSE(fs::exists(made));
    EXPECT_TRUE(fs::exists("/bin"));
}

TEST_F(TestFolder, WhereTheFolderGoes) {
    // Relative to the current working folder; the case below expects the absolute root back.
    const fs::path relative = fs::relative(root_.path());
    const std::string longRoot = (root_.path() / std::string(80, 'd')).string();
    // mkdtemp makes only the last folder of a path, so the parent must exist.
    fs::create_directory(longRoot);
    struct Case {
        const char* name;
        std::optional<std::string> tmpdir;  // nullopt: unset
        std::size_t maxLength;
        fs::path parent;
    };
    // The 80 d's alone exceed the limit of 64, so the same long root is kept without a limit and
    // given up for /tmp with one. "/tmp/kx-where-" plus six characters is 20 long and fits.
    const Case cases[] = {
        {"unset", std::nullopt, 0, "/tmp"},
        {"empty", "", 0, "/tmp"},
        {"relative, made absolute", relative.string(), 0, root_.path()},
        {"long", longRoot, 0, longRoot},
        {"long, too long for sockets", longRoot, platform::test::kSocketFolderMaxLength, "/tmp"},
        {"short enough for sockets", "/tmp", platform::test::kSocketFolderMaxLength, "/tmp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.tmpdir)
            setenv("TMPDIR", c.tmpdir->c_str(), 1);
        else
            unsetenv("TMPDIR");
        TempDir dir("kx-where", c.maxLength);
        EXPECT_EQ(dir.path().parent_path(), c.parent);
        EXPECT_TRUE(fs::is_directory(dir.path()));
        if (c.maxLength) {
            EXPECT_LE(dir.path().string().size(), c.maxLength);
        }
    }
}

TEST_F(TestFolder, MissingTmpdirIsAClearError) {
    const std::string missing = (root_ / "missing").string();
    setenv("TMPDIR", missing.c_str(), 1);
    try {
        TempDir dir("kx-none");
        FAIL() << "made " << dir.path();
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
        // The message holds the whole template, which starts with the missing folder's path.
        EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
    }
}

TEST_F(TestFolder, ForkedChildLeavesTheFolderToItsParent) {
    // An optional lets the child and the parent each destroy their copy at a chosen moment.
    std::optional<TempDir> dir;
    dir.emplace("kx-fork");
    const fs::path made = dir->path();
    const pid_t pid = fork();
    if (pid == 0) {
        dir.reset();  // the child's copy goes away
        // Leaves without returning into the test runner, which would otherwise go on in the child
        // too.
        _exit(0);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_TRUE(fs::is_directory(made));
    dir.reset();
    EXPECT_FALSE(fs::exists(made));
}

}  // namespace
