// The remote download against a recorder's two ends written from the
// protocol's layouts: the control connection (requests 3 and 56) and the
// playback connection on port + 1 that streams units.

#include "client/core/control_socket.h"
#include "client/core/client_history_log.h"
#include "client/core/remote_download.h"
#include "client/core/tests/net_test_support.h"
#include "client/core/video_datagram_socket.h"
#include "platform/bytes/fourcc.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

namespace fl {
namespace {

using namespace fltest;
namespace fs = std::filesystem;
using platform::le::get16;
using platform::le::get32;

// Test payload whose bytes count up from seed * 31 and wrap at 256: seed 1 gives 31, 32, 33 and so
// on. As 31 is odd, two different seeds never start on the same byte, so a payload read from the
// wrong unit or offset shows up in the comparison.
std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
    std::vector<uint8_t> p(n);
    for (size_t i = 0; i < n; ++i) p[i] = uint8_t(seed * 31 + i);
    return p;
}

// Varies only the minute and second, so the units of a test fall in one hour and the stamp to
// expect follows directly: T(2, 0) reads back as MakeHourStamp(2, 0, 0).
platform::SystemTime T(int minute, int second) {
    return {2024, 5, 1, 6, 9, uint16_t(minute), uint16_t(second), 0};
}

// One unit as it goes on the wire, header first and data straight after. The header's length is a
// u16, so data must stay within 65,535 bytes: 65,536 would be announced as 0 while its bytes still
// followed.
std::vector<uint8_t> FullUnit(uint16_t camera, platform::SystemTime t, std::vector<uint8_t> data,
                              uint32_t fourcc = platform::MakeFourCC("MP42")) {
    std::vector<uint8_t> d(rproto::kVideoHeaderBytes);
    rproto::EncodeVideoHeader(d.data(), {camera, 352, 240, uint16_t(data.size()), fourcc, 1, t});
    d.insert(d.end(), data.begin(), data.end());
    return d;
}
// The unit that ends a stream: camera 0 with no data.
std::vector<uint8_t> FullEnd() { return FullUnit(0, T(0, 0), {}); }

// The short header has no FourCC field, so frames sent this way read back with kShortFormFourCC.
std::vector<uint8_t> ShortUnit(uint16_t camera, platform::SystemTime t, std::vector<uint8_t> data) {
    std::vector<uint8_t> d(rproto::kShortVideoHeaderBytes);
    rproto::EncodeShortVideoHeader(d.data(), {camera, 320, 240, t, uint16_t(data.size())});
    d.insert(d.end(), data.begin(), data.end());
    return d;
}

// Holds what CRemoteDownload works on. user.recorders, controls, fakes and plays are parallel: one
// index means the same recorder in all four. Slots count from 0 and their folders from 1, so slot
// 0 is stored in Camera1.
class DownloadTest : public NetTest {
protected:
    void SetUp() override {
        // The base set-up must run first: it deletes the client's settings key, and the save path
        // written next has to survive.
        NetTest::SetUp();
        userBase = UseSavePath(dir_);
        user.name = "alice";
        for (int i = 0; i < 16; ++i) recorders.push_back(std::make_unique<CStorage>());
        ASSERT_TRUE(InitChannelRecorders(recorders, user.name));
        progress.saving = &saving;
    }
    // A recorder of the user with its control connection to a fresh fake,
    // whose port + 1 is free for the playback end.
    FakeRecorder& AddRecorder() {
        // The control port is whatever the system hands out, so the port after it may be taken;
        // both ends are then dropped and a new pair is tried.
        for (;;) {
            auto rec = std::make_unique<FakeRecorder>();
            auto play = std::make_unique<FakePlayback>(uint16_t(rec->port() + 1));
            // For control port 65535 the sum wraps to 0, which asks for any free port instead of a
            // fixed one, hence the separate check.
            if (!play->ok() || rec->port() == 65535) continue;
            user.recorders.push_back(CServerManager());
            auto c = std::make_unique<CControlSocket>();
            EXPECT_EQ(c->Create(0), 0);
            EXPECT_TRUE(c->Connect("127.0.0.1", rec->port()));
            EXPECT_TRUE(rec->Accept());
            EXPECT_TRUE(PumpUntil([&] { return !c->IsConnecting(); }));
            // No login is exchanged here, so the masks are set by hand with all 16 camera bits on.
            c->cameraRights = c->offeredCameras = c->requestedCameraMask = 0xFFFF;
            controls.push_back(std::move(c));
            fakes.push_back(std::move(rec));
            plays.push_back(std::move(play));
            // The reference is to the object the unique_ptr owns, so it stays valid when a later
            // AddRecorder grows the vector.
            return *fakes.back();
        }
    }
    // A fresh start for the next case of a table: no recorders, no download.
    void Forget() {
        // Frames left in the temporary folder would be counted in the next case.
        fs::remove_all(fs::path(userBase) / "QmrTmp");
        controls.clear();
        plays.clear();
        fakes.clear();
        user.recorders.clear();
        progress = FakeProgress();
        // The fresh FakeProgress has a null pointer here and would report the save flag as false.
        progress.saving = &saving;
    }
    // Resizing to 16 keeps slots assigned earlier, so calls can follow each other in any order.
    void Assign(int slot, uint16_t recorder, uint16_t camera) {
        user.cameras.resize(16);
        user.cameras[size_t(slot)] = {"", recorder, camera, 1, 0, 0, 0, {}};
    }
    // No waits, since the tables below run a whole download per case.
    CRemoteDownload::Timing Fast() {
        CRemoteDownload::Timing t;
        t.settle = std::chrono::milliseconds(0);
        t.unitPause = std::chrono::milliseconds(0);
        return t;
    }
    // Downloads the hour from 9:00. The mask's bits are client slots, not recorder cameras: camera
    // 1 in slot 4 is asked for with 1 << 4.
    bool Fetch(uint32_t mask) {
        CRemoteDownload d({&user, &controls, &recorders, &saving, &progress}, Fast());
        const std::time_t begin = platform::Clock::fromLocal(2024, 5, 1, 9);
        const bool ok = d.FetchRemoteRecording(begin, begin + 3600, mask);
        slotList = d.DownloadSlots();
        return ok;
    }
    std::vector<StoredFrame> Downloaded(int camera) {
        return ReadFrames(fs::path(userBase) / "QmrTmp" / ("Camera" + std::to_string(camera)));
    }
    // Commands the control end received, in order.
    std::vector<std::vector<uint8_t>> Received(FakeRecorder& rec, size_t n) {
        // Each packet is waited for up to 5 s; one that doesn't come leaves an empty entry, so the
        // result has n entries either way.
        std::vector<std::vector<uint8_t>> out;
        for (size_t i = 0; i < n; ++i) out.push_back(rec.Next(5000));
        return out;
    }

