// Time positions, the playback clock, picture routines, the wave player and
// the recording catalogue of Farlook's playback.
#include "client/core/client_settings.h"
#include "client/core/playback_channel.h"
#include "client/core/recording_catalog.h"
#include "client/core/tests/client_test_env.h"
#include "client/core/time_pos.h"
#include "client/core/wave_player.h"
#include "platform/audio/wave_file.h"
#include "platform/clock/clock.h"
#include "platform/registry/registry.h"
#include "shared/storage/recording_names.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fl {
namespace {

namespace fs = std::filesystem;

std::time_t Local(int y, int mo, int d, int h, int mi = 0, int s = 0) {
    return platform::Clock::fromLocal(y, mo, d, h, mi, s);
}

// ---- 7.114 --------------------------------------------------------------------------------

TEST(TimePos, SetCompareAndSpans) {
    CTimePos p;
    // 90061 s are one day and 3661 s. The second case is 90000 s back, and there both parts carry
    // the sign: minus one day and minus one hour.
    p.Set(1000, 1000 + 90061);
    EXPECT_EQ(p, (CTimePos{1, 3661000}));
    p.Set(100000, 100000 - 90000);
    EXPECT_EQ(p, (CTimePos{-1, -3600000}));

    // Days decide first and milliseconds only between equal days. So {1, 0} beats the last
    // millisecond of day 0, and {-1, 0} lies before {0, -5}.
    struct Case {
        CTimePos a;
        CTimePos b;
        int want;
    } cases[] = {{{1, 0}, {0, 86399999}, 1}, {{0, 5}, {0, 5}, 0}, {{0, 4}, {0, 5}, -1}, {{-1, 0}, {0, -5}, -1}};
    for (const Case& c : cases) EXPECT_EQ(c.a.Compare(c.b), c.want) << c.a.days << "," << c.a.milliseconds;

    CTimePosSpan s{{0, 80000000}, {1, 1000}};
    EXPECT_TRUE(s.Contains(1, 500));
    EXPECT_TRUE(s.Contains(0, 86000000));
    // Millisecond 1000 is the span's end on day 1, but on day 0 it lies far before the begin;
    // comparing milliseconds without the day would accept it.
    EXPECT_FALSE(s.Contains(0, 1000));
    EXPECT_TRUE(s.Contains(1, 1000));  // both ends inclusive
}

TEST(TimePos, RangeRefusesBeginAfterEnd) {
    CTimeRange r(100, 200);
    // A refused Set leaves both old ends in place. Equal ends are accepted and give a length of 0.
    EXPECT_EQ(r.Set(201, 200), kPlayBadRange);
    EXPECT_EQ(r.GetBegin(), 100);
    EXPECT_EQ(r.GetEnd(), 200);
    EXPECT_EQ(r.Set(200, 200), 0);
    EXPECT_EQ(r.GetLength(), 0);
}

TEST(TimePos, ClockPercentAndPosition) {
    CPlaybackClock c;
    c.SetRange(1000, 1000 + 25 * 3600);
    EXPECT_EQ(c.LengthPosition(), (CTimePos{1, 3600000}));

    c.SetRange(5000, 5000 + 7200);
    c.SetPercent(50);
    EXPECT_EQ(c.GetPosition(), (CTimePos{0, 3600000}));
    EXPECT_EQ(c.CurrentTime(), 5000u + 3600);
    c.SetPosition(0, 3600000);
    EXPECT_EQ(c.Percent(), 50u);

    c.SetPosition(0, 0);
    // The added second does not show here: 1 s of 7200 s is still 0 percent.
    EXPECT_EQ(c.Percent(), 0u);
    EXPECT_EQ(c.CurrentTime(), 5000u);

    // One second is added before scaling: short ranges pass 100 at the end.
    c.SetRange(0, 100);
    // Setting a percentage adds no second, so 99 percent lands on 99 s; reading it back gives 100.
    c.SetPercent(99);
    EXPECT_EQ(c.GetPosition(), (CTimePos{0, 99000}));
    c.SetPosition(0, 99000);
    EXPECT_EQ(c.Percent(), 100u);
    c.SetPosition(0, 100000);
    EXPECT_EQ(c.Percent(), 101u);

    // A range of no length must give 0 percent without dividing by its length.
    c.SetRange(7000, 7000);
    c.SetPosition(0, 500);
    EXPECT_EQ(c.Percent(), 0u);
}

// ---- 7.122 picture routines ------------------------------------------------------------------

TEST(PlaybackPictures, PositionsCaptionsAndRows) {
    const std::time_t begin = Local(2003, 4, 10, 14, 0, 0);
    // The rest below a second is dropped: 3661999 ms count as 3661 s.
    EXPECT_EQ(PositionToTime(begin, 1, 3661999), begin + 86400 + 3661);
    // The stamp holds the place within the hour. As the range begins on a full hour, 5 min 9.250 s
    // of position come back unchanged.
    const HourStamp s = PositionToHourStamp(begin, 0, 5 * 60000 + 9 * 1000 + 250);
    EXPECT_EQ(StampMinute(s), 5u);
    EXPECT_EQ(StampSecond(s), 9u);
    EXPECT_EQ(StampMillisecond(s), 250u);

    // Year, time of day and clock fields have two digits, but month and day have no leading zero,
    // as in 03/4/10.
    EXPECT_EQ(ChannelCaption(3, Local(2003, 4, 10, 14, 5, 9)), "[3] 03/4/10 14:05:09");
    EXPECT_EQ(ChannelCaption(12, Local(2010, 12, 1, 0, 0, 0)), "[12] 10/12/1 00:00:00");

    // Each 5-bit value is moved up by three bits: 31 becomes 0xF8, 3 becomes 0x18 and 1 becomes
    // 0x08. Blue is written first, so the second pixel, red 31, green 3, blue 1, reads 08 18 F8.
    const uint16_t px[2] = {0x7FFF, uint16_t(0x1F << 10 | 0x03 << 5 | 0x01)};
    uint8_t bgr[6];
    Rgb555ToBgr24(px, bgr, 2);
    EXPECT_EQ(std::vector<uint8_t>(bgr, bgr + 6), (std::vector<uint8_t>{0xF8, 0xF8, 0xF8, 0x08, 0x18, 0xF8}));

    // 640 x 240 doubled in place: every row twice, in order.
    std::vector<uint8_t> pic(640 * 480 * 2, 0);
    for (int r = 0; r < 240; ++r) std::fill_n(pic.begin() + r * 1280, 1280, uint8_t(r));
    // Source and target share the buffer. Working from the top would write row 0 over row 1 before
    // row 1 was read, and the check below would find it.
    DoubleLines(pic.data(), 16);
    for (int r = 0; r < 480; ++r) ASSERT_EQ(pic[size_t(r) * 1280 + 7], uint8_t(r / 2)) << r;
}

// ---- 7.137 ------------------------------------------------------------------------------------

class WavePlayerTest : public ProgramFolderTest {
protected:
    std::string wave(const std::string& name, size_t samples) {
        platform::WaveFormat f;
        f.channels = 1;
        f.sampleRate = 8000;
        f.bitsPerSample = 16;
        // Two bytes per sample, and 8000 samples make a second: 16000 samples last 2000 ms and 800
        // last 100 ms.
        std::vector<uint8_t> pcm(samples * 2, 0x11);
        const auto image = platform::makeWave(f, pcm.data(), pcm.size());
        const fs::path p = dir_ / name;
        writeFile(p, std::string(image.begin(), image.end()));
        return p.string();
    }
};

TEST_F(WavePlayerTest, AliasesCommandsAndResults) {
    // The counter is shared by all players in the process, so it is set here to make the aliases
    // predictable whatever ran before.
    CMciWavePlayer::ResetAliasCounterForTesting(998);
    {
        CMciWavePlayer a, b;
        EXPECT_EQ(a.Alias(), "Alias_999");
        EXPECT_EQ(b.Alias(), "Alias_1");  // the 1000th wraps to 1
    }
    CMciWavePlayer::ResetAliasCounterForTesting(6);
    CMciWavePlayer p;
    EXPECT_EQ(p.Alias(), "Alias_7");
    EXPECT_EQ(p.SendCommand("status length", 0, nullptr), uint32_t(CMciWavePlayer::kNotOpen));
    // Stopping or closing a player that was never opened does nothing and counts as success,
    // unlike a command sent to it.
    EXPECT_EQ(p.Stop(), 0);
    EXPECT_EQ(p.Close(), 0);
    EXPECT_EQ(p.Open(""), CMciWavePlayer::kNoFileName);

    const std::string two = wave("two.wav", 16000), one = wave("one.wav", 8000);
    ASSERT_EQ(p.Open(two), 0);
    EXPECT_EQ(p.LengthMs(), 2000u);
    // Asking for the length sends a command, and Text keeps the last one sent.
    EXPECT_EQ(p.Text(), "status Alias_7 length");
    // The second Open reports success without loading anything, so the name and the length of 2000
    // ms are checked to see which file is held.
    EXPECT_EQ(p.Open(one), 0);  // already open: the first file stays
    EXPECT_EQ(p.FileName(), two);
    EXPECT_EQ(p.LengthMs(), 2000u);
    EXPECT_EQ(MciOpenDevices(), 1u);
    // A second player may not take the same alias.
    CMciWavePlayer q;
    EXPECT_EQ(q.Open(one, "Alias_7"), CMciWavePlayer::kOpenRefused);
    EXPECT_EQ(q.LastError(), kMciAliasInUse);
    EXPECT_EQ(q.Text(), MciErrorText(kMciAliasInUse));
    EXPECT_EQ(p.Close(), 0);
    EXPECT_EQ(p.Text(), "close Alias_7");
    EXPECT_FALSE(p.Opened());
    // The refused player holds no device, so closing the first one brings the shared count to 0.
    EXPECT_EQ(MciOpenDevices(), 0u);
}

TEST_F(WavePlayerTest, FilesThatAreNotSoundAreRefused) {
    // A proper header without samples. It can be opened, but there is no length to read, hence a
    // code of its own; the device must be released again all the same.
    const std::string empty = wave("empty.wav", 0);
    writeFile(dir_ / "text.wav", "this is not a sound file at all, not even close");
    writeFile(dir_ / "zero.wav", "");
    struct Case {
        std::string path;
        int want;
    } cases[] = {{empty, CMciWavePlayer::kLengthUnreadable},
                 {(dir_ / "text.wav").string(), CMciWavePlayer::kOpenRefused},
                 {(dir_ / "zero.wav").string(), CMciWavePlayer::kOpenRefused},
                 {(dir_ / "missing.wav").string(), CMciWavePlayer::kOpenRefused}};
    for (const Case& c : cases) {
        CMciWavePlayer p;
        EXPECT_EQ(p.Open(c.path), c.want) << c.path;
        EXPECT_FALSE(p.Opened()) << c.path;
    }
    EXPECT_EQ(MciOpenDevices(), 0u);
    // Commands the interpreter does not know, or malformed ones.
    char buf[8];
    EXPECT_EQ(MciSendString("play Alias_1", buf, sizeof buf), kMciUnknownCommand);
    EXPECT_EQ(MciSendString("open nofile alias", nullptr, 0), kMciBadParameter);
    // Well formed, but no device has that alias, which is told apart from an unknown command and
    // from a bad parameter.
    EXPECT_EQ(MciSendString("status Nobody length", buf, sizeof buf), kMciNoDevice);
}

TEST_F(WavePlayerTest, CommandsCutAtEveryPlaceAreRefused) {
    const std::string file = wave("cut.wav", 800);
    // The order matters: the whole open command leaves Cut open for the cuts of the next three,
    // and the whole close ends it.
    const std::string commands[] = {"open \"" + file + "\" alias Cut", "set Cut time format milliseconds",
                                    "status Cut length", "stop Cut", "close Cut"};
    for (const std::string& full : commands) {
        // (An open cut inside its alias is a good open of a shorter alias.)
        const size_t end = full[0] == 'o' ? full.size() - 3 : full.size();
        for (size_t n = 0; n < end; ++n) {
            char buf[4] = {'x', 'x', 'x', 'x'};
            const std::string cut = full.substr(0, n);
            EXPECT_NE(MciSendString(cut, buf, sizeof buf), 0u) << "'" << cut << "'";
            // A cut command must also change nothing: no device appears while open is being cut,
            // and the one device survives each cut of the others, close included.
            EXPECT_EQ(MciOpenDevices(), full[0] != 'o' ? 1u : 0u) << "'" << cut << "'";
        }
        char buf[8] = {};
        EXPECT_EQ(MciSendString(full, buf, sizeof buf), 0u) << full;
        if (full.rfind("status", 0) == 0) {
            // 800 samples at 8000 a second. The text needs four bytes with its end mark, so a
            // buffer of three is refused.
            EXPECT_STREQ(buf, "100");
            char small[3] = {};
            EXPECT_EQ(MciSendString(full, small, sizeof small), kMciBufferTooSmall);  // "100" and its NUL
        }
    }
    EXPECT_EQ(MciOpenDevices(), 0u);
}

// ---- 7.130 ------------------------------------------------------------------------------------

struct Host : ICatalogHost {
    std::time_t begin = 0, end = 0;
    // 0 looks in the recordings of the save paths, 1 in the download folder.
    int source = 0;
    std::string user = "ann";
    std::time_t RangeBegin() const override { return begin; }
    std::time_t RangeEnd() const override { return end; }
    int Source() const override { return source; }
    bool IsDateInRange(int y, int m, int d) const override {
        // Turns a time into a number such as 20030410, so days compare as plain integers. The time
        // of day drops out: a range that starts at 14:00 still takes in that whole day.
        auto key = [](std::time_t t) {
            std::tm tm{};
            localtime_r(&t, &tm);
            return (tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
        };
        const int k = y * 10000 + m * 100 + d;
        return k >= key(begin) && k <= key(end);
    }
    // Touching ends count as overlap. A file whose end lies before its begin never overlaps, which
    // is how the 18:00 file written at 17:00 drops out of the scan below.
    bool OverlapsRange(std::time_t b, std::time_t e) const override { return b <= e && begin <= e && end >= b; }
    std::string UserName() const override { return user; }
};

class CatalogTest : public ProgramFolderTest {
protected:
    void SetUp() override {
        ProgramFolderTest::SetUp();
        // Save paths of an earlier case would otherwise be searched too.
        platform::Registry::instance().deleteKey(ClientKeyPath(""));
    }
    std::string savePath(int n, const std::string& name) {
        const fs::path p = dir_ / name;
        fs::create_directories(p);
        WriteRegistryString("Recycle", ("SavePath" + std::to_string(n)).c_str(), p.string());
        // Returned with a slash at the end, so cases can append folders and compare the
        // catalogue's paths as text.
        return p.string() + "/";
    }
    // An unreadable recording (not a recording file): keeps the name time.
    void file(const std::string& folder, const std::string& name, std::time_t written, const std::string& bytes = "x") {
        fs::create_directories(folder);
        writeFile(fs::path(folder) / name, bytes);
        // Set after the write, as the write changes it. The wanted time is expressed as a distance
        // from now, because the file clock need not share its epoch with time_t.
        fs::last_write_time(fs::path(folder) / name,
                            fs::file_time_type::clock::now() +
                                std::chrono::seconds(written - platform::clock().nowTimeT()));
    }
};

TEST_F(CatalogTest, SearchPathsFromSavePathsProgramFolderOrDownloads) {
    // Numbers 1 and 2 are left unset: a hole in the numbering must not end the search.
    const std::string a = savePath(0, "a"), b = savePath(3, "b");
    savePath(4, "a");  // listed twice
    savePath(5, "c");  // holds no folder of the user's camera
    fs::create_directories(a + "USER/ann/Camera3");
    fs::create_directories(b + "user/ann/Camera3");  // another letter case on disk
    fs::create_directories(dir_ / "USER/ann/Camera3");
    fs::create_directories(dir_ / "USER/ann/Audio");
    Host h;
    CRecordingCatalog c;
    // The first number is the channel, and the second is 1 for a camera and 0 for sound.
    c.Init(3, 1, &h);
    // Save paths come first in the order of their numbers and the program folder last. The
    // repeated path is listed once, and the one without a camera folder not at all.
    ASSERT_EQ(c.BuildSearchPaths(), 3);
    EXPECT_EQ(c.SearchPaths()[0], a + "USER/ann/Camera3/");
    // The path is returned in the spelling found on disk, since opening it on a file system that
    // tells case apart needs exactly that.
    EXPECT_EQ(c.SearchPaths()[1], b + "user/ann/Camera3/");
    EXPECT_EQ(c.SearchPaths()[2], (dir_ / "USER/ann/Camera3/").string());

    CRecordingCatalog audio;
    audio.Init(0, 0, &h);
    ASSERT_EQ(audio.BuildSearchPaths(), 1);
    EXPECT_EQ(audio.SearchPaths()[0], (dir_ / "USER/ann/Audio/").string());

    // A user name that would leave the folder finds nothing.
    h.user = "../ann";
    // The same object is used again, so the three paths found before must be gone from the list.
    EXPECT_EQ(c.BuildSearchPaths(), 0);
    EXPECT_EQ(c.Scan(), kPlayNoRecording);

    // Downloads: only the download folder, even with save paths.
    h.user = "ann";
    h.source = 1;
    WriteRegistryDword("Recycle", "SavePathNum", 1);
    WriteRegistryDword("Recycle", "CurrentSaveNum", 0);
    const std::string user = GetCurrentSavePath();
    ASSERT_FALSE(user.empty());
    fs::create_directories(user + "QmrTmp/Camera3");
    // All three camera folders from before still exist, so a single result shows that the save
    // paths were passed over.
    ASSERT_EQ(c.BuildSearchPaths(), 1);
    EXPECT_EQ(c.SearchPaths()[0], user + "QmrTmp/Camera3/");
    ASSERT_EQ(audio.BuildSearchPaths(), 0);  // the audio channel looks in Camera0
}

TEST_F(CatalogTest, ScanSortsNamesKeepsEmptyFilesAndReadsDayFolders) {
    const std::string a = savePath(0, "a");
    const std::string cam = a + "USER/ann/Camera2/";
    Host h;
    h.begin = Local(2003, 4, 10, 0);
    // The range ends with the last second of 11 April, which keeps the folder of the 12th out by
    // its date alone.
    h.end = Local(2003, 4, 11, 23, 59, 59);
    // Made in reverse order; the list still comes out by time.
    file(cam + "20030411/", "2003041109_02.qmr", Local(2003, 4, 11, 9, 59));
    file(cam + "20030410/", "2003041015_02.qmr", Local(2003, 4, 10, 15, 59));
    file(cam + "20030410/", "2003041008_02.qmr", Local(2003, 4, 10, 8, 59));
    file(cam + "19030410/", "2003041012_02.qmr", Local(2003, 4, 10, 12, 59));  // century not read
    file(cam + "20030410/", "2003041013_02.qmr", Local(2003, 4, 10, 13, 59), "");  // just made, empty
    file(cam + "2003041/", "2003041014_02.qmr", Local(2003, 4, 10, 14, 59));      // too short: skipped
    file(cam + "2003x410/", "2003041016_02.qmr", Local(2003, 4, 10, 16, 59));      // not digits: skipped
    file(cam + "20030412/", "2003041210_02.qmr", Local(2003, 4, 12, 10, 59));      // day out of range
    file(cam + "20030410/", "2003041017_02.wav", Local(2003, 4, 10, 17, 59));      // wrong kind
    file(cam + "20030410/", "2003041018_02.qmr", Local(2003, 4, 10, 17, 0));       // ends before it begins
    CRecordingCatalog c;
    c.Init(2, 1, &h);
    // A scan that skips files still succeeds as long as something is left to play.
    ASSERT_EQ(c.Scan(), 0);
    std::vector<std::string> names;
    for (const CatalogEntry& e : c.Entries()) names.push_back(e.fileName);
    // 19030410 is scanned first (name order) and its 12:00 file kept; the
    // 08:00 file of 20030410 begins earlier than it and is dropped.
    EXPECT_EQ(names, (std::vector<std::string>{"2003041012_02.qmr", "2003041015_02.qmr", "2003041109_02.qmr"}));
    EXPECT_TRUE(fs::exists(cam + "20030410/2003041013_02.qmr"));  // never deleted
    // The single byte written into the file tells nothing about its contents, so the begin comes
    // from the hour in the name and the end from the file's time.
    EXPECT_EQ(c.Entries()[0].span.GetBegin(), Local(2003, 4, 10, 12));
    EXPECT_EQ(c.Entries()[0].span.GetEnd(), Local(2003, 4, 10, 12, 59));

    // A dropped file is not an error: the call returns 0, and only the count shows that nothing
    // was added.
    EXPECT_EQ(c.AddFile(cam, "2003041020_02.qmr", Local(2003, 4, 10, 20, 59), 0), 0);
    EXPECT_EQ(c.Count(), 3);  // begins before the newest: dropped
    EXPECT_EQ(c.AddFile(cam, "2003041120_02.QMR", Local(2003, 4, 11, 20, 59), 0), 0);
    EXPECT_EQ(c.Entries().back().fileName, "2003041120_02.QMR");  // extension in any case
    EXPECT_EQ(c.AddFile(cam, "2003041120_02.qmr", Local(2003, 4, 11, 21, 0), 0), 0);
    EXPECT_EQ(c.Count(), 4);  // same begin as the newest: dropped
    EXPECT_EQ(c.AddFile(cam, "2003041321_02.qmr", Local(2003, 4, 13, 21, 30), 0), kPlayBadRange);  // outside
    // This date is out of range as well, so the code shows that the extension is checked before
    // the time.
    EXPECT_EQ(c.AddFile(cam, "2003041321_02.txt", Local(2003, 4, 13, 21, 30), 0), CRecordingCatalog::kWrongExtension);
}

TEST(CatalogNames, RecordingRoots) {
    // The day and camera folders are cut off, with or without a slash at the end, and the slash
    // after the user's folder stays.
    EXPECT_EQ(GetRecordingRoot("/rec/USER/ann/Camera3/20030410/"), "/rec/USER/ann/");
    EXPECT_EQ(GetRecordingRoot("/rec/USER/ann/Camera3/20030410"), "/rec/USER/ann/");
    // With nothing in front of the camera folder there is no root, and the result is empty.
    EXPECT_EQ(GetRecordingRoot("Camera3/20030410/"), "");
    EXPECT_EQ(GetRecordingRoot("no separators"), "");
}

}  // namespace
}  // namespace fl
