#pragma once
// One settings store per test process, and a fresh folder per test.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

// Removed when the test process ends (forked children leave with _exit).
struct ProcessTempDir {
    std::filesystem::path path;
    ProcessTempDir() {
        char tmpl[] = "/tmp/kx-core-XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        path = tmpl;
        // Before the store's first use: it reads the variable once.
        setenv("KX_REGISTRY_FILE", (path / "registry.dat").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", path.c_str(), 1);
    }
    ~ProcessTempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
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
