// The live sender's pass: newest frames only, pacing by the slot's
// interval, CPU load and failed sends, the 120 s wake, oversized frames,
// and a stop that ends every wait at once.
#include "recorder/net/live_sender.h"

#include "recorder/net/remote_protocol.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <thread>

namespace {

// Frames by camera, as the rings would hand them out.
struct FakeFrames : LiveFrameSource {
    struct Frame {
        platform::SystemTime time;
        uint32_t bytes = 100;
        bool key = true;
    };
    std::map<int, Frame> frames;
    // One buffer serves all cameras. It is longer than the largest size the tests announce
    // (60001), so a sender that trusts sizeImage stays inside it.
    std::vector<uint8_t> data = std::vector<uint8_t>(70000, 0x5A);
    // A camera without an entry acts like one that has no frame yet: the reader is marked invalid
    // and the result is -1.
    int KeepNetworkEncoding(int camera, CRingReader& reader) override {
        auto it = frames.find(camera);
        if (it == frames.end()) {
            reader.valid = false;
            return -1;
        }
        reader.valid = true;
        reader.frame.time = it->second.time;
        reader.frame.header.width = 352;
        reader.frame.header.height = 240;
        reader.frame.header.compression = platform::MakeFourCC("MP42");
        reader.frame.header.sizeImage = it->second.bytes;
        reader.frame.flags = it->second.key ? 1 : 0;
        reader.frame.data = data.data();
        return 0;
    }
};

// Decodes the header of each datagram and keeps it with the total size. With ok false the datagram
// is still recorded, but the sender is told that the send failed.
struct FakeOut : DatagramOut {
    bool ok = true;
    std::vector<rproto::VideoDatagramHeader> sent;
    std::vector<size_t> sizes;
    bool Send(const sockaddr_in&, std::span<const uint8_t> header, std::span<const uint8_t> data) override {
        rproto::VideoDatagramHeader h;
        EXPECT_TRUE(rproto::DecodeVideoHeader(header, &h));
        sent.push_back(h);
        sizes.push_back(header.size() + data.size());
        return ok;
    }
};

// Records every wait and sleep instead of spending it.
struct FakeTiming : SenderTiming {
    std::vector<int> sleeps;
    std::vector<int> waits;
    int wakesLeft = 1;
    // Grants wakesLeft wakes and then returns false, which is what lets LiveVideoSenderThread
    // return in a test without a stop request.
    bool WaitWake(SenderSlot&, std::chrono::milliseconds timeout) override {
        waits.push_back(int(timeout.count()));
        return wakesLeft-- > 0;
    }
    bool Sleep(SenderSlot&, std::chrono::milliseconds d) override {
        sleeps.push_back(int(d.count()));
        return true;
    }
};

// Only seconds and milliseconds vary, so At(2) is newer than At(1, 600).
platform::SystemTime At(int second, int ms = 0) { return {2003, 4, 4, 10, 14, 0, uint16_t(second), uint16_t(ms)}; }

// Runs the pass on the test's own thread against the fakes. pacing is declared before slot, whose
// constructor takes its address. The load function reads the member at call time, so a test can
// change load between passes, and last carries the frame times from one pass to the next.
struct SenderFixture : ::testing::Test {
    ClientSlotPacing pacing;
    SenderSlot slot{&pacing};
    FakeFrames frames;
    FakeOut out;
    FakeTiming timing;
    int load = 0;
    LiveSenderLinks links{&frames, &out, [this] { return load; }, &timing};
    std::array<CRingReader, 16> readers;
    std::array<uint64_t, 16> last{};
    void SetUp() override {
        pacing.intervalMs = 100;
        slot.SetCameras({0, 2});
        slot.SetDestination(0x7F000001, 9190);
    }
};

}  // namespace

