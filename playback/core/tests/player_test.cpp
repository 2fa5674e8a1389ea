// The player over a real recording of 16 cameras: every tick, every
// camera's picture must be the decode of the frame that is due at the
// clock, and the clock must cross gaps as the gap rule says.

#include "playback/core/pacing.h"
#include "playback/core/player.h"
#include "shared/playback/tests/recording_fixture.h"
#include "playback/core/viewer_settings.h"

#include "codec/pictran.h"
#include "platform/clock/clock.h"
#include "platform/registry/registry.h"
#include "platform/testing/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include "platform/audio/audio_output.h"

using platform::MakeFourCC;
using pbtest::LocalTime;
namespace fs = std::filesystem;

namespace {

constexpr int kCameras = 16;
const uint32_t kMp42 = MakeFourCC("MP42");

struct Shared {
    platform::test::TempDir tmp{"rw_player"};
    std::string rootA, rootB, program;
    pbtest::RecordingWriter rec;
    std::map<int, std::vector<std::vector<uint8_t>>> refs;
    std::time_t day = 0;
};
Shared* g = nullptr;

uint32_t fourccOf(int camera) {
    if (camera == 2) return MakeFourCC("MJPG");
    if (camera == 3) return 201;
    return kMp42;
}

class PlayerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (g) return;  // one recording for every suite of this file
        ASSERT_EQ(PIQ_CodecInit(), 0);
        g = new Shared;
        g->rootA = (g->tmp.path() / "diskA").string() + "/";
        g->rootB = (g->tmp.path() / "diskB").string() + "/";
        g->program = (g->tmp.path() / "prog").string() + "/";
        fs::create_directories(g->program);
        setenv("KX_REGISTRY_FILE", (g->tmp.path() / "registry.dat").c_str(), 1);
        auto& reg = platform::Registry::instance();
        reg.setString("Software\\Quillon Systems\\QMR\\Backup\\Recycle", "SavePath0", g->rootA);
        reg.setString("Software\\Quillon Systems\\QMR\\Backup\\Recycle", "SavePath1", g->rootB);
        viewer::InitSettings(g->program);

        g->day = LocalTime(2004, 1, 5, 10);
        auto& r = g->rec;
        for (int c = 1; c <= kCameras; ++c) {
            const std::string first = g->rootA;
            // Camera 4's hour moved to the second save path after its first part.
            const std::string second = c == 4 ? g->rootB : g->rootA;
            r.Video(first, c, fourccOf(c), g->day, 0, 15, 200, 8, 320, c == 5 ? "Lobby\nDoor\nYard" : "");
            r.Video(second, c, fourccOf(c), g->day, 6000, 15, 200);
            // Across the hour's end.
            r.Video(second, c, fourccOf(c), g->day, 3598000, 20, 200);
        }
        // Two days later, camera 1 only.
        r.Video(g->rootA, 1, kMp42, g->day + 2 * 86400 - 3600, 0, 10, 200);
        r.Audio(g->rootA, g->day, 9, 1000);
        // The copy under the first save path is the older one.
        const fs::path a = fs::path(g->rootA) / "Camera4" / "20040105" / "2004010510_04.qmr";
        const fs::path b = fs::path(g->rootB) / "Camera4" / "20040105" / "2004010510_04.qmr";
        fs::last_write_time(a, fs::last_write_time(b) - std::chrono::seconds(100));
        for (int c = 1; c <= kCameras; ++c) g->refs[c] = pbtest::ReferencePictures(g->rec.frames[c]);
    }
    void SetUp() override {
        clock_.setWall(std::chrono::system_clock::from_time_t(g->day + 3 * 86400));
        platform::setClock(&clock_);
        player_ = std::make_unique<CPlayer>();
        player_->Create(17);
    }
    void TearDown() override {
        player_.reset();
        platform::setClock(nullptr);
    }
    void tick(int ms = 33) {
        clock_.advance(std::chrono::milliseconds(ms));
        player_->Tick();
    }
    PlayTime at(int64_t ms) const { return PlayTime(int64_t(g->day), 0) + PlayTime::FromMs(ms); }

    platform::FakeClock clock_;
    std::unique_ptr<CPlayer> player_;
};

