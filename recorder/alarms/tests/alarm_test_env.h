#pragma once
// Fixtures of the alarm tests: a capture device with chosen cards, an I/O
// fake that records every switch, and an alarm file written line by line.

#include "recorder/alarms/alarm_engine.h"
#include "recorder/alarms/tests/cards_only_device.h"
#include "recorder/core/capture_device.h"
#include "platform/testing/temp_dir.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

// Scripted cameras and input pins; every switch is recorded.
class FakeAlarmIo : public IAlarmIo {
public:
    std::array<CameraSample, 16> cameras{};
    std::map<int, uint8_t> inputs;                 // pin -> byte
    std::vector<std::pair<int, bool>> outputs;     // (pin, on) in call order
    std::vector<int> recordStarts, recordRestores;
    int reads = 0;

    FakeAlarmIo() {
        for (auto& c : cameras) {
            c.exists = true;
            c.running = true;
        }
    }
    CameraSample SampleCamera(int camera) override { return cameras[size_t(camera)]; }
    uint8_t ReadInput(int pin) override {
        ++reads;
        auto it = inputs.find(pin);
        return it == inputs.end() ? 0 : it->second;
    }
    void SetOutput(int pin, bool on) override { outputs.emplace_back(pin, on); }
    void StartRecording(int camera) override { recordStarts.push_back(camera); }
    void RestoreRecordMode(int camera) override { recordRestores.push_back(camera); }
};

using platform::test::ReadText;

inline void WriteText(const std::filesystem::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

// "1,3,3,..." with the given entries first and 3 for the rest of 16.
inline std::string Conditions(std::map<int, int> set, int count = 16) {
    std::string s;
    for (int i = 0; i < count; ++i) s += std::to_string(set.count(i) ? set[i] : 3) + ",";
    return s;
}

// Fontconfig keeps its caches for the whole process; the leak checker is
// told so (the dialogs here draw text).
extern "C" __attribute__((used)) inline const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

// The process's Qt application (offscreen in the tests), made on first use.
inline QApplication& TestApp() {
    static int argc = 1;
    static char name[] = "kx_alarms_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* a = new QApplication(argc, argv);
    return *a;
}
