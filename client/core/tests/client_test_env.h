/*
 * Keeps the files and settings of tests away from the user's own. The first use creates one folder
 * for the process and points the environment variables at it; each fixture test then gets an empty
 * subfolder, named after its suite and test, as the program folder until TearDown. A derived
 * fixture that overrides SetUp or TearDown has to call the base versions too.
 */
#pragma once
// One settings store and runtime folder per test process, and a fresh
// program folder per test.

#include <gtest/gtest.h>

#include "platform/appdir/app_dir.h"
#include "platform/testing/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

struct FlProcessDir {
    platform::test::TempDir dir{"fl-core", platform::test::kSocketFolderMaxLength};
    // Must stay declared after dir, since members are initialised in declaration order and this
    // one reads dir.
    std::filesystem::path path = dir.path();
    FlProcessDir() {
        setenv("KX_REGISTRY_FILE", (path / "registry.dat").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", path.c_str(), 1);
    }
};

inline const std::filesystem::path& flProcessDir() {
    static const FlProcessDir dir;
    return dir.path;
}

class ProgramFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        flProcessDir();
        auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = flProcessDir() / (std::string(info->test_suite_name()) + "." + info->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        platform::setAppDirForTesting(dir_.string() + "/");
    }
    void TearDown() override {
        platform::setAppDirForTesting("");
        // With an error code, a folder that cannot be removed does not throw out of TearDown.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    static std::string readFile(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    static void writeFile(const std::filesystem::path& p, const std::string& bytes) {
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    std::filesystem::path dir_;
};
