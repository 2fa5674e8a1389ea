#pragma once
// What the window tests share besides the network tests' event pump and
// fake recorder and the codec's test encoder: the application object,
// screens saved for review and the staged skin.

#include "client/core/tests/net_test_support.h"
#include "client/ui/tests/modal_answer.h"
#include "codec/testing/test_encoder.h"
#include "platform/bytes/fourcc.h"
#include "shared/skin/skin_library.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fltest {

inline QApplication& UiApp() {
    static int argc = 1;
    static char name[] = "fl_ui_tests";
    static char* argv[] = {name, nullptr};
    static auto* a = new QApplication(argc, argv);
    return *a;
}

inline void SaveScreen(QWidget& w, const char* file) {
    std::filesystem::create_directories(FL_TEST_SCREENS_DIR);
    w.show();
    QApplication::processEvents();
    w.grab().save(QString(FL_TEST_SCREENS_DIR) + "/" + file);
}

// A screen saved under screens/client/ for review.
inline void SaveClientScreen(QWidget& w, const std::string& name) {
    std::filesystem::create_directories(std::filesystem::path(FL_TEST_SCREENS_DIR) / "client");
    SaveScreen(w, ("client/" + name).c_str());
}

// The staged skin bundle copied into the test's program folder and loaded.
inline bool LoadStagedSkin(SkinLibrary& skin, const std::filesystem::path& programFolder) {
    const std::filesystem::path from = std::filesystem::path(FL_TEST_STAGE) / "FarlookRES.rcc";
    std::filesystem::copy_file(from, programFolder / "FarlookRES.rcc",
                               std::filesystem::copy_options::overwrite_existing);
    return skin.load((programFolder / "FarlookRES.rcc").string());
}

using codectest::MovingPicture;
using codectest::TestEncoder;

}  // namespace fltest
