/*
 * Checks the order in which the program folder is chosen and the look-up of paths whose letter
 * case differs. The look-up tests build small trees in a temporary folder and compare the paths
 * returned.
 */
#include "platform/appdir/app_dir.h"
#include "platform/testing/temp_dir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;
using platform::resolveNoCase;

namespace {

class AppDirTest : public ::testing::Test {
protected:
    // Either setting would outrank the executable's own folder, so both are cleared before and
    // after each test.
    void SetUp() override {
        unsetenv("KX_APPDIR");
        platform::setAppDirForTesting("");
    }
    void TearDown() override {
        unsetenv("KX_APPDIR");
        platform::setAppDirForTesting("");
    }
    void touch(const fs::path& p) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "x";
    }
    // Must stay declared before dir_, which is initialised from it.
    platform::test::TempDir tmp_{"kx_appdir"};
    fs::path dir_ = tmp_.path();
};

}  // namespace

TEST_F(AppDirTest, FolderOfTheRunningProgram) {
    const std::string d = platform::appDir();
    ASSERT_FALSE(d.empty());
    EXPECT_EQ(d.back(), '/');
    // Ties the test to the file name of its own executable; renaming that target breaks it.
    EXPECT_TRUE(fs::exists(d + "platform_appdir_tests"));
    EXPECT_EQ(platform::appDirPath(), fs::path(d));
}

TEST_F(AppDirTest, EnvironmentThenTestOverride) {
    setenv("KX_APPDIR", dir_.c_str(), 1);
    EXPECT_EQ(platform::appDir(), dir_.string() + "/");
    platform::setAppDirForTesting("/opt/kx/Kestra/");
    EXPECT_EQ(platform::appDir(), "/opt/kx/Kestra/");
    // Dropping the forced folder lets the environment value show through again.
    platform::setAppDirForTesting("");
    EXPECT_EQ(platform::appDir(), dir_.string() + "/");
}

TEST_F(AppDirTest, ResolveIgnoresLetterCase) {
    touch(dir_ / "SetupLang" / "KX" / "KXString_en.bin");
    touch(dir_ / "Layouts" / "xvslay4.bin");
    struct Case {
        fs::path asked, expected;
    };
    // In the "missing" case the folder does match Layouts, yet the expected path keeps the
    // lower-case spelling, because a failed look-up undoes partial matches.
    const Case cases[] = {
        {dir_ / "setuplang/kx/kxstring_EN.BIN", dir_ / "SetupLang/KX/KXString_en.bin"},
        {dir_ / "SetupLang/KX/KXString_en.bin", dir_ / "SetupLang/KX/KXString_en.bin"},
        {dir_ / "LAYOUTS/./XVSLAY4.bin", dir_ / "Layouts/./xvslay4.bin"},
        {dir_ / "layouts/missing.bin", dir_ / "layouts/missing.bin"},  // as given
        {dir_ / "nothing/xvslay4.bin", dir_ / "nothing/xvslay4.bin"},
    };
    for (const auto& c : cases) EXPECT_EQ(resolveNoCase(c.asked), c.expected) << c.asked;
}

TEST_F(AppDirTest, ResolveRelativePath) {
    touch(dir_ / "Fs.BIN");
    const fs::path old = fs::current_path();
    fs::current_path(dir_);
    EXPECT_EQ(resolveNoCase("fs.bin"), fs::path("Fs.BIN"));
    // EXPECT_EQ does not leave the test on a mismatch, so the old working folder is restored then
    // too.
    fs::current_path(old);
}
