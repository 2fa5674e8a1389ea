// The playback run over real hour files: order of cameras, the key frame
// before the begin, hours without a file stepped over, the trailer, an end
// before the begin, frames too large for a unit, and nothing made on disk.
#include "recorder/net/remote_playback.h"

#include "platform/clock/clock.h"
#include "recorder/core/tests/test_env.h"
#include "recorder/net/remote_protocol.h"
#include "shared/storage/storage.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <thread>

namespace fs = std::filesystem;

namespace {

std::time_t Local(int h, int mi = 0, int s = 0) {
    platform::SystemTime t{2024, 5, 0, 6, uint16_t(h), uint16_t(mi), uint16_t(s), 0};
    return platform::Clock::fromLocal(t);
}

struct Units : PlaybackOut {
    std::vector<rproto::VideoDatagramHeader> units;
    std::vector<std::vector<uint8_t>> data;
    int stopAfter = -1;
    bool Send(std::span<const uint8_t> header, std::span<const uint8_t> d) override {
        rproto::VideoDatagramHeader h;
        EXPECT_TRUE(rproto::DecodeVideoHeader(header, &h));
        EXPECT_EQ(h.dataLength, d.size());
        units.push_back(h);
        data.emplace_back(d.begin(), d.end());
        return true;
    }
    bool Pause(std::chrono::milliseconds) override { return true; }
    bool Stopped() override { return stopAfter >= 0 && int(units.size()) >= stopAfter; }
};

class PlaybackRun : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        root_ = (dir_ / "rec").string();
    }
    // One frame a second from minute 0 of the hour, a key frame every 10;
    // frame i carries its number in its first byte.
    void Record(int camera, std::time_t hour, int frames, uint32_t bigFrame = 0) {
        CStorage s(camera + 1, hour, root_, true);
        for (int i = 0; i < frames; ++i) {
            const HourStamp st = MakeHourStamp(unsigned(i / 60), unsigned(i % 60), 250);
            std::vector<uint8_t> bytes(i == 5 && bigFrame ? bigFrame : 100 + i % 7, uint8_t(i));
            ASSERT_TRUE(s.AppendVideoFrame(bytes.data(), 352, 240, 12, platform::MakeFourCC("MP42"),
                                           uint32_t(bytes.size()), i % 10 == 0, hour, &st, false));
        }
        s.Close();
    }
    std::set<std::string> Tree() {
        std::set<std::string> t;
        for (auto& e : fs::recursive_directory_iterator(dir_)) t.insert(e.path().string());
        return t;
    }
    std::string root_;
};

}  // namespace

TEST_F(PlaybackRun, CamerasInOrderFromTheKeyFrameOverHoursWithoutFiles) {
    Record(0, Local(10), 360);
    Record(2, Local(12), 30);  // hour 11 has no file for camera 2
    Units out;
    PlaybackJob job{{0, 2}, Local(10, 2, 5), Local(13), root_, std::chrono::milliseconds(0)};
    const auto before = Tree();
    const PlaybackResult r = RunRemotePlayback(job, out);
    EXPECT_EQ(Tree(), before);  // a download makes nothing on disk
    ASSERT_TRUE(r.completed);
    ASSERT_GE(out.units.size(), 2u);
    // Camera 0 from the key frame of 00:02:00 (frame 120) to its last frame.
    EXPECT_EQ(out.units[0].camera, 0);
    EXPECT_EQ(out.units[0].keyFrame, 1u);
    EXPECT_EQ(out.units[0].time.minute, 2);
    EXPECT_EQ(out.units[0].time.second, 0);
    EXPECT_EQ(out.units[0].time.milliseconds, 250);
    EXPECT_EQ(out.data[0][0], uint8_t(120));
    EXPECT_EQ(out.units[1].keyFrame, 0u);
    size_t i = 0;
    while (i < out.units.size() && out.units[i].camera == 0 && out.units[i].dataLength) ++i;
    EXPECT_EQ(i, 240u);
    // Then camera 2, from its first frame two hours on.
    ASSERT_LT(i + 30, out.units.size());
    EXPECT_EQ(out.units[i].camera, 2);
    EXPECT_EQ(out.units[i].time.hour, 12);
    EXPECT_EQ(out.units[i].width, 352);
    EXPECT_EQ(out.units[i].compression, platform::MakeFourCC("MP42"));
    // The trailer: data length 0, last.
    EXPECT_EQ(out.units.size(), i + 31);
    EXPECT_EQ(out.units.back().dataLength, 0);
    EXPECT_EQ(r.units, 270u);
}

