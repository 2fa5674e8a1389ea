// Farlook's playback engine over real recordings: four cameras written with
// the codec library and CStorage (MP42 with a key frame every 10, MJPG, the
// legacy JPEG tag 201 at 640 wide, an hour boundary, a two-day gap, one
// hour under two save paths), played through CPlayer with an injected tick
// source and a timer host that the test fires itself.
#include "client/core/client_settings.h"
#include "client/core/player.h"
#include "client/core/print_image.h"
#include "client/core/tests/client_test_env.h"
#include "codec/pictran.h"
#include "platform/clock/clock.h"
#include "platform/registry/registry.h"
#include "shared/image/yuv_tables.h"
#include "shared/playback/print_layout.h"
#include "shared/playback/tests/recording_fixture.h"

#include <QGuiApplication>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

namespace fl {
namespace {

namespace fs = std::filesystem;
using platform::MakeFourCC;
using pbtest::WrittenFrame;

constexpr uint32_t kMp42 = MakeFourCC("MP42");
constexpr uint32_t kMjpg = MakeFourCC("MJPG");

// Times are built in local time because recording names carry the local hour: 10:00 on 10 April
// 2003 ends up in a file named 2003041010.
std::time_t Local(int y, int mo, int d, int h, int mi = 0, int s = 0) {
    return platform::Clock::fromLocal(y, mo, d, h, mi, s);
}

// QGuiApplication keeps references to argc and argv, so both are static and outlive it. There may
// be one such object per process, and text painting on a QImage needs it; it is created at the
// first call and never deleted.
QGuiApplication& Gui() {
    static int argc = 1;
    static char name[] = "fl_playback_tests";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = new QGuiApplication(argc, argv);
    return *app;
}

// The panel's window: timers are granted (or refused) and fired by the test.
struct FakeTimers : ITimerHost {
    // Ids are counted up before use, so the first one granted is 101 and none is 0, the value that
    // means refused.
    int next = 100;
    int refuse = 0;  // this many requests are refused first (-1: all)
    int requests = 0;
    // Ids granted and not yet killed. Cases read its size to see whether the engine holds its
    // three timers or has released them.
    std::set<int> live;
    int StartTimer(int) override {
        // Refused requests are counted as well, so a case can tell how often the engine asked. The
        // interval is ignored because no timer fires by itself here.
        ++requests;
        if (refuse < 0) return 0;
        if (refuse > 0) {
            --refuse;
            return 0;
        }
        // The raised number is stored first and then returned, so the engine holds exactly the id
        // that KillTimer later erases.
        live.insert(++next);
        return next;
    }
    void KillTimer(int id) override { live.erase(id); }
};

// The picture a channel must show for a written frame: libavcodec's decode
// of it as the panel draws it (top-down, 640-wide rows doubled) with the
// caption written in.
QImage Expected(const WrittenFrame& f, const std::vector<uint8_t>& ref, int camera) {
    // The stored picture has 240 rows at either width; a 640-wide one is shown at 480 rows to
    // restore its proportions.
    const int w = f.width, h = 240, outH = w == 640 ? 480 : 240;
    std::vector<uint8_t> bgr(size_t(w) * h * 3);
    if (f.fourcc == kMjpg) {
        // The reference bytes differ by kind: YUY2 for MJPG, 16-bit 555 for MP42, and ready 24-bit
        // rows for the legacy tag. All are brought to 24 bits first so that one copy loop serves
        // them.
        Yuy2ToBgr24(&SharedYuvTables(), ref.data(), bgr.data(), w, h);
    } else if (f.fourcc == kMp42) {
        Rgb555ToBgr24(reinterpret_cast<const uint16_t*>(ref.data()), bgr.data(), size_t(w) * h);
    } else {
        bgr.assign(ref.begin(), ref.end());
    }
    QImage img(w, outH, QImage::Format_RGB32);
    for (int y = 0; y < outH; ++y) {
        // Source rows run bottom-up, so the row is counted from the end. At 320 wide, y = 0 reads
        // row 239; at 640 wide, y = 0 and y = 1 both read row 239 and y = 479 reads row 0.
        const uint8_t* src = bgr.data() + size_t(h - 1 - (w == 640 ? y / 2 : y)) * size_t(w) * 3;
        auto* out = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) out[x] = qRgb(src[3 * x + 2], src[3 * x + 1], src[3 * x]);
    }
    // The caption goes in last, after the rows are doubled, so its letters are not stretched. It
    // takes whole seconds only.
    DrawCaption(img, camera, std::time_t(f.time.seconds));
    return img;
}

void ExpectSameImage(const QImage& got, const QImage& want, bool exact, const std::string& what) {
    // A fatal assertion leaves only this helper, not the calling test. It has to come first
    // because the loops below index both images by the size of the first.
    ASSERT_EQ(got.size(), want.size()) << what;
    double sum = 0;
    int worst = 0;
    for (int y = 0; y < got.height(); ++y) {
        const auto* a = reinterpret_cast<const QRgb*>(got.constScanLine(y));
        const auto* b = reinterpret_cast<const QRgb*>(want.constScanLine(y));
        for (int x = 0; x < got.width(); ++x) {
            // A pixel counts by its worst colour channel, so an error in blue alone is not thinned
            // out by good red and green values.
            const int d = std::max({std::abs(qRed(a[x]) - qRed(b[x])), std::abs(qGreen(a[x]) - qGreen(b[x])),
                                    std::abs(qBlue(a[x]) - qBlue(b[x]))});
            sum += d;
            worst = std::max(worst, d);
        }
    }
    if (exact) {
        EXPECT_EQ(worst, 0) << what;
    } else {
        // The JPEG kinds go through another JPEG decoder: equal within rounding.
        EXPECT_LT(sum / (got.width() * got.height()), 1.5) << what;
        // The average catches a picture that is wrong as a whole, while this bound catches a few
        // badly wrong pixels that the average would hide.
        EXPECT_LE(worst, 40) << what;
    }
}

// Fixture for one shared player. A case writes its recordings, calls Init, opens a range and gives
// a command; from then on time passes only through Fire, which moves ticks_ and delivers a timer
// message. Recordings must be on disk before PlayerOpen, because that call builds the catalogues
// the channels play from. Channel 0 is the sound channel and cameras start at 1, while the Player
// functions that take a picture channel count cameras from 0.
class PlayerTest : public ProgramFolderTest {
protected:
    static void SetUpTestSuite() {
        Gui();
        ASSERT_EQ(PIQ_CodecInit(), 0);
    }
    void SetUp() override {
        ProgramFolderTest::SetUp();
        // Settings and player outlive a single case, so both are cleared before the save paths are
        // written; otherwise paths of an earlier case would still be searched.
        platform::Registry::instance().deleteKey(ClientKeyPath(""));
        ResetPlayerForTesting();
        rootA_ = (dir_ / "saveA").string();
        rootB_ = (dir_ / "saveB").string();
        WriteRegistryString("Recycle", "SavePath0", rootA_);
        WriteRegistryString("Recycle", "SavePath1", rootB_);
        // The trailing slash matters: the writer and the expected file paths append the camera
        // folder directly.
        userA_ = rootA_ + "/USER/ann/";
        userB_ = rootB_ + "/USER/ann/";
        ThePlayer().SetUserName("ann");
        // The lambda reads this fixture's ticks_, so the player must not call it once the fixture
        // is gone. TearDown resets the player before that.
        ThePlayer().SetTickSource([this] { return ticks_; });
    }
    void TearDown() override {
        ResetPlayerForTesting();
        ProgramFolderTest::TearDown();
    }
    // Seventeen channels are the sound channel and sixteen cameras. The player gets a pointer to
    // timers_, which therefore has to live as long as the player is in use.
    void Init(int channels = 17) { ASSERT_EQ(PlayerInit(&timers_, channels, 0, 0, 800, 600), 0); }
    // One timer message after `ms` of real time.
    void Fire(uint32_t ms) {
        // The tick count moves before the message is sent, since the engine measures its step from
        // this source when the message arrives.
        ticks_ += ms;
        const auto& ids = ThePlayer().TimerIds();
        // Id 0 means that no timer runs, as after a pause. Time then still advances, but nothing
        // is delivered.
        if (ids[0] != 0) {
            EXPECT_TRUE(PlayerOnTimer(ids[0]));
        }
    }
    // The written frame a channel shows (null when none matches).
    const WrittenFrame* Shown(int camera) {
        SChannel& c = ThePlayer().Channel(camera);
        // Both second and millisecond must match. Frames sharing one stamp all yield the first of
        // them, and the pointer stays good only while no further frame is written for that camera.
        for (const WrittenFrame& f : rec_.frames[camera])
            if (f.time.seconds == ChunkTime(c.currentRecord) &&
                uint32_t(f.time.ms) == StampMillisecond(c.currentRecord.stamp))
                return &f;
        return nullptr;
    }
    int64_t ClockMs() const {
        // Widened before multiplying: seconds of the year 2003 times 1000 do not fit in 32 bits,
        // nor do 25 days in milliseconds in a signed 32-bit value.
        return int64_t(ThePlayer().Range().GetBegin()) * 1000 + int64_t(ThePlayer().Position().days) * 86400000 +
               ThePlayer().Position().milliseconds;
    }

