/*
 * Gives each test a fresh temporary folder holding its settings file and program folder, and
 * redirects the process-wide registry, program path and message box hook to it. A derived fixture
 * must call SetUp() here before it builds widgets or writes settings, and TearDown() last.
 */
#pragma once
// Fixture of the page and dialog tests: the offscreen application, a
// settings store and program folder of the test's own, message boxes
// recorded (and answered), screens saved under build/<preset>/screens.

#include "platform/appdir/app_dir.h"
#include "platform/registry/registry.h"
#include "platform/testing/temp_dir.h"
#include "recorder/core/message_box.h"
#include "recorder/setup/tests/setup_test_env.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include <cstdlib>
#include <string>
#include <vector>

inline QApplication& TestApp() { return setuptest::App(); }

inline void SaveScreen(QWidget* w, const std::string& name) {
    w->adjustSize();
    QImage img(w->size(), QImage::Format_ARGB32);
    // A new QImage has undefined pixels, and render() may not paint all of them.
    img.fill(Qt::white);
    w->render(&img);
    setuptest::SaveScreen(img, "setup_" + name + ".png");
}

class PageTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestApp();
        setenv("KX_REGISTRY_FILE", (dir.path() / "registry.dat").c_str(), 1);
        platform::Registry::instance().deleteKey("SOFTWARE\\Quillon Systems\\QMR");
        platform::setAppDirForTesting((dir.path() / "app").string() + "/");
        std::filesystem::create_directories(dir.path() / "app");
        // The handler captures this fixture, so TearDown() has to remove it before the object is
        // destroyed. It reads answer at call time.
        setMessageBoxHandlerForTesting([this](const std::string&, const std::string& text, unsigned) {
            boxes.push_back(text);
            return answer;
        });
    }
    void TearDown() override {
        setMessageBoxHandlerForTesting(nullptr);
        platform::setAppDirForTesting("");
    }
    platform::test::TempDir dir{"kx-setup-pages"};
    std::vector<std::string> boxes;
    int answer = IDOK;
};
