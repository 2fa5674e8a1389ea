/*
 * Gives each test a fresh folder and points the registry, layout and alarm files into it before a
 * frame is built. A test may first adjust channels, level or flags, then calls MakeFrame, which
 * builds the frame from Env() and ties the tree to config. Message boxes go to a handler that
 * notes the text and replies from a queue. TearDown takes the frame down before the page
 * registration and the handler it may still use.
 */
#pragma once
// A setup frame on a private settings store, program folder and alarm
// files, with the staged skin; message boxes answered by the test.

#include "platform/ini/ini.h"
#include "platform/registry/registry.h"
#include "platform/testing/temp_dir.h"
#include "recorder/alarms/alarm_config.h"
#include "recorder/core/message_box.h"
#include "recorder/setup/main_view.h"
#include "recorder/setup/setup_pages.h"
#include "recorder/setup/super_frame.h"
#include "recorder/ui/layout_file.h"
#include "shared/skin/skin_library.h"

#include <QApplication>
#include <QStandardItem>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace setuptest {
namespace fs = std::filesystem;

// Qt allows one application object per process, so all tests share this one and it is not deleted.
// QApplication keeps references to argc and argv, which is why they are static.
inline QApplication& App() {
    static int argc = 1;
    static char name[] = "kx_setup_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* a = new QApplication(argc, argv);
    return *a;
}

inline void WriteText(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

inline void SaveScreen(const QImage& img, const std::string& name) {
    fs::create_directories(KX_TEST_SCREENS_DIR);
    img.save(QString::fromStdString(std::string(KX_TEST_SCREENS_DIR) + "/" + name));
}

class SetupFixture : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        setenv("KX_REGISTRY_FILE", (dir.path() / "registry.dat").c_str(), 1);
        // The registry instance is shared by the whole process, so values left by an earlier test
        // are dropped here.
        platform::Registry::instance().deleteKey("SOFTWARE\\Quillon Systems");
        const fs::path stage = KX_TEST_STAGE_KESTRA;
        // A failed assertion ends SetUp and gtest skips the test body, yet TearDown still runs; it
        // copes with a frame that was not made.
        ASSERT_TRUE(skin.load((stage / "kxres1024.rcc").string()));
        fs::copy_file(stage / "xvslay4.bin", dir.path() / "xvslay4.bin", fs::copy_options::overwrite_existing);
        SetLayoutFilePath((dir.path() / "xvslay4.bin").string());
        config.SetFiles(dir.path() / "kxalarm.bin", dir.path() / "kxmap.bin");
        setMessageBoxHandlerForTesting([this](const std::string&, const std::string& text, unsigned flags) {
            boxes.push_back(text);
            // Queued answers are used in order, whatever kind of box asks. With none left, a
            // yes/no question gets Yes and other boxes get OK.
            if (!answers.empty()) {
                const int a = answers.front();
                answers.erase(answers.begin());
                return a;
            }
            const unsigned type = flags & MB_TYPEMASK;
            return type == MB_YESNO ? IDYES : IDOK;
        });
    }
    void TearDown() override {
        frame.reset();
        UnregisterRecorderSetupPages();
        // The handler captures this fixture, so it must be gone before the fixture is.
        setMessageBoxHandlerForTesting(nullptr);
    }

    // The callbacks read the fixture when called, so later changes to channels or level take
    // effect. featureFlags is copied, so set flags before this call.
    SetupEnv Env() {
        SetupEnv env;
        env.appDir = dir.path().string() + "/";
        env.title = "Kestra 16";
        env.featureFlags = flags;
        env.channelCount = [this] { return channels; };
        env.channelsPerDevice = [] { return 4; };
        env.userLevel = [this] { return level; };
        env.skin = &skin;
        env.alarms = &config;
        env.loadAlarmConfig = [this] {
            config.LoadAlarmRules();
            config.LoadEmaps();
        };
        env.setSavedAlarmEnables = [this](const std::vector<int>& e) { savedEnables = e; };
        env.panelCommand = [this](uint32_t id) {
            panelCommands.push_back(id);
            return 0L;
        };
        env.postToOpView = [this](uint32_t id) { opViewCommands.push_back(id); };
        return env;
    }

    CSuperFrame* MakeFrame() {
        frame = std::make_unique<CSuperFrame>(Env());
        RegisterRecorderSetupPages(frame.get());
        CMainView* tree = frame->Tree();
        // The first notice empties a category and the second refills it from config. Both hold the
        // bare tree pointer, so they must not be sent once the frame is gone.
        config.SetSetupTreeNotices({[tree](int kind) { tree->DeleteChildItems(tree->Node(kind)); },
                                    [tree](int kind) {
                                        if (kind == kKindAlarmRule) tree->FillAlarmItems();
                                        if (kind == kKindEmap) tree->FillMapItems();
                                        if (kind == kKindSensor) tree->FillInputItems();
                                        if (kind == kKindRelay) tree->FillOutputItems();
                                    }});
        return frame.get();
    }

    CMainView* Tree() { return frame->Tree(); }
    // The frame as it shows now (shown without the setup's own show steps).
    QImage Shot() {
        frame->show();
        App().processEvents();
        return frame->Render();
    }
    QStandardItem* Child(int category, int row) { return Tree()->Node(category)->child(row); }
    std::string Ini(const fs::path& f, const std::string& s, const std::string& k) {
        return platform::ini::getString(f, s, k, "<none>");
    }

    platform::test::TempDir dir{"kx-setup"};
    SkinLibrary skin;
    AlarmConfig config;
    // Declared after skin and config, whose addresses its env holds, so it is also destroyed
    // before them.
    std::unique_ptr<CSuperFrame> frame;
    int channels = 8;
    int level = 0;
    int flags = 0;
    // Texts pile up over a whole test; clear this before counting the boxes of one step.
    std::vector<std::string> boxes;
    std::vector<int> answers;
    std::vector<uint32_t> panelCommands, opViewCommands;
    std::vector<int> savedEnables;
};

}  // namespace setuptest