// Which frame the rules make due: a camera shows its next frame once the
// clock reaches it, and then looks for the first frame at or after the
// clock (the last at or before it, backward); at speeds 4 and 8 the next
// frame is its group's key frame.
struct Model {
    const std::vector<pbtest::WrittenFrame>* frames = nullptr;
    int next = -1;
    int shown = -1;
    int firstAtOrAfter(const PlayTime& t) const {
        for (int i = 0; i < int(frames->size()); ++i)
            if ((*frames)[size_t(i)].time >= t) return i;
        return -1;
    }
    int lastAtOrBefore(const PlayTime& t) const {
        for (int i = int(frames->size()) - 1; i >= 0; --i)
            if ((*frames)[size_t(i)].time <= t) return i;
        return -1;
    }
    int keyOf(int i) const {
        while (i > 0 && !(*frames)[size_t(i)].key) --i;
        return i;
    }
    void step(const PlayTime& t, int direction, bool hurry) {
        if (next < 0) return;
        const PlayTime nt = (*frames)[size_t(next)].time;
        if (direction > 0 ? t < nt : t > nt) {
            if (hurry) next = keyOf(next);  // the walk's key-frame choice runs every step
            return;
        }
        shown = next;
        // The frame just shown is not due again.
        const PlayTime past = direction > 0 ? nt + PlayTime(0, 1) : nt - PlayTime(0, 1);
        next = direction > 0 ? firstAtOrAfter(std::max(t, past)) : lastAtOrBefore(std::min(t, past));
        if (hurry && next >= 0) next = keyOf(next);
    }
};

void expectPicture(SChannel& s, const std::vector<uint8_t>& ref, uint32_t fourcc, int camera, int tickNo) {
    ASSERT_FALSE(ref.empty());
    const size_t n = std::min(ref.size(), size_t(s.pictureHeader.sizeImage));
    ASSERT_EQ(n, ref.size()) << "camera " << camera;
    if (fourcc == kMp42) {
        ASSERT_EQ(0, std::memcmp(s.PictureBits(), ref.data(), n)) << "camera " << camera << " tick " << tickNo;
        return;
    }
    // The JPEG kinds go through another JPEG decoder: equal within rounding.
    double sum = 0;
    int worst = 0;
    for (size_t i = 0; i < n; ++i) {
        const int d = std::abs(int(s.picture[i]) - int(ref[i]));
        sum += d;
        worst = std::max(worst, d);
    }
    EXPECT_LT(sum / double(n), 1.5) << "camera " << camera << " tick " << tickNo;
    EXPECT_LE(worst, 40) << "camera " << camera << " tick " << tickNo;
}

struct PlayCase {
    float speed;
    int direction;
    int maxTicks;
};

class PlayerPlays : public PlayerTest, public ::testing::WithParamInterface<PlayCase> {};

TEST_P(PlayerPlays, EveryTickEveryCameraShowsTheDecodeOfTheDueFrame) {
    const PlayCase pc = GetParam();
    ASSERT_EQ(player_->SetRange(at(0), at(3602000)), 0);
    ASSERT_EQ(player_->SetSpeed(pc.speed), pc.speed == 1.0f ? 0 : 0);
    std::vector<Model> models(kCameras + 1);
    for (int c = 1; c <= kCameras; ++c) models[size_t(c)].frames = &g->rec.frames[c];
    if (pc.direction > 0) {
        for (int c = 1; c <= kCameras; ++c) models[size_t(c)].next = models[size_t(c)].firstAtOrAfter(at(0));
        ASSERT_EQ(player_->PlayForward(), 0);
    } else {
        for (int c = 1; c <= kCameras; ++c) models[size_t(c)].next = models[size_t(c)].lastAtOrBefore(at(3602000));
        ASSERT_EQ(player_->Command(kCmdPlayFromEnd), 0);
    }
    const bool hurry = pc.speed > 2;
    // The play command itself steps every camera at the clock.
    for (int c = 1; c <= kCameras; ++c) models[size_t(c)].step(player_->Clock(), pc.direction, hurry);
    int ticks = 0, changes = 0;
    std::vector<int> lastLoads(kCameras + 1, 0);
    for (; ticks < pc.maxTicks && player_->State() == kPlaying; ++ticks) {
        tick();
        if (player_->GapState() == 2) continue;  // crossing a gap: no slot steps
        const PlayTime t = player_->Clock();
        for (int c = 1; c <= kCameras; ++c) {
            Model& m = models[size_t(c)];
            m.step(t, pc.direction, hurry);
            SChannel& s = player_->Slot(c);
            if (m.shown < 0) continue;
            const auto& f = g->rec.frames[c][size_t(m.shown)];
            ASSERT_EQ(SChannel::RecordTime(s.shown), f.time) << "camera " << c << " tick " << ticks << " clock " << (t - at(0)).TotalMs() << " next " << (SChannel::RecordTime(s.next) - at(0)).TotalMs();
            if (hurry) {
                EXPECT_TRUE(f.key) << "camera " << c;
            }
            if (s.loads != lastLoads[size_t(c)]) {
                lastLoads[size_t(c)] = s.loads;
                ++changes;
                expectPicture(s, g->refs[c][size_t(m.shown)], f.fourcc, c, ticks);
                if (HasFatalFailure()) return;
            }
        }
    }
    EXPECT_GT(changes, kCameras * 3);
}