    std::string rootA_, rootB_, userA_, userB_;
    // Keeps what it wrote per camera, so that pictures on show can be traced back to their source
    // frames.
    pbtest::RecordingWriter rec_;
    FakeTimers timers_;
    uint32_t ticks_ = 5000;
};

TEST_F(PlayerTest, EveryTickShowsTheDueFrameOfEverySelectedChannelWithItsCaption) {
    const std::time_t t0 = Local(2003, 4, 10, 10, 59, 50);
    rec_.Video(userA_, 1, kMp42, t0, 0, 60, 250, 10);            // 10:59:50 .. 11:00:04.75, key every 10
    // The second copy gets its own writer. Through rec_ its 20 frames would be added to camera 1's
    // list and spoil the count of frames that must be shown.
    pbtest::RecordingWriter copy;
    copy.Video(userB_, 1, kMp42, t0 + 10, 0, 20, 250, 10);  // a second copy of hour 11, which the catalogue drops
    rec_.Video(userA_, 2, kMjpg, t0 + 5, 0, 24, 250);            // 10:59:55 .. 11:00:00.75
    rec_.Video(userA_, 3, kLegacyJpegTag, t0 + 12, 0, 6, 500, 1, 640);  // 11:00:02 .., 640 wide
    rec_.Video(userA_, 4, kMp42, t0, 500, 8, 1000, 10);          // 10:59:50.5 .. 10:59:57.5
    rec_.Video(userA_, 4, kMp42, t0 + 2 * 86400, 0, 4, 1000, 10);  // two days later
    std::map<int, std::vector<std::vector<uint8_t>>> refs;
    // Pictures are decoded per camera over the whole list, because MP42 frames between key frames
    // build on those before them. Index i in refs belongs to index i in rec_.frames.
    for (int c = 1; c <= 4; ++c) refs[c] = pbtest::ReferencePictures(rec_.frames[c]);

    Init();
    ASSERT_EQ(PlayerOpen(t0 - 2, t0 + 20, 0), 0);
    EXPECT_EQ(ThePlayer().Channel(1).catalog.Count(), 2);  // hour 10 from A; hour 11 once
    EXPECT_EQ(ThePlayer().Channel(4).catalog.Count(), 1);  // the later day lies outside
    // Command numbers used in these cases: 0 plays, 1 plays backward, 2 and 3 step one frame back
    // and forward, 4 and 5 go to start and end, 6 pauses.
    ASSERT_EQ(PlayerCommand(0), 0);
    EXPECT_EQ(timers_.live.size(), 3u);

    std::map<int, std::set<int64_t>> shown;
    // The range is 22 s and a tick 100 ms, so about 220 ticks are enough; the limit of 400 makes a
    // stuck engine fail instead of hanging.
    for (int tick = 0; tick < 400 && PlayerIsPlaying(); ++tick) {
        Fire(100);
        for (int c = 1; c <= 4; ++c) {
            SChannel& ch = ThePlayer().Channel(c);
            if (!ch.pictureValid) continue;
            const WrittenFrame* f = Shown(c);
            ASSERT_NE(f, nullptr) << "camera " << c << " tick " << tick;
            const size_t i = size_t(f - rec_.frames[c].data());
            ExpectSameImage(ch.image, Expected(*f, refs[c][i], c), f->fourcc == kMp42,
                            "camera " + std::to_string(c) + " frame " + std::to_string(i));
            // The frame is due: it lies in the clock's second or the next one.
            const int64_t at = f->time.TotalMs(), clock = ClockMs();
            // The clock is cut to its second first. At 10:59:55.300 a frame may lie from
            // 10:59:54.000 up to, but not including, 10:59:57.000.
            EXPECT_GE(at, clock / 1000 * 1000 - 1000) << "camera " << c << " tick " << tick;
            EXPECT_LT(at, clock / 1000 * 1000 + 2000) << "camera " << c << " tick " << tick;
            // A set, because a frame stays on show for several ticks: at 250 ms spacing each one
            // is seen two or three times.
            shown[c].insert(at);
        }
    }
    // Played to the end of the range and paused there.
    EXPECT_FALSE(PlayerIsPlaying());
    EXPECT_EQ(ThePlayer().Position(), ThePlayer().Length());
    EXPECT_TRUE(timers_.live.empty());
    // Every frame in the range was shown, across the hour's border too.
    for (int c = 1; c <= 4; ++c) {
        // Expected are 60, 24, 6 and 8 frames for cameras 1 to 4; the four frames of camera 4 that
        // lie two days later do not count.
        size_t inRange = 0;
        for (const WrittenFrame& f : rec_.frames[c])
            if (f.time.seconds >= t0 - 2 && f.time.seconds < t0 + 20) ++inRange;
        EXPECT_EQ(shown[c].size(), inRange) << "camera " << c;
    }
    EXPECT_EQ(ThePlayer().Channel(3).image.size(), QSize(640, 480));
}

TEST_F(PlayerTest, RangesAndCommandsThatAreRefused) {
    const std::time_t t0 = Local(2003, 4, 10, 10, 0, 0);
    EXPECT_EQ(PlayerCommand(0), kPlayRefused);  // before PlayerInit
    EXPECT_EQ(PlayerSeekPercent(10), kPlayRefused);
    rec_.Video(userA_, 1, kMp42, t0, 0, 4, 250);
    Init();
    EXPECT_EQ(PlayerCommand(3), kPlayRefused);  // nothing open
    // A range of no length is valid as a range but finds no recording, even though one begins at
    // that very second. A reversed range gets its own code.
    EXPECT_EQ(PlayerOpen(t0, t0, 0), kPlayNoRecording);
    EXPECT_EQ(PlayerOpen(t0 + 1, t0, 0), kPlayBadRange);
    EXPECT_EQ(PlayerOpen(t0 + 3600, t0 + 7200, 0), kPlayNoRecording);  // nothing recorded there
    EXPECT_EQ(PlayerOpen(t0, t0 + 10, 0), 0);
    EXPECT_EQ(PlayerCommand(99), 0);  // unknown: nothing
    // Closing takes the engine back to the state in which commands are refused, as before anything
    // was open.
    EXPECT_EQ(PlayerClose(), 0);
    EXPECT_EQ(PlayerCommand(0), kPlayRefused);
    // An engine without channels.
    ResetPlayerForTesting();
    ASSERT_EQ(PlayerInit(&timers_, 0), 0);
    EXPECT_EQ(PlayerOpen(t0, t0 + 10, 0), kPlayNoChannel);
}

TEST_F(PlayerTest, TickStepsSurviveTheTickCountWrap) {
    const std::time_t t0 = Local(2003, 4, 10, 10, 0, 0);
    rec_.Video(userA_, 1, kMp42, t0, 0, 40, 250);
    Init();
    ASSERT_EQ(PlayerOpen(t0, t0 + 60, 0), 0);
    // Set after opening and before the play command, so that play starts measuring from a count 16
    // ticks short of the wrap.
    ticks_ = 0xFFFFFFF0u;
    ASSERT_EQ(PlayerCommand(0), 0);
    Fire(0x20);  // wraps to 0x10
    // Sixteen ticks before the wrap and 16 after it make 32, and the step comes out as 31. The one
    // tick is lost only at the wrap: elsewhere in these cases 100 ms of ticks move the clock by
    // 100 ms.
    EXPECT_EQ(ThePlayer().Step(), 0x1Fu);  // now - last - 1, never a huge step
    EXPECT_EQ(ThePlayer().Position(), (CTimePos{0, 0x1F}));
    Fire(0);  // no time passed: one millisecond
    EXPECT_EQ(ThePlayer().Position(), (CTimePos{0, 0x20}));
}

TEST_F(PlayerTest, GapsAreCrossedInStepsThatGrowWithTheGap) {
    const std::time_t t0 = Local(2003, 4, 10, 10, 0, 0);
    rec_.Video(userA_, 1, kMp42, t0, 0, 4, 250);
    Init();
    ASSERT_EQ(PlayerOpen(t0, t0 + 60 * 86400, 0), 0);
    // From position 0 the gap equals the begin of the file. The steps come to a tenth of 30 s, a
    // fiftieth of 80 s, a hundredth of 200 s and of 10 days, and half a day for 49 days. The range
    // of 60 days holds all of them.
    struct Case {
        const char* gap;
        CTimePos begin;
        uint32_t step;
    } cases[] = {{"30 s", {0, 30000}, 3000},
                 {"80 s", {0, 80000}, 1600},
                 {"200 s", {0, 200000}, 2000},
                 {"10 days", {10, 0}, 8640000},
                 {"49 days", {49, 0}, 43200000}};
    for (const Case& c : cases) {
        auto& entries = ThePlayer().Channel(1).catalog.Entries();
        // The catalogue is edited in memory to leave one entry whose play span is moved about, so
        // that gaps of many days need no recordings on disk.
        entries.resize(1);
        entries[0].playSpan = {c.begin, {c.begin.days, c.begin.milliseconds + 1000}};
        ThePlayer().FindNextRecording();
        EXPECT_EQ(ThePlayer().GapTarget(), c.begin) << c.gap;
        EXPECT_EQ(ThePlayer().Step(), c.step) << c.gap;
    }
    // An unselected channel's files are no target: the range's end is.
    PlayerSelectChannel(0, false);
    ThePlayer().FindNextRecording();
    EXPECT_EQ(ThePlayer().GapTarget(), ThePlayer().Length());
}

TEST_F(PlayerTest, AGapIsCrossedToTheNextFileAndPlayGoesOn) {
    const std::time_t t0 = Local(2003, 4, 10, 10, 0, 0);
    rec_.Video(userA_, 1, kMp42, t0, 0, 4, 250);
    rec_.Video(userA_, 1, kMp42, t0 + 3 * 3600 + 40, 0, 8, 250);  // three hours later
    Init();
    ASSERT_EQ(PlayerOpen(t0, t0 + 4 * 3600, 0), 0);
    ASSERT_EQ(PlayerCommand(0), 0);
    int ticks = 0, crossing = 0;
    // Stops at the first picture from the later hour. The other two conditions end the loop when
    // the engine pauses early or never arrives.
    while (PlayerIsPlaying() && ticks < 2000 && !(ThePlayer().Channel(1).pictureValid &&
                                                   ChunkTime(ThePlayer().Channel(1).currentRecord) >= t0 + 3 * 3600)) {
        Fire(60);
        ++ticks;
        // Step state 2 marks ticks spent crossing the gap, as opposed to playing.
        if (ThePlayer().StepState() == 2) ++crossing;
    }
    // The gap of about three hours takes about a hundred ticks, not thousands.
    EXPECT_GT(crossing, 50);
    EXPECT_LT(ticks, 400);
    ASSERT_TRUE(ThePlayer().Channel(1).pictureValid);
    // The later file holds two seconds of frames, so a picture from second 40 proves that the last
    // large step did not carry the clock past the file's start.
    EXPECT_EQ(ChunkTime(ThePlayer().Channel(1).currentRecord), t0 + 3 * 3600 + 40);
    EXPECT_TRUE(PlayerIsPlaying());
}

TEST_F(PlayerTest, FrameStepsTakeTheNearestNextFrame) {
    const std::time_t t0 = Local(2003, 4, 10, 10, 0, 0);
    // Camera 1 has a frame every 40 ms and camera 2 every 120 ms. The nearest next frame over both
    // is at 40 ms, which sets the step for all channels.
    rec_.Video(userA_, 1, kMp42, t0, 0, 10, 40);
    rec_.Video(userA_, 2, kMp42, t0, 0, 10, 120);
    rec_.Video(userA_, 3, kMp42, t0 + 30, 0, 3, 0);  // three frames with one stamp
    Init();
    ASSERT_EQ(PlayerOpen(t0, t0 + 60, 0), 0);
    ASSERT_EQ(PlayerCommand(4), 0);  // to the start: the first pictures, paused
    // The move to the start needs one tick to fetch the pictures, after which the engine pauses by
    // itself.
    Fire(60);
    EXPECT_FALSE(PlayerIsPlaying());
    ASSERT_TRUE(ThePlayer().Channel(1).pictureValid);
    ASSERT_EQ(PlayerCommand(3), 0);
    EXPECT_EQ(ThePlayer().Step(), 40u);
    // Half a second passes, yet the position moves by 40 ms only: a frame step uses the distance
    // found in the recording.
    Fire(500);  // steps are not measured
    EXPECT_EQ(ThePlayer().Position(), (CTimePos{0, 40}));
    EXPECT_FALSE(PlayerIsPlaying());
    EXPECT_EQ(StampMillisecond(ThePlayer().Channel(1).currentRecord.stamp), 40u);

    // Back by one frame.
    ASSERT_EQ(PlayerCommand(2), 0);
    EXPECT_EQ(ThePlayer().Step(), 40u);
    EXPECT_EQ(ThePlayer().Direction(), -1);

    // Neighbours with the same stamp: 10 ms.
    PlayerSelectChannel(0, false);
    PlayerSelectChannel(1, false);
    // Half of the 60 s range is second 30, where the three frames of camera 3 lie.
    ASSERT_EQ(PlayerSeekPercent(50), 0);
    ASSERT_EQ(PlayerCommand(0), 0);
    for (int i = 0; i < 20 && !ThePlayer().Channel(3).pictureValid; ++i) Fire(100);
    ASSERT_TRUE(ThePlayer().Channel(3).pictureValid);
    PlayerCommand(6);
    ASSERT_EQ(PlayerCommand(3), 0);
    // A distance of 0 ms between neighbours would leave the clock standing, so a step of 10 ms
    // takes its place.
    EXPECT_EQ(ThePlayer().Step(), 10u);
}

TEST_F(PlayerTest, MoveToStartShowsTheFirstRecordingAnHourIn) {
    const std::time_t t0 = Local(2003, 4, 10, 9, 0, 0);
    rec_.Video(userA_, 2, kMp42, t0 + 3600, 0, 8, 250);
    Init();
    ASSERT_EQ(PlayerOpen(t0, t0 + 2 * 3600, 0), 0);
    ASSERT_EQ(PlayerCommand(4), 0);
    // The first hour of the range is empty, so the engine has to cross it over many ticks before
    // it finds a picture and pauses.
    for (int i = 0; i < 500 && PlayerIsPlaying(); ++i) Fire(60);
    EXPECT_FALSE(PlayerIsPlaying());
    EXPECT_EQ(ThePlayer().Position(), (CTimePos{0, 3600000}));
    ASSERT_TRUE(ThePlayer().Channel(2).pictureValid);
    EXPECT_EQ(ChunkTime(ThePlayer().Channel(2).currentRecord), t0 + 3600);

    // To the end: the last picture, backwards from the range's end.
    ASSERT_EQ(PlayerCommand(5), 0);
    for (int i = 0; i < 500 && PlayerIsPlaying(); ++i) Fire(60);
    ASSERT_TRUE(ThePlayer().Channel(2).pictureValid);
    // Checked first, because the next line dereferences the result, which is null when no written
    // frame matches.
    ASSERT_NE(Shown(2), nullptr);
    EXPECT_EQ(Shown(2)->time.TotalMs(), rec_.frames[2].back().time.TotalMs());
}

TEST_F(PlayerTest, SeekLeavesTheEngineRunningWithoutTimersUntilPlay) {
    const std::time_t t0 = Local(2003, 4, 10, 10, 0, 0);
    rec_.Video(userA_, 1, kMp42, t0, 0, 400, 250);
    Init();
    ASSERT_EQ(PlayerOpen(t0, t0 + 100, 0), 0);
    // A seek places the clock at once, 50 percent of 100 s being 50000 ms, but starts no timer.
    // The engine counts as playing and yet does not move until a play command.
    ASSERT_EQ(PlayerSeekPercent(50), 0);
    EXPECT_TRUE(PlayerIsPlaying());
    EXPECT_TRUE(timers_.live.empty());
    EXPECT_EQ(ThePlayer().Position(), (CTimePos{0, 50000}));
    EXPECT_EQ(PlayerGetPercent(), 51u);  // one second added before scaling
    ASSERT_EQ(PlayerCommand(0), 0);  // pauses and plays on from there
    EXPECT_EQ(timers_.live.size(), 3u);
    Fire(100);
    EXPECT_EQ(ThePlayer().Position(), (CTimePos{0, 50100}));
    ASSERT_TRUE(ThePlayer().Channel(1).pictureValid);
    EXPECT_EQ(ChunkTime(ThePlayer().Channel(1).currentRecord), t0 + 50);
    std::time_t now = 0;
    PlayerGetTime(now);
    // The time is given in whole seconds: 50.1 s into the range reads as second 50.
    EXPECT_EQ(now, t0 + 50);
}

TEST_F(PlayerTest, BackwardPlayShowsFramesAtMostTwoSecondsBack) {
    const std::time_t t0 = Local(2003, 4, 10, 10, 0, 0);
    rec_.Video(userA_, 1, kMp42, t0, 0, 3, 250);      // 10:00:00 .. 10:00:00.5
    rec_.Video(userA_, 1, kMp42, t0 + 5, 0, 3, 250);  // 10:00:05 ..
    Init();
    ASSERT_EQ(PlayerOpen(t0, t0 + 10, 0), 0);
    // 60 percent of 10 s puts the clock just after the last frame, which lies at 5.5 s.
    ASSERT_EQ(PlayerSeekPercent(60), 0);  // 6 s
    ASSERT_EQ(PlayerCommand(1), 0);
    std::vector<int64_t> shown;
    for (int i = 0; i < 200 && PlayerIsPlaying(); ++i) {
        Fire(100);
        SChannel& c = ThePlayer().Channel(1);
        if (!c.pictureValid) continue;
        const WrittenFrame* f = Shown(1);
        ASSERT_NE(f, nullptr);
        // The clock may run up to 3 s past the frame on show and at most 1 s before it. In the gap
        // between 0.5 s and 5 s a picture held for longer would break this.
        EXPECT_LE(ClockMs() - f->time.TotalMs(), 3000) << "tick " << i;
        EXPECT_GE(ClockMs() - f->time.TotalMs(), -1000) << "tick " << i;
        // Only a change is noted. A frame shown again after another one would be listed twice and
        // upset the count of six.
        if (shown.empty() || shown.back() != f->time.TotalMs()) shown.push_back(f->time.TotalMs());
    }
    // Every frame, newest first, and paused at the range's begin.
    ASSERT_EQ(shown.size(), 6u);
    // Walking the list from its end must give rising times, which means that the frames were shown
    // in falling order.
    EXPECT_TRUE(std::is_sorted(shown.rbegin(), shown.rend()));
    EXPECT_FALSE(PlayerIsPlaying());
    EXPECT_EQ(ThePlayer().Position(), CTimePos{});
}

TEST_F(PlayerTest, AnUnselectedChannelIsNeitherSteppedNorDrawn) {
    const std::time_t t0 = Local(2003, 4, 10, 10, 0, 0);
    rec_.Video(userA_, 1, kMp42, t0, 0, 8, 250);
    rec_.Video(userA_, 2, kMp42, t0, 0, 8, 250);
    Init();
    ASSERT_EQ(PlayerOpen(t0, t0 + 10, 0), 0);
    // Index 1 is camera 2. Its recordings are in range, so only the selection keeps its picture
    // away.
    PlayerSelectChannel(1, false);
    ASSERT_EQ(PlayerCommand(0), 0);
    Fire(100);
    EXPECT_TRUE(ThePlayer().Channel(1).pictureValid);
    EXPECT_FALSE(ThePlayer().Channel(2).pictureValid);
    // Called directly, past the engine's own loop: the channel itself refuses, and the decode
    // count stays at 0.
    EXPECT_EQ(ThePlayer().Channel(2).StepTo(0, 200, false), kPlayNoRecording);
    EXPECT_EQ(ThePlayer().Channel(2).decodes, 0);
    QImage screen(100, 100, QImage::Format_RGB32);
    QPainter p(&screen);
    EXPECT_EQ(PlayerDrawChannel(0, p, 0, 0, 100, 100), 0);
    EXPECT_EQ(PlayerDrawChannel(1, p, 0, 0, 100, 100), kPlayNoPicture);
    // With seventeen channels the last camera has index 15, so 16 lies beyond the end and must be
    // answered, not read.
    EXPECT_EQ(PlayerDrawChannel(16, p, 0, 0, 100, 100), kPlayNoPicture);
}

TEST_F(PlayerTest, FramesOfSizesTheBuffersDoNotHoldAreRefused) {
    const std::time_t t0 = Local(2003, 4, 10, 10, 0, 0);
    {
        CStorage w(1, t0, userA_, true);
        // Larger than the biggest size passed below, 230401, so the writer never reads past the
        // buffer.
        std::vector<uint8_t> junk(240000, 0x55);
        // The first three rows have a wrong width or height. The fourth has good measures but one
        // byte more than 320 x 240 x 3 = 230400, and the last has no size at all.
        struct Row {
            uint16_t width, height;
            uint32_t bytes;
        } rows[] = {{352, 240, 1000}, {320, 288, 1000}, {640, 480, 1000}, {320, 240, 230401}, {0, 0, 10}};
        for (int i = 0; i < 5; ++i) {
            // The stamp repeats minute 0 and second i of t0 + i, so each frame falls due at its
            // own second and is refused for its size, not its time.
            const HourStamp s = MakeHourStamp(0, unsigned(i), 0);
            ASSERT_TRUE(w.AppendVideoFrame(junk.data(), rows[i].width, rows[i].height, 16, kMp42, rows[i].bytes, true,
                                           t0 + i, &s, true));
        }
        // The file is closed before the player opens the range and reads it.
        w.Close();
    }
    Init();
    ASSERT_EQ(PlayerOpen(t0, t0 + 10, 0), 0);
    ASSERT_EQ(PlayerCommand(0), 0);
    for (int i = 0; i < 100 && PlayerIsPlaying(); ++i) {
        Fire(100);
        EXPECT_FALSE(ThePlayer().Channel(1).pictureValid) << "tick " << i;
    }
    // Both counters stay at 0: the frames are turned away before the decoder sees them, not after
    // a failed decode.
    EXPECT_EQ(ThePlayer().Channel(1).decodes, 0);
    EXPECT_EQ(ThePlayer().Channel(1).decoder.Decodes(), 0);
}

TEST_F(PlayerTest, ARefusedTimerIsAskedForAgainABoundedNumberOfTimes) {
    const std::time_t t0 = Local(2003, 4, 10, 10, 0, 0);
    rec_.Video(userA_, 1, kMp42, t0, 0, 4, 250);
    Init();
    ASSERT_EQ(PlayerOpen(t0, t0 + 10, 0), 0);
    timers_.refuse = 2;  // granted at the third request
    ASSERT_EQ(PlayerCommand(0), 0);
    // Two refused requests and three granted ones.
    EXPECT_EQ(timers_.requests, 5);
    EXPECT_EQ(timers_.live.size(), 3u);
    PlayerCommand(6);
    timers_.refuse = -1;  // the host refuses for good: nothing loops
    timers_.requests = 0;
    ASSERT_EQ(PlayerCommand(0), 0);
    // Each of the three timers is asked for kTimerRequests times and then given up. The play
    // command still returns 0.
    EXPECT_EQ(timers_.requests, 3 * CPlayer::kTimerRequests);
    // Refused timers leave id 0 behind, so a message with id 0 must not pass for one of the
    // engine's own.
    EXPECT_FALSE(PlayerOnTimer(0));
}

// Print jobs as PDF files, one per job.
struct PdfJobs : IPrintJobs {
    // Has to exist before a job starts, since StartJob only builds a path in it.
    fs::path folder;
    // The job's owner. The caller gets a bare pointer that is good until EndJob or the next
    // StartJob.
    std::unique_ptr<QPdfWriter> writer;
    std::vector<std::string> files;
    bool landscape = true;
    QPaintDevice* StartJob(const std::string&) override {
        // Numbered by the count so far, so clearing the list starts again at job1 and writes over
        // a file of that name in the same folder.
        files.push_back((folder / ("job" + std::to_string(files.size() + 1) + ".pdf")).string());
        writer = std::make_unique<QPdfWriter>(QString::fromStdString(files.back()));
        writer->setResolution(600);
        // 8 x 6 inches at 600 dots: 4800 x 3600 with square dots.
        writer->setPageLayout(QPageLayout(QPageSize(QSizeF(landscape ? 8 : 6, landscape ? 6 : 8), QPageSize::Inch),
                                          QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
        return writer.get();
    }
    // Destroying the writer completes the PDF, which is why the file's size can be checked after
    // printing.
    void EndJob() override { writer.reset(); }
};

TEST_F(PlayerTest, PrintsOneJobPerChannelWithCopiesFillingTheCells) {
    const std::time_t t0 = Local(2003, 4, 10, 10, 0, 0);
    rec_.Video(userA_, 3, kMp42, t0, 0, 8, 250);
    Init();
    ASSERT_EQ(PlayerOpen(t0, t0 + 10, 0), 0);
    ASSERT_EQ(PlayerCommand(0), 0);
    Fire(100);
    ASSERT_TRUE(ThePlayer().Channel(3).pictureValid);
    EXPECT_EQ(ThePlayer().Channel(3).GetFilePath(), userA_ + "Camera3/20030410/2003041010_03.qmr");

    // Three pictures and two gaps between the margins make 600 + 3 x 1263 + 2 x 205 = 4799 of 4800
    // dots across, and 600 + 3 x 947 + 2 x 79 = 3599 of 3600 down.
    const PrintGeometry g = ComputePrintGeometry(4800, 3600, 600, 600);
    EXPECT_EQ(g.margin, 300);
    EXPECT_EQ(g.pictureWidth, 1263);
    EXPECT_EQ(g.pictureHeight, 947);
    EXPECT_EQ(g.hGap, 205);
    EXPECT_EQ(g.vGap, 79);

    PdfJobs jobs;
    jobs.folder = fs::path(FL_TEST_SCREENS_DIR);
    fs::create_directories(jobs.folder);
    jobs.folder /= "farlook_print";
    fs::create_directories(jobs.folder);
    PrintRecord record;
    ASSERT_TRUE(CPrintImageWnd().Print(ThePlayer(), 2, &jobs, &record));
    ASSERT_EQ(record.jobs.size(), 1u);  // the audio slot and channels without pictures print nothing
    ASSERT_EQ(jobs.files.size(), 1u);
    EXPECT_EQ(record.jobs[0].channel, 3);
    ASSERT_EQ(record.jobs[0].pictures.size(), 2u);
    EXPECT_EQ(record.jobs[0].pictures[0].topLeft(), QPoint(300, 540));
    // The second copy stands one picture and one gap to the right of the first, at x = 1768 in the
    // same row.
    EXPECT_EQ(record.jobs[0].pictures[1].topLeft(), QPoint(300 + 1263 + 205, 540));
    EXPECT_GT(fs::file_size(jobs.files[0]), 1000u);

    // Ten copies on a portrait page of eight cells: two jobs.
    jobs.landscape = false;
    jobs.folder = fs::path(FL_TEST_SCREENS_DIR) / "farlook_print" / "portrait";
    fs::create_directories(jobs.folder);
    jobs.files.clear();
    // Eight copies fill the first page and two go to a second job. The record is left out here, as
    // it is optional.
    EXPECT_TRUE(CPrintImageWnd().Print(ThePlayer(), 10, &jobs));
    EXPECT_EQ(jobs.files.size(), 2u);

    // Through the engine: paused for the print, playing again after it.
    jobs.files.clear();
    ASSERT_EQ(PlayerCommand(0), 0);
    EXPECT_EQ(PlayerPrint(1, &jobs), 0);
    EXPECT_TRUE(PlayerIsPlaying());
    // The pause gives the timers up and playing on asks for new ones; three live ids show that
    // none was lost or left over.
    EXPECT_EQ(timers_.live.size(), 3u);
}

TEST_F(PlayerTest, SnapshotsAreNamedByChannelTimeAndMillisecond) {
    const std::time_t t0 = Local(2003, 4, 10, 14, 5, 9);
    rec_.Video(userA_, 3, kMp42, t0, 250, 4, 250);
    Init();
    ASSERT_EQ(PlayerOpen(t0, t0 + 10, 0), 0);
    ASSERT_EQ(PlayerCommand(0), 0);
    Fire(300);
    ASSERT_TRUE(ThePlayer().Channel(3).pictureValid);
    const fs::path out = dir_ / "snaps";
    fs::create_directories(out);
    std::time_t clock = 0;
    PlayerGetTime(clock);
    // The expected name takes its seconds from the engine's clock but its milliseconds from the
    // stamp of the frame on show, so both are asked for instead of being fixed here.
    std::tm tm{};
    localtime_r(&clock, &tm);
    char want[64];
    std::snprintf(want, sizeof want, "03_2003.04.10_14.05.%02d_%03u.jpg", tm.tm_sec,
                  StampMillisecond(ThePlayer().Channel(3).currentRecord.stamp));
    EXPECT_EQ(PlayerSave(1, out.string()), 0);
    ASSERT_TRUE(fs::exists(out / want)) << want;
    QImage saved(QString::fromStdString((out / want).string()));
    EXPECT_EQ(saved.size(), QSize(320, 240));
    // One file in all: cameras without a picture leave nothing behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator{}), 1);
    EXPECT_EQ(PlayerSave(1, ""), kPlaySaveFailed);
    PlayerRefresh();  // as the panel repaints before it saves
    // A folder that does not exist is not created; the save fails.
    EXPECT_EQ(PlayerSave(1, (dir_ / "missing" / "folder").string()), kPlaySaveFailed);
}

TEST_F(PlayerTest, TheAudioChannelSoundsFromTheClocksOffsetInForwardPlay) {
    const std::time_t t0 = Local(2003, 4, 10, 10, 0, 0);
    rec_.Video(userA_, 1, kMp42, t0, 0, 40, 250);
    // A two-minute sound file of the hour, written at its end.
    platform::WaveFormat f;
    f.channels = 1;
    f.sampleRate = 8000;
    f.bitsPerSample = 16;
    // At 16000 bytes a second, two minutes are 1920000 bytes.
    std::vector<uint8_t> pcm(size_t(f.bytesPerSecond()) * 120, 0x22);
    const auto image = platform::makeWave(f, pcm.data(), pcm.size());
    const fs::path folder = fs::path(userA_) / "Audio" / "20030410";
    fs::create_directories(folder);
    writeFile(folder / "2003041010_00.wav", std::string(image.begin(), image.end()));
    // Set after writing, which would change it again. The catalogue takes the end of the sound
    // from this time. The file clock may count from another epoch than time_t, so the wanted time
    // is given as a distance from now.
    fs::last_write_time(folder / "2003041010_00.wav",
                        fs::file_time_type::clock::now() + std::chrono::seconds(t0 + 120 - platform::clock().nowTimeT()));
    Init();
    ASSERT_EQ(PlayerOpen(t0, t0 + 60, 0), 0);
    SChannel& audio = ThePlayer().Channel(0);
    ASSERT_EQ(audio.catalog.Count(), 1);
    EXPECT_EQ(audio.mci.LengthMs(), 120000u);
    ASSERT_EQ(PlayerSeekPercent(10), 0);  // 6 s in
    ASSERT_EQ(PlayerCommand(0), 0);
    Fire(100);
    ASSERT_TRUE(audio.sound.Playing());
    // Started by the play command itself, at the clock's 6 s.
    EXPECT_EQ(audio.sound.LastStartByte(), size_t(6000) * f.bytesPerSecond() / 1000);
    PlayerCommand(6);
    EXPECT_FALSE(audio.sound.Playing());
    // Backward play turns the sound off and closes its file.
    ASSERT_EQ(PlayerCommand(1), 0);
    Fire(100);
    EXPECT_FALSE(audio.sound.Playing());
}

}  // namespace
}  // namespace fl
