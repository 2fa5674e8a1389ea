// The shipped PTZ files: every command the recorder runs exists in both
// protocol files, runs without a result code, and puts only whole, correctly
// summed Pelco-D or Pelco-P messages on the line.

#include "recorder/devices/tests/ptz_fixture.h"

#include "platform/appdir/app_dir.h"
#include "platform/ini/ini.h"
#include "recorder/devices/ptz_map.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

// Builds 39 names: 4 speeds, 12 moves, 2 auto pan commands, 4 groups, 16 presets and Set Preset.
// The speeds come first, so the variables they set are already in the protocol file when the moves
// run.
std::vector<std::string> CommandNames() {
    std::vector<std::string> names;
    for (int i = 1; i <= 4; ++i) names.push_back("Speed " + std::to_string(i));
    for (const char* m : {"Tilt Up", "Tilt Down", "Pan Left", "Pan Right", "Up Right", "Up Left", "Down Right",
                          "Down Left", "Focus Out", "Focus In", "Zoom Out", "Zoom In"})
        names.push_back(m);
    names.push_back("Auto Pan");
    names.push_back("Auto Pan Stop");
    for (int i = 1; i <= 4; ++i) names.push_back("Group " + std::to_string(i));
    for (int i = 1; i <= 16; ++i) names.push_back("Preset " + std::to_string(i));
    names.push_back("Set Preset");
    return names;
}

// Decides by exclusion: a name added to CommandNames() counts as a move, and so needs an "Up"
// script, unless it is ruled out here. "Set Preset" is compared whole because it does not start
// with "Preset".
bool IsMove(const std::string& name) {
    return !name.starts_with("Speed") && !name.starts_with("Group") && !name.starts_with("Preset") &&
           !name.starts_with("Auto") && name != "Set Preset";
}

struct Protocol {
    const char* file;
    // Length of one message, which also picks the check in WellFormed(): 7 for Pelco-D, anything
    // else is read as the 8 bytes of Pelco-P.
    size_t size;
    uint32_t baud;
};

// Whole messages only, each with its header, trailer and check byte.
::testing::AssertionResult WellFormed(const Protocol& p, const Bytes& line) {
    // An empty line fails too. With 7-byte messages, 14 bytes pass as two messages and 15 fail.
    if (line.empty() || line.size() % p.size != 0) return ::testing::AssertionFailure() << line.size() << " bytes";
    for (size_t at = 0; at < line.size(); at += p.size) {
        const uint8_t* m = &line[at];
        if (p.size == 7) {
            // Sum of bytes 1 to 5 modulo 256, without the header: FF 01 00 08 20 00 needs 0x29.
            const uint8_t sum = uint8_t(m[1] + m[2] + m[3] + m[4] + m[5]);
            if (m[0] != 0xFF || m[6] != sum) return ::testing::AssertionFailure() << "Pelco-D message at " << at;
        } else {
            // XOR of bytes 0 to 6, header and trailer included: A0 01 00 08 20 00 AF needs 0x26.
            uint8_t x = 0;
            for (int i = 0; i < 7; ++i) x ^= m[i];
            if (m[0] != 0xA0 || m[6] != 0xAF || m[7] != x)
                return ::testing::AssertionFailure() << "Pelco-P message at " << at;
        }
        if (m[1] != 1) return ::testing::AssertionFailure() << "address " << int(m[1]);
    }
    return ::testing::AssertionSuccess();
}

class PtzAssetsTest : public PtzFixture {
protected:
    void SetUp() override {
        PtzFixture::SetUp();
        // The tests run on copies because a <set> command writes its variable into the protocol
        // file, which would otherwise change the shipped assets.
        fs::create_directories(dir_.path() / "ptz");
        for (const char* f : {"ztmap.ini", "PelcoD.ini", "PelcoP.ini"})
            fs::copy_file(fs::path(KX_TEST_PTZ_ASSETS) / f, dir_.path() / "ptz" / f);
        // Path resolution starts from the program directory, so it is pointed at the copies.
        platform::setAppDirForTesting(dir_.path().string() + "/");
    }
    void TearDown() override {
        platform::setAppDirForTesting("");
        PtzFixture::TearDown();
    }
};

TEST_F(PtzAssetsTest, EveryCommandSendsWholeMessages) {
    for (const Protocol& p : {Protocol{"PelcoD.ini", 7, 2400}, Protocol{"PelcoP.ini", 8, 4800}}) {
        const std::string path = (dir_.path() / "ptz" / p.file).string();
        const auto dcb = CPtzDevice::ReadCommDcb(path);
        EXPECT_EQ(dcb.baudRate, p.baud) << p.file;
        EXPECT_EQ(dcb.byteSize, 8);
        EXPECT_EQ(dcb.parity, platform::serial::Parity::None);
        EXPECT_EQ(dcb.stopBits, platform::serial::StopBits::One);
        CPtzDevice d(0, path, PtzPresetSection(0), (dir_.path() / "ptz" / "ztmap.ini").string());
        ASSERT_TRUE(d.PortOpen());
        for (const std::string& name : CommandNames()) {
            ASSERT_EQ(d.Execute(name, "Down"), 0) << p.file << " " << name;
            // Execute() tells only that the script exists; whether it ran without an error shows
            // here.
            EXPECT_EQ(d.LastResult(), 0) << p.file << " " << name;
            // Read after each command, so that the next check sees only its own bytes.
            const Bytes line = Received(com1_);
            if (name.starts_with("Speed")) {
                EXPECT_TRUE(line.empty()) << p.file << " " << name << ": speeds only set variables";
            } else {
                EXPECT_TRUE(WellFormed(p, line)) << p.file << " " << name;
            }
            if (IsMove(name)) {
                ASSERT_EQ(d.Execute(name, "Up"), 0) << p.file << " " << name << " stops on Up";
                const Bytes stop = Received(com1_);
                EXPECT_TRUE(WellFormed(p, stop)) << p.file << " " << name;
                // Has to stop the test on a wrong length, since the next line indexes into the
                // message.
                ASSERT_EQ(stop.size(), p.size);
                // The OR is 0 only when all four bytes between address and check part are 0, in
                // both formats.
                EXPECT_EQ(stop[2] | stop[3] | stop[4] | stop[5], 0) << "a stop message";
            }
        }
    }
}

TEST_F(PtzAssetsTest, TheExampleCamerasResolveToTheirFiles) {
    const fs::path ptz = dir_.path() / "ptz";
    EXPECT_EQ(ResolvePtzProtocolPath(0), (ptz / "PelcoD.ini").string());
    EXPECT_EQ(ResolvePtzProtocolPath(1), (ptz / "PelcoD.ini").string());
    EXPECT_EQ(ResolvePtzProtocolPath(2), (ptz / "PelcoP.ini").string());
    // Ports count from 0 here, so 0 is COM1.
    EXPECT_EQ(GetPtzComPort(0), 0);
    EXPECT_EQ(GetPtzComPort(1), 0) << "two cameras on COM1";
    EXPECT_EQ(GetPtzComPort(2), 1);
    EXPECT_EQ(GetPtzId(1), 1);
    // The map numbers its cameras from 21: camera 0 has the key "21use" and camera 2 has "23use".
    for (int c = 0; c < 3; ++c)
        EXPECT_NE(platform::ini::getInt(ptz / "ztmap.ini", "ini_camname", std::to_string(c + 21) + "use", 0), 0);
    EXPECT_EQ(GetPtzPresetName(2, 3), "Par");
}

}  // namespace