INSTANTIATE_TEST_SUITE_P(Speeds, PlayerPlays,
                         ::testing::Values(PlayCase{0.125f, 1, 250}, PlayCase{0.25f, 1, 250},
                                           PlayCase{0.5f, 1, 300}, PlayCase{1, 1, 700}, PlayCase{2, 1, 700},
                                           PlayCase{4, 1, 700}, PlayCase{8, 1, 700}, PlayCase{1, -1, 700},
                                           PlayCase{4, -1, 700}),
                         [](const auto& info) {
                             return std::string(info.param.direction > 0 ? "Forward" : "Backward") + "x" +
                                    std::to_string(int(info.param.speed * 8)) + "of8";
                         });

TEST_F(PlayerTest, SpeedsDoubleAndHalveWithinOneEighthToEight) {
    struct Step { bool faster; float expect; int result; };
    const Step steps[] = {{true, 2, 0}, {true, 4, 0}, {true, 8, 0}, {true, 8, 11},
                          {false, 4, 0}, {false, 2, 0}, {false, 1, 0}, {false, 0.5f, 0},
                          {false, 0.25f, 0}, {false, 0.125f, 0}, {false, 0.125f, 11}};
    for (const Step& s : steps) {
        EXPECT_EQ(s.faster ? player_->DoubleSpeed() : player_->HalveSpeed(), s.result);
        EXPECT_EQ(player_->Speed(), s.expect);
    }
    EXPECT_EQ(player_->SetSpeed(0), 0);  // 0 or less means 1
    EXPECT_EQ(player_->Speed(), 1.0f);
}

TEST_F(PlayerTest, CommandsOnAClosedPlayerDoNothing) {
    CPlayer closed;
    EXPECT_EQ(closed.Command(kCmdPlay), 1);
    EXPECT_EQ(closed.PlayForward(), 1);
    EXPECT_EQ(closed.Seek(at(0)), 1);
}

TEST_F(PlayerTest, FrameStepsMoveToTheNearestNeighbourAndPause) {
    ASSERT_EQ(player_->SetRange(at(0), at(9000)), 0);
    // A seek shows the frame at once and leaves rendering suspended.
    ASSERT_EQ(player_->Seek(at(1000)), 0);
    EXPECT_TRUE(player_->RenderingSuspended());
    EXPECT_EQ(SChannel::RecordTime(player_->Slot(1).shown), at(1000));
    ASSERT_EQ(player_->Command(kCmdNextFrame), 0);
    tick();
    EXPECT_EQ(player_->State(), kPaused);
    EXPECT_EQ(player_->Clock(), at(1200));
    EXPECT_EQ(SChannel::RecordTime(player_->Slot(1).shown), at(1200));
    ASSERT_EQ(player_->Command(kCmdPrevFrame), 0);
    tick();
    EXPECT_EQ(player_->Clock(), at(1000));
    EXPECT_EQ(SChannel::RecordTime(player_->Slot(1).shown), at(1000));
    // No camera has a frame before the first one: the step does nothing.
    ASSERT_EQ(player_->Seek(at(0)), 0);
    const PlayTime before = player_->Clock();
    for (int c = 1; c <= kCameras; ++c) player_->Slot(c).shown.chunk.previous = -1;
    EXPECT_EQ(player_->Command(kCmdPrevFrame), 0);
    EXPECT_EQ(player_->State(), kPaused);
    EXPECT_EQ(player_->Clock(), before);
}

