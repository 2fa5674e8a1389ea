// The status helpers: offered cameras with the audio bit, PTZ cameras from
// the PTZ map, a user's cameras, the alarm engine's lists (none yet), names,
// host name and version.
#include "recorder/net/status_helpers.h"

#include "platform/ini/ini.h"
#include "platform/registry/registry.h"
#include "recorder/core/capture_device.h"
#include "recorder/core/reg_settings.h"
#include "recorder/core/reg_values.h"
#include "recorder/core/subsystem_links.h"
#include "recorder/core/tests/test_env.h"
#include "recorder/core/video_channel.h"
#include "recorder/net/user_accounts.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>

namespace {

// Publishes its own cameras through the global channel table, which holds raw pointers into
// channels_. Whatever replaces or destroys those objects must clear the table first.
class StatusHelpers : public TempDirTest {
protected:
    void TearDown() override {
        for (int i = 0; i < 16; ++i) {
            // The null check covers slots Cameras never filled. Detaching comes first because a
            // later Cameras call destroys the old capture channels; running this twice does no
            // harm, which the table test relies on.
            if (channels_[size_t(i)]) channels_[size_t(i)]->DetachCapture();
            g_channels[i] = nullptr;
        }
        g_channelCount = 0;
        // Drops links that may refer to a test's local objects, such as the rules captured by
        // reference below.
        SetStatusLinks({});
        TempDirTest::TearDown();
    }
    // `count` cameras; those in `unassigned` have no capture channel.
    void Cameras(int count, uint32_t unassigned = 0) {
        // count may be at most 16, the size of both arrays. A second call needs a TearDown in
        // between, since assigning capture_[i] destroys the channel an old camera is attached to.
        for (int i = 0; i < count; ++i) {
            capture_[size_t(i)] = std::make_unique<CCaptureChannel>(uint32_t(i));
            channels_[size_t(i)] = std::make_unique<VideoChannel>();
            // Bit i stands for camera i: 0x4 leaves camera 2 unattached while it still counts as a
            // camera.
            if (!(unassigned & (1u << i))) channels_[size_t(i)]->AttachCapture(capture_[size_t(i)].get());
            g_channels[i] = channels_[size_t(i)].get();
        }
        g_channelCount = count;
    }
    // Declared before channels_, so the video channels are destroyed before the capture channels
    // they were given.
    std::array<std::unique_ptr<CCaptureChannel>, 16> capture_;
    std::array<std::unique_ptr<VideoChannel>, 16> channels_;
};

}  // namespace

// In the rows with audio, its bit sits at camera count + 1: 8 cameras give 0xFF plus bit 9, or
// 0x2FF, and 16 give 0xFFFF plus bit 17, or 0x2FFFF. The request then masks the result, so 0x5
// drops audio as well.
TEST_F(StatusHelpers, NetworkCameraMaskTable) {
    struct Case {
        const char* name;
        int cameras;
        uint32_t unassigned, offered, request;
        int audio;
        uint32_t mask;
    };
    for (const Case& c : std::vector<Case>{
             {"16 cameras and audio", 16, 0, 0x2FFFF, 0xFFFFFFFF, 1, 0x2FFFF},
             {"8 cameras: audio at bit 9", 8, 0, 0x2FFFF, 0xFFFFFFFF, 1, 0x2FF},
             {"audio off", 8, 0, 0x2FFFF, 0xFFFFFFFF, 0, 0xFF},
             {"only asked bits", 8, 0, 0x2FFFF, 0x5, 1, 0x5},
             {"camera 2 without capture channel", 4, 0x4, 0xF, 0xFFFFFFFF, 0, 0xB},
             {"setting missing: nothing offered", 4, 0, 0, 0xFFFFFFFF, 1, 0},
         }) {
        // Gives each row a fresh fixture. The calls stay paired, as the framework's SetUp precedes
        // the first row and its TearDown follows the last.
        TearDown();
        TempDirTest::SetUp();
        Cameras(c.cameras, c.unassigned);
        // An offered value of 0 in the table means the setting is deleted, not stored as zero.
        if (c.offered) RegSetInt("Network", "camera", int(c.offered));
        else platform::Registry::instance().deleteValue(RecorderKeyPath("Network"), "camera");
        RegSetInt("Audio", "enable", c.audio);
        // A start value no row expects shows that the mask is written even when the result is 0.
        uint32_t out = 1234;
        EXPECT_EQ(GetNetworkCameraMask(c.request, &out), 0) << c.name;
        EXPECT_EQ(out, c.mask) << c.name;
    }
}

