#pragma once
// One settings store per test process, and a fresh folder per test.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/testing/temp_dir.h"

// Removed when the test process ends.
struct ProcessTempDir {
    platform::test::TempDir dir{"kx-core", platform::test::kSocketFolderMaxLength};
    std::filesystem::path path = dir.path();
    ProcessTempDir() {
        // Before the store's first use: it reads the variable once.
        setenv("KX_REGISTRY_FILE", (path / "registry.dat").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", path.c_str(), 1);
    }
};

inline const std::filesystem::path& processTempDir() {
    static const ProcessTempDir dir;
    return dir.path;
}

class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        processTempDir();
        auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = processTempDir() / (std::string(info->test_suite_name()) + "." + info->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::filesystem::path dir_;
};