TEST_F(PlayerTest, PlayingToTheRangeEndPausesAndKeepsTheLastFrame) {
    ASSERT_EQ(player_->SetRange(at(0), at(2000)), 0);
    ASSERT_EQ(player_->PlayForward(), 0);
    int ticks = 0;
    while (player_->State() == kPlaying && ticks < 200) {
        tick();
        ++ticks;
    }
    EXPECT_EQ(player_->State(), kPaused);
    EXPECT_EQ(player_->Clock(), at(2000));
    EXPECT_EQ(player_->Slot(1).Step(0), kStepRangeLeft);
    // The frame at the end itself is not shown: the step at the end pauses.
    EXPECT_EQ(SChannel::RecordTime(player_->Slot(1).shown), at(1800));
}

TEST_F(PlayerTest, StartAndEndCommandsShowOneStepThenPause) {
    ASSERT_EQ(player_->SetRange(at(0), at(8800)), 0);
    ASSERT_EQ(player_->Command(kCmdToEnd), 0);
    tick();
    EXPECT_EQ(player_->State(), kPaused);
    EXPECT_EQ(player_->Direction(), -1);
    EXPECT_EQ(SChannel::RecordTime(player_->Slot(7).shown), at(8800));
    ASSERT_EQ(player_->Command(kCmdToStart), 0);
    tick();
    EXPECT_EQ(player_->State(), kPaused);
    EXPECT_EQ(player_->Direction(), 1);
    EXPECT_EQ(SChannel::RecordTime(player_->Slot(7).shown), at(0));
}

TEST_F(PlayerTest, SeekShowsTheFrameAtTheClock) {
    ASSERT_EQ(player_->SetRange(at(0), at(3602000)), 0);
    ASSERT_EQ(player_->Seek(at(7100)), 0);
    EXPECT_EQ(SChannel::RecordTime(player_->Slot(9).shown), at(7200));
    EXPECT_TRUE(player_->RenderingSuspended());
    ASSERT_EQ(player_->Seek(at(3598100)), 0);
    EXPECT_EQ(SChannel::RecordTime(player_->Slot(9).shown), at(3598200));
}

TEST_F(PlayerTest, AThreeSecondGapRunsOnAtThePaceOfTheLastTick) {
    ASSERT_EQ(player_->SetRange(at(2000), at(9000)), 0);
    player_->SetAudioEnabled(false);
    ASSERT_EQ(player_->PlayForward(), 0);
    std::vector<int> loads;
    while (player_->Clock() < at(2900)) tick();
    for (int c = 1; c <= kCameras; ++c) loads.push_back(player_->Slot(c).loads);
    // From 2.8 s to 6 s nothing is recorded: ticks of 33 ms until the clock is there.
    int ticks = 0;
    while (player_->Clock() < at(6000) && ticks < 1000) {
        tick();
        ++ticks;
        if (player_->Clock() < at(6000)) {
            for (int c = 1; c <= kCameras; ++c) EXPECT_EQ(player_->Slot(c).loads, loads[size_t(c - 1)]);
        }
    }
    EXPECT_NEAR(ticks, 3100 / 33, 3);
    EXPECT_EQ(player_->Clock(), at(6000));
    EXPECT_EQ(SChannel::RecordTime(player_->Slot(1).shown), at(6000));
}

struct GapCase {
    int days;
    int ticks;
    int slack;
};
class PlayerGaps : public PlayerTest, public ::testing::WithParamInterface<GapCase> {};

// A save path of a test's own, the only one while it lives; the shared
// recording's paths come back after it.
struct OwnSavePath {
    static constexpr const char* kKey = "Software\\Quillon Systems\\QMR\\Backup\\Recycle";
    explicit OwnSavePath(const char* name) : tmp{name}, root(tmp.path().string() + "/") {
        auto& reg = platform::Registry::instance();
        reg.setString(kKey, "SavePath0", root);
        reg.deleteValue(kKey, "SavePath1");
    }
    ~OwnSavePath() {
        auto& reg = platform::Registry::instance();
        reg.setString(kKey, "SavePath0", g->rootA);
        reg.setString(kKey, "SavePath1", g->rootB);
    }
    platform::test::TempDir tmp;
    std::string root;
};

