#pragma once
// The test process's own settings store, runtime folder and program folder,
// set before anything reads them; a fresh folder per test.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/testing/temp_dir.h"

// Fontconfig keeps its caches for the whole process; the leak checker is
// told so (the windows here draw text).
extern "C" __attribute__((used)) inline const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

struct AppProcessDir {
    platform::test::TempDir dir{"kx-app", platform::test::kSocketFolderMaxLength};
    std::filesystem::path path = dir.path();
    AppProcessDir() {
        setenv("KX_REGISTRY_FILE", (path / "registry.dat").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", path.c_str(), 1);
        // No sound card here: alert sounds go to the null sink.
        setenv("KX_AUDIO_SINK", "null", 1);
    }
};

inline const std::filesystem::path& appProcessDir() {
    static const AppProcessDir dir;
    return dir.path;
}

// The process's Qt application, made on first use and never destroyed: Qt's
// input devices must not outlive it at exit.
template <class App>
App& TestApplication() {
    static int argc = 1;
    static char name[] = "kx_app_test";
    static char* argv[] = {name, nullptr};
    static auto* app = new App(argc, argv);
    return *app;
}

class AppDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        appProcessDir();
        auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = appProcessDir() / (std::string(info->test_suite_name()) + "." + info->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::filesystem::path dir_;
};
