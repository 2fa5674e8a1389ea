// Port switching steps on a device of their own (no engine): next ports,
// tables, settle arithmetic with long uptimes.

#include "driver/switching.h"

#include <gtest/gtest.h>

#include <memory>

#include "driver/tests/chip_services.h"
#include "platform/bytes/little_endian.h"
#include "sim/tests/chip_rig.h"

using namespace sentrel;

namespace {

// The order of members matters: services is built from the chip, and x is given pointers to
// services and device, so x is created after them and destroyed before them.
struct SwitchRig {
    simtest::ChipRig chip;
    drvtest::ChipServices services{*chip.chip};
    kernel::Device device;
    std::unique_ptr<DeviceExtension> x;
    FrameRequest frame;

    explicit SwitchRig(int ports) : chip(ports) {
        x = std::make_unique<DeviceExtension>(&services, &device, 28, 28);
        ResetSwitching(*x);
    }
    // Builds the 480-byte table by hand: count at 0, mask at 2, sixteen 24-byte entries from 4 to
    // 388 with five values of 5000 in each, the sequence flag at 413 and the sequence from 444,
    // which leaves room for 36 bytes. Returns 1 for a table taken and 0 for one refused.
    int Load(int count, uint16_t mask, int seqStart = 255, std::vector<uint8_t> seq = {}) {
        uint8_t t[480] = {};
        t[0] = uint8_t(count);
        platform::le::put16(t + 2, mask);
        for (int p = 0; p < 16; ++p)
            for (int k = 0; k < 5; ++k) platform::le::put32(t + 4 + 24 * p + 4 * k, 5000);
        t[413] = uint8_t(seqStart);
        for (size_t i = 0; i < seq.size(); ++i) t[444 + i] = seq[i];
        return LoadSwitchTable(*x, t, sizeof t);
    }
    // One settled frame from the port the multiplexer is on.
    int Frame() {
        x->sw.pending8 = 3;
        OnFrameSwitchPort(*x, &frame);
        return chip.chip->SelectedPort();
    }
};

}  // namespace

TEST(Switching, RoundRobinOverTheMask) {
    // want lists the port selected after each frame, not the port the frame came from. From port
    // 0, mask 0b0101 gives 2 and then wraps to 0; 0b1110 enters at 1 although port 0 is not in the
    // mask.
    struct Case {
        int ports;
        uint16_t mask;
        std::vector<int> want;
    } cases[] = {
        {4, 0b0101, {2, 0, 2, 0}},
        {4, 0b1110, {1, 2, 3, 1}},
        {16, 0x8001, {15, 0, 15}},
        {16, 0x0421, {5, 10, 0, 5}},
    };
    for (auto& c : cases) {
        SwitchRig r(c.ports);
        ASSERT_EQ(r.Load(c.ports, c.mask), 1);
        std::vector<int> got;
        for (size_t i = 0; i < c.want.size(); ++i) got.push_back(r.Frame());
        EXPECT_EQ(got, c.want) << c.ports << " ports, mask " << c.mask;
    }
}

TEST(Switching, SequenceThenBackToRoundRobin) {
    SwitchRig r(4);
    std::vector<uint8_t> seq(30);
    for (int i = 0; i < 30; ++i) seq[size_t(i)] = i % 2 ? 1 : 3;
    // A flag of 0 starts at the head of the sequence 3, 1, 3, 1; the 255 further down switches
    // sequences off.
    ASSERT_EQ(r.Load(4, 0b1010, 0, seq), 1);
    std::vector<int> got;
    for (int i = 0; i < 6; ++i) got.push_back(r.Frame());
    // A frame from the port at the sequence's position moves it on without a switch.
    for (size_t i = 1; i < got.size(); ++i) EXPECT_TRUE(got[i] == 1 || got[i] == 3) << i;
    ASSERT_EQ(r.Load(4, 0b0111, 255), 1);
    got.clear();
    for (int i = 0; i < 4; ++i) got.push_back(r.Frame());
    EXPECT_EQ(r.x->sw.t.seqPos, 255);
    // Ports 0 to 2 are enabled, so the step is modulo 3: after 2 comes 0. The first result has no
    // predecessor to compare with.
    for (size_t i = 1; i < got.size(); ++i) EXPECT_EQ(got[i], (got[i - 1] + 1) % 3) << "round robin again";
}

TEST(Switching, RefusedTablesAndMasksCutToTheCount) {
    SwitchRig r(4);
    EXPECT_EQ(r.Load(20, 0xFFFF), 0);
    EXPECT_FALSE(r.x->sw.pendingValid) << "nothing staged";
    EXPECT_EQ(r.Load(4, 0xFFFF), 1);
    r.Frame();
    EXPECT_EQ(r.x->sw.t.mask, 0xFu) << "ports outside the count are masked off";
    EXPECT_EQ(r.x->sw.enabledCount, 4);
}

TEST(Switching, MaskZeroStillTagsEveryFrame) {
    SwitchRig r(16);
    r.Load(16, 0);
    r.chip.W(0x118, 0x820003);
    r.chip.W(0x200, 0x800002);  // port 10
    r.x->gpio.data.Write(0x800002);
    r.x->sw.tag[0] = 0xAA;
    // A nonzero filler, so the 0 expected below must have been written by this call.
    r.x->sw.tag[1] = 0x55;
    r.x->sw.errorAcc = 0;
    OnFrameSwitchPort(*r.x, &r.frame);
    EXPECT_EQ(r.x->sw.tag[0] & 0x0F, 10) << "no stale port";
    EXPECT_EQ(r.x->sw.tag[1], 0) << "no stale errors";
    EXPECT_EQ(r.chip.chip->SelectedPort(), 10) << "no switching";
}

TEST(Switching, SwitchTimesDoNotWrapAfterDays) {
    SwitchRig r(4);
    r.Load(4, 0b0011);
    // Five days of uptime in 100 ns units: beyond 32 bits of 0.1 ms.
    r.services.timeOffset = int64_t(5) * 24 * 3600 * 10'000'000;
    r.Frame();  // leaves port 0: its switch time is set
    const int64_t t = r.x->sw.t.ports[0].switchTime;
    // 432,000 seconds are 4,320,000,000 units of 0.1 ms, just above 2^32 = 4,294,967,296, so a
    // value cut to 32 bits would fail here.
    EXPECT_GT(t, int64_t(1) << 32);
    r.services.timeOffset += 2 * 166'000;  // 33.2 ms later: two field periods
    // The state is set by hand as if the next frame came from port 0. The time since its switch is
    // 332 units of 0.1 ms, and 332 / 166 gives the 2 fields.
    r.x->sw.pending8 = 0;
    r.x->sw.lastVsync = 0;
    r.x->sw.lastProgramEnd = r.services.ReadPerfTime();
    r.chip.W(0x04, 0x41);  // back on port 0
    r.x->sw.t.currentPort = 1;
    OnFrameSwitchPort(*r.x, &r.frame);
    EXPECT_EQ(r.x->sw.tag[3], 2) << "fields since the port was left";
}
