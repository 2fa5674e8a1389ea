#pragma once
// One settings store per test process, and a fresh folder per test.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

inline const std::filesystem::path& processTempDir() {
    static const std::filesystem::path dir = [] {
        char tmpl[] = "/tmp/kx-core-XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        std::filesystem::path d = tmpl;
        // Before the store's first use: it reads the variable once.
        setenv("KX_REGISTRY_FILE", (d / "registry.dat").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", d.c_str(), 1);
        return d;
    }();
    return dir;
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