TEST_F(SenderFixture, FirstPassSendsNewestOfEachCameraThenNothingUnchanged) {
    frames.frames[0] = {At(1, 500), 1000, true};
    frames.frames[2] = {At(1, 600), 2000, false};
    ASSERT_TRUE(LiveVideoSenderPass(slot, links, readers, last));
    ASSERT_EQ(out.sent.size(), 2u);
    EXPECT_EQ(out.sent[0].camera, 0);
    EXPECT_EQ(out.sent[0].keyFrame, 1u);
    EXPECT_EQ(out.sent[0].dataLength, 1000);
    // 52 header bytes plus 1000 bytes of frame data.
    EXPECT_EQ(out.sizes[0], 1052u);
    EXPECT_EQ(out.sent[1].camera, 2);
    EXPECT_EQ(out.sent[1].keyFrame, 0u);
    EXPECT_EQ(out.sent[1].time, At(1, 600));
    // One interval of 100 ms after each camera sent, not one for the whole pass.
    EXPECT_EQ(timing.sleeps, (std::vector<int>{100, 100}));

    // Unchanged: nothing sent, 10 ms per camera.
    timing.sleeps.clear();
    ASSERT_TRUE(LiveVideoSenderPass(slot, links, readers, last));
    EXPECT_EQ(out.sent.size(), 2u);
    EXPECT_EQ(timing.sleeps, (std::vector<int>{10, 10}));

    // A newer frame of camera 2 only.
    frames.frames[2].time = At(2);
    timing.sleeps.clear();
    ASSERT_TRUE(LiveVideoSenderPass(slot, links, readers, last));
    ASSERT_EQ(out.sent.size(), 3u);
    EXPECT_EQ(out.sent[2].camera, 2);
    // Camera 0 is unchanged and costs 10 ms; camera 2 was sent and costs the full interval.
    EXPECT_EQ(timing.sleeps, (std::vector<int>{10, 100}));
}

// Each row runs one pass over camera 0 from the same starting interval. The rows with load 85 and
// 86 fix the threshold from both sides, and the extra 20 ms is a sleep of its own before the
// interval. A failed send raises the stored interval from 100 to 105, and the sleep of that same
// pass already uses the new value.
TEST_F(SenderFixture, PacingTable) {
    struct Case {
        const char* name;
        int load;
        bool sendOk;
        bool haveFrame;
        std::vector<int> sleeps;
        int interval;
    };
    for (const Case& c : std::vector<Case>{
             {"plain", 50, true, true, {100}, 100},
             {"load 86: 20 ms more", 86, true, true, {20, 100}, 100},
             {"load 85: nothing more", 85, true, true, {100}, 100},
             {"failed send: +5 ms", 0, false, true, {105}, 105},
             {"no frame: 1 ms", 0, true, false, {1}, 100},
         }) {
        pacing.intervalMs = 100;
        // Every row uses the same frame time, so without this reset the later rows would see an
        // unchanged frame and send nothing.
        last = {};
        timing.sleeps.clear();
        load = c.load;
        out.ok = c.sendOk;
        frames.frames.clear();
        if (c.haveFrame) frames.frames[0] = {At(3), 10, true};
        slot.SetCameras({0});
        ASSERT_TRUE(LiveVideoSenderPass(slot, links, readers, last)) << c.name;
        EXPECT_EQ(timing.sleeps, c.sleeps) << c.name;
        EXPECT_EQ(pacing.intervalMs.load(), c.interval) << c.name;
    }
    // Only the failed-send row counts here; a camera without a frame is no failed send.
    EXPECT_EQ(slot.failedSends.load(), 1u);
}