    std::string userBase;
    CUser user;
    std::vector<std::unique_ptr<CControlSocket>> controls;
    std::vector<std::unique_ptr<FakeRecorder>> fakes;
    std::vector<std::unique_ptr<FakePlayback>> plays;
    std::vector<std::unique_ptr<CStorage>> recorders;
    std::atomic<bool> saving{false};
    FakeProgress progress;
    std::vector<uint16_t> slotList;
};

TEST_F(DownloadTest, SlotsMasksFoldersAndEveryUnitReadBack) {
    FakeRecorder& rec = AddRecorder();
    FakeRecorder& idle = AddRecorder();  // a recorder without requested cameras
    Assign(0, 0, 2);
    Assign(1, 0, 5);
    Assign(2, 0, 2);  // the same camera in a second slot
    Assign(3, kNoIndex, kNoIndex);
    const auto xvid = platform::MakeFourCC("XVID");
    std::vector<uint8_t> script;
    // Camera 7 belongs to no slot, so its unit must leave neither a frame nor a progress step.
    const std::vector<std::vector<uint8_t>> units = {
        FullUnit(2, T(1, 0), Bytes(3000, 1)), FullUnit(5, T(1, 1), Bytes(20, 2)),
        FullUnit(2, T(2, 0), Bytes(59996, 3), xvid), FullUnit(7, T(2, 1), Bytes(10, 4)), FullEnd()};
    for (const auto& u : units) script.insert(script.end(), u.begin(), u.end());
    plays[0]->Serve(script, true);

    ASSERT_TRUE(Fetch(0x000F));
    EXPECT_EQ(slotList, (std::vector<uint16_t>{0, 1, 2, 3}));
    // Bits 2 and 5, 0x04 + 0x20: camera 2 is asked for once although two slots want it, and its
    // units are written to both.
    EXPECT_EQ(controls[0]->playbackCameraMask, 0x24u);
    EXPECT_EQ(controls[1]->playbackCameraMask, 0u);
    EXPECT_TRUE(progress.saveFlagDuringRun);
    EXPECT_FALSE(saving.load());
    EXPECT_EQ(progress.resets, 1);
    // Only recorder 0 has requested cameras, so the idle one is not reported as done.
    EXPECT_EQ(progress.done, (std::vector<int>{0}));
    // The probe timer stops and starts once for the whole download, not once per recorder.
    EXPECT_EQ(panel.probeStops, 1);
    EXPECT_EQ(panel.probeStarts, 1);

    const auto cam1 = Downloaded(1), cam2 = Downloaded(2), cam3 = Downloaded(3);
    ASSERT_EQ(cam1.size(), 2u);
    EXPECT_EQ(cam1[0].bytes, Bytes(3000, 1));
    EXPECT_EQ(cam1[0].bpp, 16);
    EXPECT_EQ(cam1[1].bytes, Bytes(59996, 3));
    EXPECT_EQ(cam1[1].bpp, 24);  // a FourCC other than MP42, MJPG
    EXPECT_EQ(cam1[1].fourcc, xvid);
    EXPECT_EQ(cam1[1].stamp, MakeHourStamp(2, 0, 0));
    ASSERT_EQ(cam2.size(), 1u);
    EXPECT_EQ(cam2[0].bytes, Bytes(20, 2));
    EXPECT_EQ(cam3, cam1);
    EXPECT_TRUE(Downloaded(4).empty());
    // Progress: every slot that received units was told, the last time it
    // was told is its last unit's (steps are coalesced, never lost).
    std::map<int, std::time_t> last;
    for (const auto& [slot, t] : progress.steps) last[slot] = t;
    EXPECT_EQ(last.size(), 3u);
    EXPECT_EQ(last[0], platform::Clock::fromLocal(T(2, 0)));
    EXPECT_EQ(last[1], platform::Clock::fromLocal(T(1, 1)));
    EXPECT_EQ(last[2], platform::Clock::fromLocal(T(2, 0)));

    // On the wire: stop, 56 with the mask and the range, live video again;
    // the idle recorder: stop and live video, no 56 and no connection.
    const auto wire = Received(rec, 3);
    EXPECT_EQ(wire[0].size(), 12u);
    // 8 bytes of header, 4 of mask and two times of 16 bytes each make 44; the range's begin is at
    // offset 12.
    ASSERT_EQ(wire[1].size(), 44u);
    EXPECT_EQ(get16(wire[1].data() + 6), rproto::CMD_PLAYBACK_REQUEST);
    EXPECT_EQ(get32(wire[1].data() + 8), 0x24u);
    EXPECT_EQ(rproto::DecodeSystemTime(wire[1].data() + 12).hour, 9);
    EXPECT_EQ(get16(wire[2].data() + 6), rproto::CMD_TRANSFER_VIDEO);
    EXPECT_GT(get16(wire[2].data() + 8), 0);
    const auto quiet = Received(idle, 2);
    EXPECT_EQ(get16(quiet[0].data() + 8), 0);  // stop: no camera
    EXPECT_EQ(get16(quiet[1].data() + 6), rproto::CMD_TRANSFER_VIDEO);
    EXPECT_GT(get16(quiet[1].data() + 8), 0);
    EXPECT_TRUE(idle.Next(200).empty());
    // Nothing serves this end, so a connection made to it would still be waiting in the listen
    // queue.
    EXPECT_FALSE(plays[1]->Pending());

    // The channel recorders are back in the user's folders.
    EXPECT_EQ(recorders[0]->ChannelFolder(), userBase + "alice/Camera1/");
}

TEST_F(DownloadTest, StreamEdges) {
    struct Case {
        const char* what;
        std::vector<std::vector<uint8_t>> units;
        bool closeAfter;
        // Polled by FakeProgress::RunModal; 0 goes on. When empty, the dialog closes once the
        // recorder is marked done.
        std::function<int()> decide;  // the dialog's answer
        size_t written;
    };
    // The table is built before any recorder exists. Its lambdas look up plays[0] and progress
    // only when polled, so they see those of the running case.
    const std::vector<Case> cases = {
        {"end unit first", {FullEnd()}, true, {}, 0},
        {"abort while silent", {}, false, [&] { return plays[0]->Accepted() ? IDCANCEL : 0; }, 0},
        {"complete early",
         {FullUnit(2, T(1, 0), Bytes(100, 1)), FullUnit(2, T(1, 1), Bytes(100, 2))},
         false,
         [&] {
             // Answers only after the second unit's step, so both units have arrived when the
             // dialog is closed.
             const bool both = !progress.steps.empty() &&
                               progress.steps.back().second == platform::Clock::fromLocal(T(1, 1));
             return both ? IDOK : 0;
         },
         2},
        {"the largest unit a u16 length says is read whole, the stream in step",
         {FullUnit(2, T(1, 0), Bytes(100, 1)), FullUnit(2, T(1, 1), Bytes(0xFFFF, 2)),
          FullUnit(2, T(1, 2), Bytes(100, 3)), FullEnd()},
         true,
         {},
         3},
        {"cut inside a unit",
         {FullUnit(2, T(1, 0), Bytes(100, 1)),
          [] {
              auto u = FullUnit(2, T(1, 1), Bytes(100, 2));
              // 80 bytes are fewer than the unit's 100 data bytes alone, so it cannot be whole and
              // only the first unit counts.
              u.resize(80);
              return u;
          }()},
         true,
         {},
         1},
        {"impossible time skipped, stream in step",
         {FullUnit(2, platform::SystemTime{2024, 13, 1, 1, 9, 1, 0, 0}, Bytes(100, 1)),
          FullUnit(2, T(1, 1), Bytes(100, 2)), FullEnd()},
         true,
         {},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AddRecorder();
        Assign(0, 0, 2);
        std::vector<uint8_t> script;
        for (const auto& u : c.units) script.insert(script.end(), u.begin(), u.end());
        // Without closeAfter the playback end stays silent after the script, so only the dialog's
        // answer ends those cases.
        plays[0]->Serve(script, c.closeAfter);
        progress.decide = c.decide;
        // An aborted or cut stream still returns true; what differs is the number of frames
        // written.
        ASSERT_TRUE(Fetch(0x1));
        EXPECT_EQ(Downloaded(1).size(), c.written);
        if (c.what == std::string("abort while silent")) {
            EXPECT_EQ(controls[0]->downloadAbort.load(), 1u);
        }
        Forget();
    }
}

TEST_F(DownloadTest, ShortFormStreamOfTenByteUnitsStaysInStep) {
    AddRecorder();
    Assign(4, 0, 1);
    std::vector<uint8_t> script;
    std::vector<std::vector<uint8_t>> sent;
    for (int i = 0; i < 6; ++i) {
        sent.push_back(Bytes(10, uint8_t(i)));
        const auto u = ShortUnit(1, T(3, i), sent.back());
        script.insert(script.end(), u.begin(), u.end());
    }
    const auto end = ShortUnit(0, T(0, 0), {});
    script.insert(script.end(), end.begin(), end.end());
    plays[0]->Serve(script, true);
    // Slot 4 is bit 4 of the mask and folder Camera5.
    ASSERT_TRUE(Fetch(1u << 4));
    const auto got = Downloaded(5);
    ASSERT_EQ(got.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(got[i].bytes, sent[i]);
        EXPECT_EQ(got[i].fourcc, kShortFormFourCC);
        EXPECT_EQ(got[i].bpp, 24);
        EXPECT_TRUE(got[i].key);
        EXPECT_EQ(got[i].stamp, MakeHourStamp(3, unsigned(i), 0));
    }
}

TEST_F(DownloadTest, EveryCutOfAShortStreamKeepsTheUnitsBefore) {
    // Two 10-byte short units: a stream cut anywhere writes the units that
    // arrived whole and ends; nothing is read past the cut.
    const auto first = ShortUnit(1, T(3, 0), Bytes(10, 1));
    const auto second = ShortUnit(1, T(3, 1), Bytes(10, 2));
    std::vector<uint8_t> stream = first;
    stream.insert(stream.end(), second.begin(), second.end());
    // Runs from 0, a connection closed without a byte, to the full length, where both units arrive
    // but no end unit follows.
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        AddRecorder();
        Assign(0, 0, 1);
        plays[0]->Serve(std::vector<uint8_t>(stream.begin(), stream.begin() + std::ptrdiff_t(cut)), true);
        ASSERT_TRUE(Fetch(0x1));
        // With a header of h bytes a unit takes h + 10: a cut at h + 9 leaves none whole, h + 10
        // to 2h + 19 leaves one, and 2h + 20 both.
        const size_t whole = cut >= stream.size() ? 2 : (cut >= first.size() ? 1 : 0);
        EXPECT_EQ(Downloaded(1).size(), whole);
        EXPECT_EQ(progress.done, (std::vector<int>{0}));
        Forget();
    }
}

TEST_F(DownloadTest, PortAboveTheRangeAndNoSavePath) {
    AddRecorder();
    Assign(0, 0, 2);
    // Changed after connecting, so the control connection still works, but port + 1 no longer fits
    // a u16. The recorder must still be marked done, or the dialog would wait out its time limit.
    controls[0]->port = 65535;
    ASSERT_TRUE(Fetch(0x1));
    EXPECT_EQ(progress.done, (std::vector<int>{0}));
    EXPECT_TRUE(Downloaded(1).empty());

    WriteRegistryString("Recycle", "SavePath0", "");
    progress = FakeProgress();
    EXPECT_FALSE(Fetch(0x1));
    // The refusal comes before the progress dialog is touched; the new FakeProgress above makes
    // the count start at 0.
    EXPECT_EQ(progress.resets, 0);
    EXPECT_NE(readFile(HistoryLogPath()).find("Remote download: no save path, nothing downloaded"),
              std::string::npos);
}

}  // namespace
}  // namespace fl
