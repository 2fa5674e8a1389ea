/*
 * Checks CWavePlayer against WAVE images built in memory and saved to a temporary directory. Riff
 * and Fmt produce the bytes, File stores them and LoadFile reads them. Play then uses the output
 * registered under a device id, where the tests put null outputs that either finish by themselves
 * or keep playing until stopped. Owner collects the player's notices so that their order can be
 * compared.
 */
#include "recorder/alarms/wave_player.h"
#include "alarm_test_env.h"

#include "platform/bytes/little_endian.h"
#include "platform/messages/message_target.h"

#include <QElapsedTimer>

namespace {

// Notices the owner gets, in order.
class Owner : public platform::MessageTarget {
public:
    std::vector<uint32_t> got;

protected:
    long onMessage(uint32_t msg, uintptr_t, intptr_t) override {
        got.push_back(msg);
        return 0;
    }
};

template <class F>
bool PumpUntil(F f) {
    QElapsedTimer t;
    t.start();
    while (!f()) {
        // Gives up after 60 seconds, with a last look at the condition so that a result from the
        // final round counts.
        if (t.elapsed() > 60000) return f();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

std::vector<uint8_t> Le32(uint32_t v) {
    std::vector<uint8_t> b(4);
    platform::le::put32(b.data(), v);
    return b;
}

// A RIFF image from chunks; each chunk's stated size may lie.
std::string Riff(const std::vector<std::tuple<std::string, uint32_t, std::string>>& chunks,
                 std::string form = "WAVE") {
    // The form type counts towards the RIFF size: a 16-byte fmt chunk and 800 bytes of data give 4
    // + 24 + 808 = 836.
    std::string body = form;
    for (const auto& [id, size, data] : chunks) {
        body += id;
        const auto s = Le32(size);
        body.append(s.begin(), s.end());
        // No pad byte follows, so data should have an even length, as the RIFF format aligns
        // chunks to two bytes.
        body += data;
    }
    std::string out = "RIFF";
    const auto s = Le32(uint32_t(body.size()));
    out.append(s.begin(), s.end());
    return out + body;
}

std::string Fmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
    std::string f(16, '\0');
    auto* p = reinterpret_cast<uint8_t*>(f.data());
    platform::le::put16(p, tag);
    platform::le::put16(p + 2, channels);
    platform::le::put32(p + 4, rate);
    // Bytes per second: 8000 Hz, one channel and 16 bits give 16000, with 2 bytes per frame at
    // offset 12.
    platform::le::put32(p + 8, rate * channels * bits / 8);
    platform::le::put16(p + 12, uint16_t(channels * bits / 8));
    platform::le::put16(p + 14, bits);
    return f;
}

class WavePlayer : public ::testing::Test {
protected:
    void SetUp() override {
        TestApp();
        RegisterWaveDevice(-1, {&instant, {}});
    }
    // The registration was given the address of a fixture member, so the entry is cleared before
    // that member goes.
    void TearDown() override { RegisterWaveDevice(-1, {}); }
    std::string File(const std::string& name, const std::string& bytes) {
        const auto p = dir.path() / name;
        WriteText(p, bytes);
        return p.string();
    }
    platform::test::TempDir dir{"kx-wave"};
    platform::NullAudioOutput instant{true};
};

TEST_F(WavePlayer, DamagedFilesDoNotLoad) {
    const std::string fmt = Fmt(1, 1, 8000, 16);
    const std::string pcm(800, '\x10');
    struct Case {
        const char* what;
        std::string bytes;
        bool loads;
    };
    const Case cases[] = {
        {"good", Riff({{"fmt ", 16, fmt}, {"data", 800, pcm}}), true},
        {"no fmt", Riff({{"data", 800, pcm}}), false},
        {"no data", Riff({{"fmt ", 16, fmt}}), false},
        {"empty data", Riff({{"fmt ", 16, fmt}, {"data", 0, ""}}), false},
        {"fmt larger than the file", Riff({{"fmt ", 0x7FFFFFF0, fmt}}), false},
        {"short fmt", Riff({{"fmt ", 8, fmt.substr(0, 8)}, {"data", 800, pcm}}), false},
        {"not WAVE", Riff({{"fmt ", 16, fmt}, {"data", 800, pcm}}, "AVI "), false},
        {"compressed", Riff({{"fmt ", 16, Fmt(2, 1, 8000, 4)}, {"data", 800, pcm}}), false},
        {"nothing", "", false},
        {"header only", "RIFF", false},
    };
    for (const auto& c : cases) {
        CWavePlayer player;
        EXPECT_EQ(player.LoadFile(File("x.wav", c.bytes)), c.loads) << c.what;
        EXPECT_EQ(player.Loaded(), c.loads) << c.what;
    }
    CWavePlayer player;
    EXPECT_FALSE(player.LoadFile((dir.path() / "missing.wav").string()));
    EXPECT_FALSE(player.Play(-1, false));  // nothing loaded
}

TEST_F(WavePlayer, PlaybackThatEndsClosesTheDeviceAndTellsTheOwner) {
    Owner owner;
    CWavePlayer player(&owner);
    ASSERT_TRUE(player.LoadFile(File("a.wav", Riff({{"fmt ", 16, Fmt(1, 1, 8000, 8)}, {"data", 400, std::string(400, 'x')}}))));
    ASSERT_TRUE(player.Play(-1, false));
    // Three notices are due, and Done is the last: an owner that hears it has already been told
    // that the device closed.
    ASSERT_TRUE(PumpUntil([&] { return owner.got.size() == 3; }));
    EXPECT_EQ(owner.got, (std::vector<uint32_t>{kWaveNoticeOpened, kWaveNoticeClosed, kWaveNoticeDone}));
    EXPECT_FALSE(player.Playing());
    EXPECT_TRUE(player.Loaded());
}

TEST_F(WavePlayer, AVoiceDeviceRefusesAFormatBeforeAnythingOpens) {
    platform::NullAudioOutput modem(false);
    // This check accepts 8000 Hz mono at 16 bits, so the 44100 Hz stereo file is turned away and
    // the owner hears nothing.
    RegisterWaveDevice(3, {&modem, [](const platform::WaveFormat& f) {
                               return f.sampleRate == 8000 && f.channels == 1 && f.bitsPerSample == 16;
                           }});
    Owner owner;
    CWavePlayer player(&owner);
    ASSERT_TRUE(player.LoadFile(File("b.wav", Riff({{"fmt ", 16, Fmt(1, 2, 44100, 16)}, {"data", 400, std::string(400, 'x')}}))));
    EXPECT_FALSE(player.Play(3, false));
    EXPECT_FALSE(player.Play(7, false));  // no such device
    EXPECT_TRUE(owner.got.empty());
    ASSERT_TRUE(player.LoadFile(File("c.wav", Riff({{"fmt ", 16, Fmt(1, 1, 8000, 16)}, {"data", 400, std::string(400, 'x')}}))));
    EXPECT_TRUE(player.Play(3, true));
    EXPECT_EQ(modem.clipsStarted(), 1u);
    EXPECT_TRUE(modem.isPlaying());
    // Clears the entry for the local modem while it plays; Free() must then stop the output
    // without looking it up again.
    RegisterWaveDevice(3, {});
    player.Free();
    EXPECT_FALSE(modem.isPlaying());
}

TEST_F(WavePlayer, DeletingAPlayingPlayerStopsThePlaybackFirst) {
    platform::NullAudioOutput slow(false);
    RegisterWaveDevice(-1, {&slow, {}});
    // Declared outside the block so that it outlives the player, whose destructor still sends
    // Closed.
    Owner owner;
    {
        CWavePlayer player(&owner);
        ASSERT_TRUE(player.LoadFile(File("d.wav", Riff({{"fmt ", 16, Fmt(1, 1, 8000, 8)}, {"data", 8000, std::string(8000, 'x')}}))));
        ASSERT_TRUE(player.Play(-1, true));
        EXPECT_TRUE(slow.isPlaying());
    }
    EXPECT_FALSE(slow.isPlaying());
    // No Done here: stopping early reports the close, but not a finished clip.
    EXPECT_EQ(owner.got, (std::vector<uint32_t>{kWaveNoticeOpened, kWaveNoticeClosed}));
    QCoreApplication::processEvents();
}

}  // namespace