// Gaps crossed by growing steps: 2 days in one tick, 49 days in about 98
// ticks of 12 hours, 100 days in 100 ticks of a day.
TEST_P(PlayerGaps, GapsAreCrossedInStepsThatGrowWithTheGap) {
    const GapCase gc = GetParam();
    const OwnSavePath path("rw_gap");
    const std::string& root = path.root;
    pbtest::RecordingWriter w;
    const std::time_t first = LocalTime(2004, 3, 1, 10);
    const std::time_t second = first + std::time_t(gc.days) * 86400;
    w.Video(root, 1, kMp42, first, 0, 3, 200);
    w.Video(root, 1, kMp42, second, 0, 3, 200);
    for (int c = 2; c <= 16; ++c) player_->SelectCamera(c - 1, false);
    player_->SetAudioEnabled(false);
    ASSERT_EQ(player_->SetRange(PlayTime(first, 0), PlayTime(second + 10, 0)), 0);
    ASSERT_EQ(player_->PlayForward(), 0);
    while (player_->Clock() < PlayTime(first, 400)) tick();  // the last frame before the gap
    int ticks = 0;
    while (player_->Clock() < PlayTime(second, 0) && ticks < 5000) {
        tick();
        ++ticks;
    }
    EXPECT_NEAR(ticks, gc.ticks, gc.slack) << gc.days << " days";
    EXPECT_EQ(player_->Clock(), PlayTime(second, 0));
    tick(0);
    EXPECT_EQ(SChannel::RecordTime(player_->Slot(1).shown), PlayTime(second, 0));
}

INSTANTIATE_TEST_SUITE_P(Days, PlayerGaps,
                         ::testing::Values(GapCase{2, 2, 0}, GapCase{49, 99, 2}, GapCase{100, 101, 2}),
                         [](const auto& info) { return std::to_string(info.param.days) + "days"; });

// A caption written within the hour names the frames after it: playing
// through, each second's name lines are those of the text its frames name,
// and a seek back finds the first text again.
TEST_F(PlayerTest, NameLinesFollowTheTextTheFramesName) {
    const OwnSavePath path("rw_names");
    const std::string& root = path.root;
    pbtest::RecordingWriter w;
    const std::time_t hour = LocalTime(2004, 3, 1, 10);
    w.Video(root, 1, kMp42, hour, 0, 15, 200, 8, 320, "Lobby\nDoor");
    w.Video(root, 1, kMp42, hour, 3000, 15, 200, 8, 320, "Gate");
    for (int c = 2; c <= 16; ++c) player_->SelectCamera(c - 1, false);
    player_->SetAudioEnabled(false);
    ASSERT_EQ(player_->SetRange(PlayTime(hour, 0), PlayTime(hour + 6, 0)), 0);
    ASSERT_EQ(player_->PlayForward(), 0);
    const SChannel& s = player_->Slot(1);
    auto namesAt = [&](const PlayTime& t) {
        return t < PlayTime(hour + 3, 0) ? std::vector<std::string>{"Lobby", "Door"}
                                         : std::vector<std::string>{"Gate"};
    };
    std::set<int64_t> seconds;
    for (int ticks = 0; ticks < 200 && player_->State() == kPlaying; ++ticks) {
        tick(100);
        if (!ChunkValid(s.shown.chunk, MakeFourCC("VIDO"))) continue;
        const PlayTime shown = SChannel::RecordTime(s.shown);
        EXPECT_EQ(s.names, namesAt(shown)) << (shown - PlayTime(hour, 0)).TotalMs() << " ms";
        seconds.insert(shown.seconds);
    }
    EXPECT_EQ(seconds.size(), 6u);
    ASSERT_EQ(player_->Seek(PlayTime(hour + 1, 0)), 0);
    EXPECT_EQ(SChannel::RecordTime(s.shown), PlayTime(hour + 1, 0));
    EXPECT_EQ(s.names, namesAt(PlayTime(hour + 1, 0)));
}

}  // namespace

