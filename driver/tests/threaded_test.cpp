// Four chips on the steady clock with interrupt and DPC threads, while other
// threads change tables and send register commands. Run under the thread
// sanitizer too.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "driver/tests/rig.h"
#include "platform/threads/owned_thread.h"

using drvtest::Card;
using drvtest::Frame;
using drvtest::Rig;
using namespace std::chrono_literals;

// The streams are opened and given buffers before the machine's threads start; then the table and
// command writers run against live capture. The writers end before the streams stop, and the
// frames are judged last, when the machine's threads are stopped too.
TEST(SentrelThreaded, FourChipsForTenSecondsWithTablesAndCommandsFromOtherThreads) {
    Rig rig({Card(21, 16)}, kernel::Machine::Mode::Threaded);
    ASSERT_TRUE(rig.installed) << rig.error;
    std::vector<kernel::Stream*> streams;
    const auto f = Rig::VideoFormat(320, -240);
    for (int d = 0; d < 4; ++d) {
        rig.Table(d, 4, 0xF);
        kernel::Stream* s = rig.Open(d, 1, &f.format);
        ASSERT_NE(s, nullptr);
        rig.SetState(s, kernel::StreamState::Pause);
        // 320 * 240 * 2 = 153,600 bytes hold one 16-bit picture.
        rig.AddBuffers(s, 6, 320 * 240 * 2);
        streams.push_back(s);
    }
    rig.M().StartThreads();
    for (auto* s : streams) ASSERT_EQ(rig.SetState(s, kernel::StreamState::Run), kernel::STATUS_SUCCESS);

    // Both threads use rig by reference, so they have to end before it is destroyed.
    platform::OwnedThread tables, commands;
    tables.Start("kx-test-table", [&](std::stop_token stop) {
        const uint16_t masks[3] = {0xF, 0x5, 0xE};
        for (int i = 0; !stop.stop_requested(); ++i) {
            // Neighbouring chips get different masks in one round: with i = 0 they are 0xF, 0x5,
            // 0xE, 0xF, and the next round shifts them by one.
            for (int d = 0; d < 4; ++d) rig.Table(d, 4, masks[(i + d) % 3]);
            std::this_thread::sleep_for(40ms);
        }
    });
    commands.Start("kx-test-regs", [&](std::stop_token stop) {
        for (int i = 0; !stop.stop_requested(); ++i) {
            // One chip per round, so the same chip is addressed every fourth round, at least 12 ms
            // apart.
            const int d = i % 4;
            rig.Register(d, sentrel::CC_WRITE_REGISTER, 0x118, 0x2C0, nullptr, nullptr, uint64_t(d + 10));
            rig.Register(d, sentrel::CC_WRITE_REGISTER, 0x200, (i & 1) ? 0x40 : 0x80, nullptr, nullptr, uint64_t(d + 10));
            rig.Register(d, sentrel::CC_READ_REGISTER, 0x200, 0, nullptr, nullptr, uint64_t(d + 10));
            EXPECT_EQ(rig.Register(d, sentrel::CC_READ_REGISTER, sentrel::PREG_STATUS, 0x4000, nullptr, nullptr,
                                   uint64_t(d + 10)),
                      0x4000u);
            std::this_thread::sleep_for(3ms);
        }
    });
    std::this_thread::sleep_for(10s);
    // A slow machine (or the thread sanitizer) delivers fewer frames in that
    // time: wait, within a generous bound, until every chip delivered some.
    auto delivered = [&](int d) {
        int n = 0;
        for (const Frame& fr : rig.Frames()) n += fr.device == d && fr.status == kernel::STATUS_SUCCESS;
        return n;
    };
    // One deadline for the four chips together: a chip that delivers nothing costs the 120 s once,
    // not once per chip.
    const auto bound = std::chrono::steady_clock::now() + 120s;
    for (int d = 0; d < 4; ++d)
        while (delivered(d) < 8 && std::chrono::steady_clock::now() < bound) std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(tables.StopFor(5s));
    EXPECT_TRUE(commands.StopFor(5s));

    // Stop while the cards run: every request comes back, nothing hangs.
    const auto before = std::chrono::steady_clock::now();
    // Turned off first, so that buffers returned by the stop are not handed in again.
    rig.resubmit = false;
    for (auto* s : streams) EXPECT_EQ(rig.SetState(s, kernel::StreamState::Stop), kernel::STATUS_SUCCESS);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 20s);
    EXPECT_TRUE(rig.M().StopThreads(5000ms));

    const auto frames = rig.Frames();
    for (int d = 0; d < 4; ++d) {
        int good = 0;
        for (const Frame& fr : frames) {
            if (fr.device != d || fr.status != kernel::STATUS_SUCCESS) continue;
            ++good;
            // An ASSERT, so the first broken picture ends the test with its tag bytes instead of
            // repeating the message for the frames after it.
            ASSERT_TRUE(fr.patternOk) << "device " << d << " frame " << good << " tag " << int(fr.tag[0]) << " "
                                      << int(fr.tag[1]) << " " << int(fr.tag[2]) << " " << int(fr.tag[3]) << " lines " << fr.lines;
            // The low four bits of tag byte 0 name the port. Comparing them with the port found in
            // the picture catches a tag that lags behind a switch.
            EXPECT_EQ(fr.tag[0] & 0x0F, fr.pattern.port) << "device " << d;
            EXPECT_EQ(fr.tag[1], 0);
        }
        EXPECT_GE(good, 8) << "device " << d;
    }
}
