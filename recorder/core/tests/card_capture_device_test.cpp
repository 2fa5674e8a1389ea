// The card device over the capture library on simulated cards: empty when
// the library does not come up, the lists the library reports, one call per
// slot, and frames from the cards through OnCaptureFrame into the channels'
// pools.

#include "recorder/core/card_capture_device.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "capture/tests/sim_cards.h"
#include "sim/picture.h"

using namespace std::chrono_literals;

namespace {

// One card of model 21 variant 16: four chips of four ports, 16 cameras;
// camera 6 (chip 2, port 1) has no camera.
constexpr int kLostChannel = 6;
// Channel c is chip c % 4, port c / 4, so channel 6 is cameras[2][1], the one port whose source is
// set to None.
sim::CardDesc SixteenCameras() {
    sim::CardDesc c = gktest::Card(21, 16);
    c.cameras.assign(4, std::vector<sim::PortCamera>(4));
    c.cameras[kLostChannel % 4][kLostChannel / 4].source.kind = sim::CameraKind::None;
    return c;
}

// Totals per channel. They are atomic because frames are counted while the test thread polls the
// same numbers.
struct Counted {
    std::array<std::atomic<int>, 16> frames{};
    std::array<std::atomic<int>, 16> wrongPort{};
    std::array<std::atomic<int>, 16> wrongSize{};
};
// The handler's one user pointer is taken up by the channel number, so the totals are reached
// through this global. It must be set before capture starts and cleared only once no handler can
// run.
Counted* gCounted = nullptr;

void Count(CFrameBuffer* f, void* user) {
    // The pointer value is the channel index itself and is never dereferenced.
    const int c = int(reinterpret_cast<intptr_t>(user));
    gCounted->frames[size_t(c)].fetch_add(1);
    if (f->header.sizeImage != 320u * 240u * 2u || f->header.width != 320 || f->header.height != 240)
        gCounted->wrongSize[size_t(c)].fetch_add(1);
    // Every line of the pattern camera names its port; line 0 holds the
    // driver's frame tag.
    sim::PatternInfo p;
    if (!sim::ReadPatternYuy2(f->data + 320 * 2 * 100, 320, p) || p.port != c / 4)
        gCounted->wrongPort[size_t(c)].fetch_add(1);
    // The handler has to give each frame back itself, also after a failed check.
    f->Free();
}

}  // namespace

TEST(CardCaptureDevice, StaysEmptyWhenTheLibraryFindsNoUsableCard) {
    struct Case {
        const char* what;
        std::vector<sim::CardDesc> cards;
        int result;
    };
    const Case cases[] = {
        {"a card of no known model", {gktest::Card(99, 0)}, 260},
        {"no card at all", {}, 257},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // The optional stays empty for the row without cards, so the device then starts with no
        // simulated environment at all. The inner block destroys the device before the cards it
        // was opened on.
        std::optional<gktest::SimCards> env;
        if (!k.cards.empty()) env.emplace(k.cards);
        {
            CCardCaptureDevice dev(255);
            EXPECT_EQ(dev.InitResult(), k.result);
            EXPECT_TRUE(dev.channels.empty() && dev.decoders.empty() && dev.cards.empty() && dev.inputs.empty() &&
                        dev.outputs.empty());
            EXPECT_EQ(g_captureDevice, nullptr);
            EXPECT_EQ(dev.StartCapture(), 1);
        }
    }
}

