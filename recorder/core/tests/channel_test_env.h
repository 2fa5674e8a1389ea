/*
 * Puts process-wide state that the channel tests depend on into a known form before each test and
 * resets it afterwards. The base fixture's temporary folder comes first and goes last, because the
 * program folder and the recording root lie in it. A derived fixture therefore calls this SetUp
 * before its own steps and this TearDown after them.
 */
#pragma once
// Set-up shared by the channel tests: codec library, program folder,
// recording root in the test's folder, message boxes kept off the screen.

#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "codec/pictran.h"
#include "platform/appdir/app_dir.h"
#include "recorder/core/message_box.h"
#include "recorder/core/reg_settings.h"
#include "recorder/core/save_root.h"
#include "recorder/core/video_channel.h"
#include "shared/storage/storage.h"
#include "test_env.h"

class ChannelTestBase : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        ASSERT_EQ(PIQ_CodecInit(), PIQ_OK);
        platform::setAppDirForTesting(dir_.string());
        // Answers each box with IDOK at once and keeps its text. Read boxes_ under boxLock_ while
        // other threads may still raise boxes.
        setMessageBoxHandlerForTesting([this](const std::string&, const std::string& text, unsigned) {
            std::lock_guard<std::mutex> g(boxLock_);
            boxes_.push_back(text);
            return IDOK;
        });
        saveRoot_ = dir_ / "rec";
        CStorage::SetSaveRootSource(std::make_shared<RecorderSaveRoot>());
        const uint32_t zero = 0;
        RegSetSetting("Backup\\Recycle", "CurrentSaveNum", &zero, REG_DWORD, 4);
        const std::string root = saveRoot_.string();
        // The length passed is that of the text without its terminating null.
        RegSetSetting("Backup\\Recycle", "SavePath0", root.data(), REG_SZ, unsigned(root.size()));
        g_running.store(true);
    }
    void TearDown() override {
        g_running.store(false);
        g_monitoring.store(false);
        g_networkServing.store(false);
        CStorage::SetSaveRootSource(nullptr);
        // The handler captures this, so it must be removed before the fixture is destroyed.
        setMessageBoxHandlerForTesting({});
        platform::setAppDirForTesting("");
        PIQ_CodecClose();
        TempDirTest::TearDown();
    }

    static void SetCamInt(int cam, const char* name, uint32_t value) {
        const std::string key = "cam" + std::to_string(cam);
        RegSetSetting(key.c_str(), name, &value, REG_DWORD, 4);
    }

    std::filesystem::path saveRoot_;
    std::mutex boxLock_;
    std::vector<std::string> boxes_;
};
