#pragma once
// A PTZ camera for tests: COM1 mapped to a pseudo-terminal whose master side
// plays the camera, a protocol file and a preset map in a private folder.

#include "recorder/core/history_log.h"
#include "recorder/devices/ptz_device.h"
#include "platform/msgbox/message_box.h"
#include "platform/serial/serial_port.h"
#include "platform/testing/pseudo_terminal.h"
#include "platform/testing/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

class PtzFixture : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("KX_REGISTRY_FILE", (dir_.path() / "registry.dat").c_str(), 1);
        SetHistoryLogPath((dir_.path() / "history.log").string());
        setMessageBoxHandlerForTesting([this](const std::string&, const std::string& text, unsigned) {
            boxes_.push_back(text);
            return IDOK;
        });
        ASSERT_TRUE(platform::serial::setDevicePath(1, com1_.slavePath()));
        ASSERT_TRUE(platform::serial::setDevicePath(2, com2_.slavePath()));
        ptz::SetDelayForTesting([this](int ms) { delays_.push_back(ms); });
    }
    void TearDown() override {
        ptz::SetDelayForTesting({});
        setMessageBoxHandlerForTesting({});
        platform::serial::setDevicePath(1, "");
        platform::serial::setDevicePath(2, "");
    }
    static void WriteFile(const std::filesystem::path& p, const std::string& text) {
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }
    // Everything the camera on COM1 received until the line went quiet.
    std::vector<uint8_t> Received(platform::test::PseudoTerminal& pty) {
        return pty.readUntilQuiet(std::chrono::milliseconds(150));
    }

    platform::test::TempDir dir_{"ptz"};
    platform::test::PseudoTerminal com1_, com2_;
    std::vector<std::string> boxes_;
    std::vector<int> delays_;
};