TEST(CardCaptureDevice, ListsWhatTheCardsReportAndEachSlotIsOneCall) {
    gktest::SimCards env({SixteenCameras()});
    // Declared after env, so the device is destroyed while the simulated cards still exist.
    CCardCaptureDevice dev(255);
    ASSERT_EQ(dev.InitResult(), 0);
    EXPECT_EQ(g_captureDevice, &dev);
    ASSERT_EQ(dev.channels.size(), 16u);
    ASSERT_EQ(dev.decoders.size(), 4u);
    ASSERT_EQ(dev.cards.size(), 4u);  // the main card and three sub cards
    ASSERT_EQ(dev.inputs.size(), 4u);
    ASSERT_EQ(dev.outputs.size(), 3u);
    // Consecutive channels go round the chips.
    EXPECT_EQ(dev.channels[1]->config.device, 1u);
    EXPECT_EQ(dev.channels[1]->config.port, 0u);
    // With four chips the count wraps here: channel 4 is chip 4 % 4 = 0, port 4 / 4 = 1.
    EXPECT_EQ(dev.channels[4]->config.device, 0u);
    EXPECT_EQ(dev.channels[4]->config.port, 1u);
    EXPECT_STREQ(dev.decoders[2].config.name, "Kestra Capture Device");
    EXPECT_EQ(dev.decoders[2].config.channels, 4);
    // The main card reports all four chips as its own, and a sub card reports none.
    EXPECT_EQ(dev.cards[0].info.devices, 4);
    EXPECT_EQ(dev.cards[1].info.devices, 0);
    EXPECT_EQ(dev.outputs[2].info.indexOnCard, 2u);

    CCaptureChannel& ch = *dev.channels[5];
    // A value above the range is not refused: the call returns 0 and the limit shows only when the
    // value is read back.
    ASSERT_EQ(ch.SetBrightness(dev, 12000), 0);
    int32_t v = 0;
    ASSERT_EQ(ch.GetBrightness(dev, v), 0);
    EXPECT_EQ(v, 10000);  // the library's clamp
    ASSERT_EQ(ch.SetEnabled(dev, 0), 0);
    // The configuration is fetched again before the check, so the test does not depend on
    // SetEnabled updating ch.config.
    ASSERT_EQ(dev.GetChannelConfig(ch), 0);
    EXPECT_EQ(ch.config.enabled, 0);

    ASSERT_EQ(dev.SetOutput(dev.outputs[1], 1), 0);
    EXPECT_TRUE(env.Chip(0).RelayOn(1));
    ASSERT_EQ(dev.SetOutput(dev.outputs[1], 0), 0);
    EXPECT_FALSE(env.Chip(0).RelayOn(1));

    // Neither 0 nor 1, so a GetInput that leaves the cell unwritten fails the check.
    uint32_t cell = 0xFFFFFFFF;
    ASSERT_EQ(dev.GetInput(dev.inputs[3], cell), 0);
    EXPECT_EQ(cell, 0u);
    env.host.Bus().CardAt(0).SetSensor(3, true);
    ASSERT_EQ(dev.GetInput(dev.inputs[3], cell), 0);
    EXPECT_EQ(cell, 1u);

    ASSERT_EQ(dev.WriteEeprom(dev.cards[0], 9, 0x5C), 0);
    uint8_t b = 0;
    ASSERT_EQ(dev.ReadEeprom(dev.cards[0], 9, b), 0);
    EXPECT_EQ(b, 0x5C);
    // Offset 9 of the device call is byte 0xE9 of the simulated chip, so the caller's range begins
    // at 0xE0.
    EXPECT_EQ(env.host.Bus().CardAt(0).CardEeprom().Byte(0xE9), 0x5C);
    EXPECT_EQ(dev.ReadEeprom(dev.cards[1], 9, b), 1);  // a sub card has no EEPROM of its own

    CCaptureDecoder& d = dev.decoders[0];
    d.config.flags = kCaptureSize;
    d.config.width = 160;
    d.config.height = 120;
    EXPECT_EQ(dev.SetCaptureConfig(d), 0);
    EXPECT_EQ(d.config.width, 160);
    ASSERT_EQ(dev.StartCapture(), 0);
    EXPECT_EQ(dev.SetCaptureConfig(d), 1);  // refused while running
    EXPECT_EQ(dev.StopCapture(), 0);
}

TEST(CardCaptureDevice, FramesReachTheirChannelsAndALostCameraShowsNoSignal) {
    gktest::SimCards env({SixteenCameras()});
    CCardCaptureDevice dev(255);
    ASSERT_EQ(dev.InitResult(), 0);
    // The size and pixel format are set per chip and must agree with the SetFormat of the channels
    // below, which the handler checks frame by frame.
    for (CCaptureDecoder& d : dev.decoders) {
        d.config.flags = kCapturePixelFormat | kCaptureSize;
        d.config.pixelFormat = kPixelYUY2;
        d.config.width = 320;
        d.config.height = 240;
        ASSERT_EQ(dev.SetCaptureConfig(d), 0);
    }
    Counted counted;
    gCounted = &counted;
    for (auto& ch : dev.channels) {
        ASSERT_EQ(ch->SetFormat(320, 240, kPixelYUY2), 0);
        ASSERT_EQ(ch->SetEnabled(dev, 1), 0);  // the port joins its chip's switching
        ch->SetFrameHandler(Count, reinterpret_cast<void*>(intptr_t(ch->index)));
    }
    ASSERT_EQ(dev.StartCapture(), 0);
    // Done when 15 channels have three frames each and channel 6 reports no signal. Both are
    // needed, as the missing camera may be noticed later than the frames arrive.
    auto everyCameraSeen = [&] {
        for (int c = 0; c < 16; ++c)
            if (c != kLostChannel && counted.frames[size_t(c)].load() < 3) return false;
        return dev.channels[kLostChannel]->NoSignal() == 1;
    };
    // Waits at most 1200 * 50 ms = 60 s. Running out of time is not an error here; the checks
    // after the stop then fail and name the channel.
    for (int i = 0; i < 1200 && !everyCameraSeen(); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(dev.StopCapture(), 0);
    // Handlers go after the stop and before gCounted is cleared, so no frame can reach a null
    // pointer or the local counters after their end.
    for (auto& ch : dev.channels) ch->SetFrameHandler(nullptr, nullptr);
    gCounted = nullptr;

    for (int c = 0; c < 16; ++c) {
        SCOPED_TRACE("channel " + std::to_string(c));
        EXPECT_EQ(counted.wrongPort[size_t(c)].load(), 0);
        EXPECT_EQ(counted.wrongSize[size_t(c)].load(), 0);
        if (c == kLostChannel) {
            EXPECT_EQ(counted.frames[size_t(c)].load(), 0);
            EXPECT_EQ(dev.channels[size_t(c)]->NoSignal(), 1);
        } else {
            EXPECT_GE(counted.frames[size_t(c)].load(), 3);
            EXPECT_EQ(dev.channels[size_t(c)]->NoSignal(), 0);
        }
    }
}