TEST_F(SenderFixture, EmptyListIdlesAndOversizedFramesAreSkippedNotCut) {
    slot.SetCameras({});
    ASSERT_TRUE(LiveVideoSenderPass(slot, links, readers, last));
    // With no camera to pace the pass still sleeps once, so the thread does not spin.
    EXPECT_EQ(timing.sleeps, (std::vector<int>{200}));
    EXPECT_TRUE(out.sent.empty());

    slot.SetCameras({0, 1});
    // The two sizes lie on either side of the limit: 60001 is skipped whole, 60000 is sent and
    // makes 60052 bytes with the header. Camera 0 comes first, which shows that a skipped frame
    // does not end the pass.
    frames.frames[0] = {At(4), 60001, true};
    frames.frames[1] = {At(4), 60000, true};
    ASSERT_TRUE(LiveVideoSenderPass(slot, links, readers, last));
    ASSERT_EQ(out.sent.size(), 1u);
    EXPECT_EQ(out.sent[0].camera, 1);
    EXPECT_EQ(out.sizes[0], 60052u);
    EXPECT_EQ(slot.oversizedFrames.load(), 1u);
    // The skipped frame is not tried again.
    ASSERT_TRUE(LiveVideoSenderPass(slot, links, readers, last));
    EXPECT_EQ(slot.oversizedFrames.load(), 1u);
}

TEST_F(SenderFixture, WithoutIntervalCommandsAPassEvery120Seconds) {
    timing.wakesLeft = 3;
    frames.frames[0] = {At(5), 10, true};
    LiveVideoSenderThread(slot, links);
    // Three waits are granted and each is followed by a pass; the fourth returns false and ends
    // the thread function. Only the first pass sends, because the frame's time does not change
    // afterwards.
    EXPECT_EQ(timing.waits, (std::vector<int>{120000, 120000, 120000, 120000}));
    EXPECT_EQ(out.sent.size(), 1u);
}

// Uses the real waits, as the timing link is null, and an empty load function.
TEST(LiveSender, StopEndsALongSleepAtOnce) {
    ClientSlotPacing pacing;
    pacing.intervalMs = 20000;
    SenderSlot slot(&pacing);
    FakeFrames frames;
    frames.frames[0] = {At(6), 10, true};
    FakeOut out;
    LiveSenderLinks links{&frames, &out, {}, nullptr};
    slot.SetCameras({0});
    // The wake comes before the thread exists and must be remembered by the slot; otherwise the
    // first send would wait for the 120 s timeout.
    slot.Wake();
    std::thread t([&] { LiveVideoSenderThread(slot, links); });
    // Waits for the send; the thread then sleeps the 20 s interval.
    for (int i = 0; i < 20000 && slot.sentDatagrams.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // An EXPECT rather than an ASSERT: returning here would destroy a joinable std::thread, which
    // terminates the program.
    EXPECT_EQ(slot.sentDatagrams.load(), 1u);
    slot.RequestStop();
    t.join();  // would take the rest of 20 s (and 120 s more) without the stop
    EXPECT_TRUE(slot.StopRequested());
}

TEST(LiveSender, UdpSocketSendsHeaderAndFrameAsOneDatagram) {
    UdpDatagramSocket sock;
    // Port 0 lets the system choose a free port, which LocalPort then has to report.
    ASSERT_EQ(sock.Open(0x7F000001, 0, 165500), 0);
    EXPECT_NE(sock.LocalPort(), 0);
    const int rx = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(rx, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t n = sizeof a;
    // The receiver was bound to port 0 too; this writes its real port into a, which then serves as
    // the destination.
    getsockname(rx, reinterpret_cast<sockaddr*>(&a), &n);
    uint8_t head[52] = {0x40, 0xFF};
    std::vector<uint8_t> data(1000, 7);
    ASSERT_TRUE(sock.Send(a, head, data));
    std::vector<uint8_t> got(70000);
    // A lost datagram ends the recv after 30 s with an error instead of blocking the test run.
    timeval tv{30, 0};
    setsockopt(rx, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // One recv returns one datagram at most, so 1052 bytes prove that header and data left
    // together. The buffer is larger than that, so nothing is cut, and byte 52 is the first of the
    // frame data.
    EXPECT_EQ(recv(rx, got.data(), got.size(), 0), 1052);
    EXPECT_EQ(got[52], 7);
    close(rx);
}