namespace {

// The sound output of the audio slot: the file sink, noting the clock and
// the start byte of every clip it is given.
class ClipLog : public platform::FileAudioOutput {
public:
    ClipLog(std::string pattern, const CPlayer* player) : FileAudioOutput(std::move(pattern)), player_(player) {}
    bool play(const platform::AudioClip& clip, bool loop, std::string* error) override {
        starts.push_back({player_->Clock(), clip.offset});
        return FileAudioOutput::play(clip, loop, error);
    }
    struct Start {
        PlayTime clock;
        size_t offset;
    };
    std::vector<Start> starts;

private:
    const CPlayer* player_;
};

std::vector<uint8_t> readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST_F(PlayerTest, AudioBlocksStartAsTheClockReachesThemAndOnlyAtSpeedOneForward) {
    platform::test::TempDir out{"rw_audio"};
    const std::string pattern = (out.path() / "clip%d.wav").string();
    auto log = std::make_unique<ClipLog>(pattern, player_.get());
    ClipLog* clips = log.get();
    player_->Slot(0).audio = std::make_unique<CAudioPlayer>(std::move(log));
    ASSERT_EQ(player_->SetRange(at(0), at(9500)), 0);
    ASSERT_EQ(player_->PlayForward(), 0);
    while (player_->Clock() < at(4500)) tick();
    const auto& blocks = g->rec.blocks;
    ASSERT_EQ(clips->starts.size(), 5u);  // blocks at 0, 1, 2, 3 and 4 s
    for (size_t i = 0; i < clips->starts.size(); ++i) {
        const auto& s = clips->starts[i];
        const PlayTime late = s.clock - blocks[i].time;
        EXPECT_GE(late.TotalMs(), 0) << "block " << i;
        EXPECT_LT(late.TotalMs(), 40) << "block " << i;
        EXPECT_EQ(s.offset % 2, 0u);  // whole 16-bit samples
        EXPECT_EQ(s.offset, size_t(late.TotalMs()) * 44100 / 1000 / 2 * 2) << "block " << i;
        // The sink got the block's own samples from that byte on.
        platform::WaveView want, got;
        const auto file = readFile(clips->pathFor(i + 1));
        ASSERT_TRUE(platform::parseWave(blocks[i].wave.data(), blocks[i].wave.size(), want));
        ASSERT_TRUE(platform::parseWave(file.data(), file.size(), got));
        ASSERT_EQ(got.size, want.size - s.offset);
        EXPECT_EQ(0, std::memcmp(got.data, want.data + s.offset, got.size));
    }
    // Twice the speed, then backward: silent.
    ASSERT_EQ(player_->SetSpeed(2), 0);
    while (player_->Clock() < at(6500)) tick();
    ASSERT_EQ(player_->SetSpeed(1), 0);
    ASSERT_EQ(player_->PlayBackward(), 0);
    while (player_->Clock() > at(5700)) tick();
    EXPECT_EQ(clips->starts.size(), 5u);
    // Forward at speed 1 again: the block at the clock sounds from the clock on.
    ASSERT_EQ(player_->PlayForward(), 0);
    for (int i = 0; i < 3; ++i) tick();
    ASSERT_EQ(clips->starts.size(), 6u);
    const auto& s = clips->starts.back();
    const size_t block = size_t(s.clock.seconds - blocks[0].time.seconds);
    EXPECT_EQ(s.offset, size_t((s.clock - blocks[block].time).TotalMs()) * 44100 / 1000 / 2 * 2);
    EXPECT_GT(s.offset, 0u);
}

}  // namespace