TEST_F(PlaybackRun, EdgesOfTheRange) {
    Record(1, Local(10), 120);
    struct Case {
        const char* name;
        std::vector<uint16_t> cameras;
        std::time_t begin, end;
        size_t units;  // without the trailer
    };
    for (const Case& c : std::vector<Case>{
             {"end before begin: trailer only", {1}, Local(10, 1), Local(10, 0, 30), 0},
             {"begin and end in one second: key frame up to the end", {1}, Local(10, 0, 15), Local(10, 0, 15), 6},
             {"no recordings at all", {5}, Local(10), Local(11), 0},
             {"range after the recording", {1}, Local(11), Local(11, 30), 0},
             {"no request: nothing but the trailer", {}, 0, 0, 0},
         }) {
        Units out;
        const PlaybackResult r = RunRemotePlayback({c.cameras, c.begin, c.end, root_, {}}, out);
        EXPECT_TRUE(r.completed) << c.name;
        ASSERT_EQ(out.units.size(), c.units + 1) << c.name;
        EXPECT_EQ(out.units.back().dataLength, 0) << c.name;
    }
    EXPECT_FALSE(fs::exists(dir_ / "rec" / "Camera6"));
}

TEST_F(PlaybackRun, OversizedFrameSkippedAndAStopSendsNoTrailer) {
    // The data length is a u16: a larger frame would say less than it
    // carries and the client would read the rest as the next units.
    struct Case {
        uint32_t bytes;
        bool sent;
    };
    for (const Case c : {Case{0xFFFF, true}, Case{0x10000, false}, Case{100000, false},
                         Case{rproto::kMaxUnitData, false}, Case{rproto::kMaxUnitData + 1, false}}) {
        SCOPED_TRACE(c.bytes);
        fs::remove_all(root_);
        Record(0, Local(10), 20, c.bytes);
        Units out;
        const PlaybackResult r = RunRemotePlayback({{0}, Local(10), Local(10, 1), root_, {}}, out);
        EXPECT_TRUE(r.completed);
        EXPECT_EQ(r.oversized, c.sent ? 0u : 1u);
        ASSERT_EQ(out.units.size(), c.sent ? 21u : 20u);  // the frames and the trailer
        for (auto& d : out.data) EXPECT_LE(d.size(), 0xFFFFu);
        EXPECT_EQ(out.data[5].size(), c.sent ? c.bytes : 100u + 6 % 7);  // the next frame in step
        EXPECT_EQ(out.data[5][0], uint8_t(c.sent ? 5 : 6));
    }

    fs::remove_all(root_);
    Record(0, Local(10), 20);
    Units stopping;
    stopping.stopAfter = 3;
    const PlaybackResult r = RunRemotePlayback({{0}, Local(10), Local(10, 1), root_, {}}, stopping);
    EXPECT_FALSE(r.completed);
    EXPECT_EQ(stopping.units.size(), 3u);
    EXPECT_NE(stopping.units.back().dataLength, 0);
}

// An unpaced run over a real connection hands several units to each send,
// which the kernel takes in parts: a small send buffer and a reader that
// takes the stream in small pieces must still get exactly the units the
// run produces, byte for byte, ending with the trailer.
TEST_F(PlaybackRun, UnpacedUnitsOverASlowConnectionArriveWhole) {
    Record(0, Local(10), 50, 0xFFFF);
    Record(1, Local(10), 7);
    const PlaybackJob job{{0, 1}, Local(10), Local(10, 1), root_, std::chrono::milliseconds(0)};
    Units expected;
    ASSERT_TRUE(RunRemotePlayback(job, expected).completed);
    std::vector<uint8_t> want;
    for (size_t i = 0; i < expected.units.size(); ++i) {
        uint8_t head[rproto::kVideoHeaderBytes];
        rproto::EncodeVideoHeader(head, expected.units[i]);
        want.insert(want.end(), head, head + sizeof head);
        want.insert(want.end(), expected.data[i].begin(), expected.data[i].end());
    }

    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    const int small = 4096;
    ::setsockopt(client, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const int server = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(server, 0);
    ::setsockopt(server, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    std::vector<uint8_t> got;
    std::thread reader([&] {
        uint8_t piece[700];
        for (ssize_t k; (k = ::recv(client, piece, sizeof piece, 0)) > 0;) got.insert(got.end(), piece, piece + k);
    });
    SocketPlaybackOut out(server, [] { return false; }, std::chrono::seconds(60));
    out.SetCoalesce(true);
    ASSERT_GT(out.BatchUnits(), 1u);
    const PlaybackResult r = RunRemotePlayback(job, out);
    ::shutdown(server, SHUT_WR);
    reader.join();
    ::close(server);
    ::close(client);
    ::close(listener);
    EXPECT_TRUE(r.completed);
    EXPECT_EQ(r.units, expected.units.size() - 1);
    EXPECT_EQ(r.bytes, want.size());
    EXPECT_EQ(got, want);
}

TEST(PlaybackHours, NextLocalHourWalksRealHours) {
    const std::time_t t = platform::Clock::fromLocal({2024, 5, 0, 6, 10, 30, 0, 0});
    EXPECT_EQ(NextLocalHour(t), platform::Clock::fromLocal({2024, 5, 0, 6, 11, 0, 0, 0}));
    for (std::time_t h = t; h < t + 400 * 86400; h = NextLocalHour(h)) ASSERT_GT(NextLocalHour(h), h);
}