TEST_F(StatusHelpers, NamesPtzMapUsersAndTheAlarmEngineAbsent) {
    Cameras(4);
    RegSetString("Audio", "name", std::string(80, 'a'));
    std::string name;
    // Index 16 gives the audio name whatever the camera count, and the 80 characters are cut to
    // 63. Index 4 is refused below because four cameras end at 3.
    EXPECT_EQ(GetCameraName(16, &name), 0);
    EXPECT_EQ(name.size(), 63u);
    EXPECT_EQ(GetCameraName(4, &name), -1);
    EXPECT_EQ(GetCameraName(3, &name), 0);

    const auto map = dir_ / "ztmap.ini";
    // Camera i is looked up under 21 + i. Cameras 0 and 3 are on ("1" and "2", so any nonzero
    // number here counts), camera 1 is "0" and camera 2 has no entry, which gives bits 0 and 3, or
    // 0x9.
    platform::ini::writeString(map, "ini_camname", "21use", "1");
    platform::ini::writeString(map, "ini_camname", "22use", "0");
    platform::ini::writeString(map, "ini_camname", "24use", "2");
    platform::ini::writeString(map, "ini_camname", "25use", "1");  // camera 4: beyond the count
    SetStatusLinks({{}, map.string()});
    uint32_t out = 0;
    GetPtzCameraMask(0xFFFF, &out);
    EXPECT_EQ(out, 0x9u);
    GetPtzCameraMask(0x1, &out);
    EXPECT_EQ(out, 0x1u);

    auto& reg = platform::Registry::instance();
    // Clears accounts left in the registry, so only the two written here can match.
    reg.deleteKey(RecorderKeyPath("Users"));
    reg.setString(RecorderKeyPath("Users\\0"), "", "ann");
    reg.setDword(RecorderKeyPath("Users\\0"), "camera", 0x3000F);
    reg.setString(RecorderKeyPath("Users\\1"), "", "ann");
    reg.setDword(RecorderKeyPath("Users\\1"), "camera", 0xF0);
    reg.setDword(RecorderKeyPath("Users"), "n", 2);
    GetUserCameraMask("ann", 0xFFFFFFFF, &out);
    // 0x3000F loses bit 17 and becomes 0x1000F. The second "ann" adds nothing: its 0xF0 is not
    // merged in.
    EXPECT_EQ(out, 0x1000Fu);  // the first account, bits 0-16
    // Names match by case, and an unknown user gets no cameras instead of an error.
    GetUserCameraMask("Ann", 0xFFFFFFFF, &out);
    EXPECT_EQ(out, 0u);

    // No alarm engine: empty lists, names refused, switches do nothing.
    EXPECT_EQ(GetAlarmCount(), 0);
    EXPECT_EQ(GetSensorCount(), 0);
    EXPECT_EQ(GetRelayCount(), 0);
    EXPECT_EQ(GetAlarmName(0, &name), -1);
    EXPECT_EQ(GetRelayName(0, &name), -1);
    GetAlarmEnabledMask(0xFFFFFFFF, &out);
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(SetRelayOutputs(1, 1, {5}), 0);

    char text[64] = {};
    EXPECT_EQ(GetProductVersionText(text), 0);
    EXPECT_STREQ(text, KX_PRODUCT_VERSION);
    SetHostNameForTesting("room-7");
    EXPECT_EQ(GetServerHostName(), "room-7");
    SetHostNameForTesting("");
    EXPECT_EQ(GetComputerNameText(text, sizeof text), 0);
    // The expected name follows the computer name just read, with a fixed fallback if that is
    // empty, so the check does not depend on the machine.
    EXPECT_EQ(GetServerHostName(), text[0] ? std::string(text) : std::string("Distview"));
}

namespace {

// An engine with three rules, two sensors and no relays. Some answers are deliberately wider than
// its lists, so the tests can see which bits the helpers remove.
struct ThreeRules : IPanelAlarms {
    void FireAlarm(int) override {}
    void ClearActivationPending(int) override {}
    void SetMailArmed(int) override {}
    // Claims all 32 rules are active though only three exist; the helper has to trim this.
    uint32_t AlarmActiveMask() override { return 0xFFFFFFFF; }
    int CameraAlarmState(int) override { return 0; }
    int RelayCount() override { return 0; }
    bool RelayOn(int) override { return false; }
    int SensorCount() override { return 2; }
    uint32_t SensorStateMask(uint32_t m) override { return 0x1 & m; }
    int AlarmCount() override { return 3; }
    bool AlarmName(int i, std::string* n) override {
        if (i < 0 || i >= 3) return false;
        *n = "r" + std::to_string(i);
        return true;
    }
    uint32_t AlarmEnabledMask() override { return 0x5; }
    // Only counts calls, so a test can prove the request reached the engine but not which masks
    // came with it.
    void SetAlarmEnabledMask(uint32_t, uint32_t) override { ++sets; }
    bool SensorName(int, std::string*) override { return false; }
    bool RelayName(int, std::string*) override { return false; }
    void SetRelayOutputs(uint32_t, uint32_t, const std::vector<uint16_t>&) override {}
    void LoadCallOutAvailability() override {}
    int sets = 0;
};

}  // namespace

TEST_F(StatusHelpers, AlarmEngineListsThroughTheLink) {
    ThreeRules rules;
    // The link is a callable that yields the engine. It captures rules by reference, so it must
    // not be called once this test has returned.
    SetStatusLinks({[&] { return static_cast<IPanelAlarms*>(&rules); }, {}});
    std::string name;
    EXPECT_EQ(GetAlarmName(5, &name), -1);
    EXPECT_EQ(GetAlarmName(2, &name), 0);
    EXPECT_EQ(name, "r2");
    uint32_t out = 0;
    GetAlarmActiveMask(0xFFFFFFFF, &out);
    EXPECT_EQ(out, 0x7u);  // only rules that exist
    // The engine enables rules 0 and 2 (0x5); asking for 0x4 leaves rule 2 alone.
    GetAlarmEnabledMask(0x4, &out);
    EXPECT_EQ(out, 0x4u);
    // Only sensor 0 is set, so asking about sensor 1 gives 0.
    GetSensorStateMask(0x2, &out);
    EXPECT_EQ(out, 0u);
    SetAlarmEnabledMask(1, 1);
    EXPECT_EQ(rules.sets, 1);
}