namespace {

// The playback timer's thread ticks the one player while this thread sends
// commands, seeks and takes pictures: the player's lock keeps them apart
// (the thread sanitizer build checks it).
TEST_F(PlayerTest, TicksAndCommandsNeverRace) {
    platform::setClock(nullptr);  // real time: the timer thread reads the clock
    ASSERT_EQ(PlayerInit(17), 0);
    ASSERT_EQ(PlayerOpenRange(g->day, g->day + 3602), 0);
    CpuRateGovernor governor;
    std::atomic<int> draws{0};
    PlaybackTimer::Hooks hooks;
    hooks.suspended = [] { return PlayerRenderingSuspended(); };
    hooks.crossingGap = [] { return PlayerGapState() == 2; };
    hooks.tick = [] { PlayerTick(); };
    hooks.draw = [&] { ++draws; };
    PlaybackTimer timer(governor, hooks);
    ASSERT_TRUE(timer.Start(std::chrono::milliseconds(5)));
    ASSERT_EQ(PlayerCommand(0), 0);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int i = 0; i < 300 && std::chrono::steady_clock::now() < end; ++i) {
        switch (i % 9) {
            case 0: PlayerCommand(0); break;
            case 1: PlayerFaster(); break;
            case 2: PlayerSeek(PlayTime(g->day + i % 9, 0)); PlayerCommand(7); break;
            case 3: PlayerCommand(1); break;
            case 4: PlayerSlower(); break;
            case 5: PlayerCommand(3); break;
            case 6: (void)GetChannelPicture(i % 16); break;
            case 7: PlayerCommand(2); break;
            default: PlayerSetPosition(uint32_t(i % 320)); PlayerCommand(0); break;
        }
        if (i % 30 == 0) {
            const int before = draws.load();
            // Let the timer tick in between.
            while (draws.load() == before && std::chrono::steady_clock::now() < end && !PlayerRenderingSuspended())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    timer.Stop();
    {
        std::lock_guard<std::recursive_mutex> lock(PlayerLock());
        ThePlayer().Stop();
    }
    EXPECT_GT(draws.load(), 0);
}

}  // namespace

namespace {

// A record whose sizes do not fit the slot's buffers decodes nothing: the
// picture is black, the caption still names the camera and the time.
TEST_F(PlayerTest, AFrameThatDoesNotFitShowsBlackUnderItsCaption) {
    ASSERT_EQ(player_->SetRange(at(0), at(9000)), 0);
    ASSERT_EQ(player_->Seek(at(1000)), 0);
    SChannel& s = player_->Slot(1);
    ASSERT_TRUE(ChunkValid(s.shown.chunk, MakeFourCC("VIDO")));
    struct Case { uint32_t frameBytes; uint16_t width; };
    for (const Case c : {Case{SChannel::kFrameBytes + 1, 320}, Case{1000, 4000}}) {
        std::fill(s.picture.begin(), s.picture.end(), uint8_t(0x55));
        s.toLoad = s.shown;
        s.toLoad.frameBytes = c.frameBytes;
        s.toLoad.width = c.width;
        EXPECT_EQ(s.ReadVideoRecord(), 0);
        const size_t n = s.pictureHeader.sizeImage;
        ASSERT_GT(n, 0u);
        ASSERT_LE(n, s.picture.size());
        const uint8_t* bits = s.PictureBits();
        EXPECT_TRUE(std::all_of(bits, bits + n, [](uint8_t b) { return b == 0; }));
        EXPECT_EQ(s.captionText, "[1] 1/5/04 10:00:01");
    }
}

}  // namespace

namespace {

// Tile pixels that are not the nearest picture word of the slot's picture,
// widened from the codec's RGB555 (bottom-up) or 24-bit BGR to RGB565.
int tileMismatches(SChannel& s) {
    const int tw = s.backSurface->Desc().width, th = s.backSurface->Desc().height;
    const int w = s.pictureHeader.width, h = s.pictureHeader.height;
    const int bytes = s.pictureHeader.bitCount == 24 ? 3 : 2;
    const size_t stride = (size_t(w) * size_t(bytes) + 3) & ~size_t(3);
    int bad = 0;
    for (int y = 0; y < th; ++y)
        for (int x = 0; x < tw; ++x) {
            const uint8_t* p = s.PictureBits() + size_t(h - 1 - int(int64_t(y) * h / th)) * stride +
                               size_t(int64_t(x) * w / tw) * size_t(bytes);
            uint16_t want;
            if (bytes == 3) {
                want = uint16_t(((p[2] >> 3) << 11) | ((p[1] >> 2) << 5) | (p[0] >> 3));
            } else {
                const unsigned v = unsigned(p[0] | (p[1] << 8));
                want = uint16_t(((v & 0x7FE0) << 1) | (v & 0x1F));
            }
            uint16_t got;
            std::memcpy(&got, s.backSurface->Bits() + size_t(y) * size_t(s.backSurface->Desc().pitch) + 2 * size_t(x), 2);
            bad += got != want;
        }
    return bad;
}

// Presenting scales the decoded picture onto the tile, nearest pixel, and
// widens the codec's RGB555 (bottom-up) or 24-bit BGR to the display's
// RGB565; tiles of every width take the same pixels (vector and plain rows).
// An MP42 picture left in the decoder gives the tile the pixels of the
// picture the slot gives for export: tiles smaller, larger and as large as
// the picture, odd sizes, and pictures of fewer rows than are decoded.
TEST_F(PlayerTest, PresentPutsTheNearestPictureWordOnEveryTilePixel) {
    ASSERT_EQ(player_->SetRange(at(0), at(9000)), 0);
    ASSERT_EQ(player_->Seek(at(1000)), 0);
    struct Size { int w, h; };
    const Size tiles[] = {{256, 150}, {203, 97}, {320, 240}, {17, 5},  {640, 480},
                          {1, 1},     {319, 241}, {321, 239}, {641, 3}, {160, 481}};
    for (const int camera : {1, 3})
        for (const int rows : {240, 120, 97})
            for (const Size t : tiles) {
                SChannel& s = player_->Slot(camera);
                s.toLoad = s.shown;
                s.toLoad.height = uint16_t(rows);
                ASSERT_EQ(s.ReadVideoRecord(), 0);
                ASSERT_EQ(s.pictureHeader.height, rows);
                EXPECT_EQ(s.held, camera == 1);
                s.SetTileSize(t.w, t.h);
                s.captionDirty = false;  // captions need a GUI; the pixels here do not
                ASSERT_EQ(s.Present(), 0);
                ASSERT_TRUE(s.backSurface);
                EXPECT_EQ(tileMismatches(s), 0)
                    << "camera " << camera << " picture rows " << rows << " tile " << t.w << "x" << t.h;
            }
}

// Captions are written in the date form in force when their second comes:
// a form changed while playing shows from the next second on, on every
// camera that steps then (the form is read once for all of them).
TEST_F(PlayerTest, CaptionsTakeADateFormChangedWhilePlaying) {
    auto& reg = platform::Registry::instance();
    const std::string key = std::string(viewer::kRegistryBranch) + "system";
    ASSERT_EQ(player_->SetRange(at(0), at(9000)), 0);
    ASSERT_EQ(player_->PlayForward(), 0);
    const int cameras[] = {1, 2, 6};
    const struct {
        int form;
        const char* date;  // the day as the form writes it
    } forms[] = {{1, "04/1/5 "}, {2, "5/1/04 "}, {0, "1/5/04 "}};
    for (const auto& f : forms) {
        ASSERT_TRUE(reg.setDword(key, "DateForm", uint32_t(f.form)));
        const std::time_t before = player_->Slot(1).shownSecond;
        for (int ticks = 0; ticks < 100 && player_->Slot(1).shownSecond == before; ++ticks) tick(100);
        ASSERT_NE(player_->Slot(1).shownSecond, before);
        ASSERT_EQ(player_->State(), kPlaying);
        for (const int camera : cameras) {
            const SChannel& s = player_->Slot(camera);
            const std::string time = viewer::FormatDateTime(s.shownSecond, 0).substr(7);
            EXPECT_EQ(s.captionText, "[" + std::to_string(camera) + "] " + f.date + time) << "form " << f.form;
        }
    }
    reg.setDword(key, "DateForm", 0);
}

// Playing, a slot whose tile is up shows each new picture on it; the
// picture is put there as soon as it is decoded, and presenting keeps it.
TEST_F(PlayerTest, PlayingEveryNewPictureReachesItsTile) {
    ASSERT_EQ(player_->SetRange(at(0), at(9000)), 0);
    const int cameras[] = {1, 3, 6};
    for (const int camera : cameras) {
        SChannel& s = player_->Slot(camera);
        s.SetTileSize(203, 97);
        s.captionDirty = false;
    }
    ASSERT_EQ(player_->PlayForward(), 0);
    std::map<int, int> newPictures;
    for (int ticks = 0; ticks < 40 && player_->State() == kPlaying; ++ticks) {
        std::map<int, int> loadsBefore;
        for (const int camera : cameras) loadsBefore[camera] = player_->Slot(camera).loads;
        tick(100);
        for (const int camera : cameras) {
            SChannel& s = player_->Slot(camera);
            s.captionDirty = false;
            ASSERT_EQ(s.Present(), 0);
            ASSERT_TRUE(s.backSurface);
            EXPECT_EQ(tileMismatches(s), 0) << "camera " << camera << " tick " << ticks;
            newPictures[camera] += s.loads != loadsBefore[camera];
        }
    }
    for (const int camera : cameras) EXPECT_GT(newPictures[camera], 10) << "camera " << camera;
}

}  // namespace
