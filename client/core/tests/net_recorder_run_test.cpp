// The client's network side against the real recorder: the staged Kestra
// runs as its own process (simulated device, monitoring and recording on,
// remote view on 127.0.0.1 and free ports, its own settings and program
// folder), and this process logs in, receives live MP42 datagrams of two
// cameras, decodes them, records them, downloads the last 20 s of both and
// an hour holding frames around the largest unit size, and finds the
// recorder by discovery. Everything the recorder does happens in another
// process, so every check waits for what it needs with a generous bound.

#include "client/core/control_socket.h"
#include "client/core/discovery_socket.h"
#include "client/core/remote_download.h"
#include "client/core/tests/net_test_support.h"
#include "client/core/tests/recorder_process.h"
#include "client/core/video_datagram_socket.h"
#include "platform/bytes/fourcc.h"
#include "platform/vfw/compressor.h"

#include <gtest/gtest.h>



#include <fstream>
#include <map>

namespace fl {
namespace {

using namespace fltest;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kPatienceMs = kRecorderPatienceMs;

// The live view: every frame decoded through the installed compressors
// into a picture of the header's size.
class DecodingView : public ILiveFrameSink {
public:
    void ShowShortFrame(int slot, std::span<const uint8_t>) override { ++other[slot]; }
    void ShowFullFrame(int slot, std::span<const uint8_t> d, uint32_t length) override {
        using namespace platform::vfw;
        const uint16_t width = platform::le::get16(d.data() + 4), height = platform::le::get16(d.data() + 6);
        const uint32_t fourcc = platform::le::get32(d.data() + 16);
        const bool key = platform::le::get32(d.data() + 20) != 0;
        Decoder& dec = decoders[slot];
        if (!dec.keySeen && !key) return;
        dec.keySeen = true;
        BitmapHeader in{};
        in.size = 40;
        in.width = width;
        in.height = height;
        in.planes = 1;
        in.bitCount = 16;
        in.compression = fourcc;
        in.sizeImage = length;
        BitmapHeader out = in;
        out.compression = kFourccYUY2;
        out.sizeImage = uint32_t(width) * height * 2;
        if (!dec.c) {
            dec.c = Compressor::open(kTypeVideo, fourcc, Mode::Decompress);
            if (!dec.c || dec.c->decompressBegin(in, out) != kOk) {
                ++failures;
                dec.c.reset();
                return;
            }
        }
        std::vector<uint8_t> picture(out.sizeImage);
        if (dec.c->decompress(key ? 0 : kDecompressNotKeyFrame, in, d.data() + 52, out, picture.data()) != kOk) {
            ++failures;
            return;
        }
        ++decoded[slot];
        sizes[slot] = {width, height};
        fourccs[slot] = fourcc;
    }
    struct Decoder {
        std::unique_ptr<platform::vfw::Compressor> c;
        bool keySeen = false;
    };
    std::map<int, Decoder> decoders;
    std::map<int, int> decoded, other;
    std::map<int, std::pair<int, int>> sizes;
    std::map<int, uint32_t> fourccs;
    int failures = 0;
};

// The frames of one recorder camera's folders below its save path.
std::vector<StoredFrame> RecorderFrames(const fs::path& save, int channel) {
    std::vector<StoredFrame> all;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(save, ec))
        if (e.is_directory() && e.path().filename() == "Camera" + std::to_string(channel)) {
            auto f = ReadFrames(e.path());
            all.insert(all.end(), f.begin(), f.end());
        }
    return all;
}

// Frames as both ends keep them, but for the bits per pixel, which each
// side records by its own rule.
bool SameFrame(const StoredFrame& a, const StoredFrame& b) {
    return a.stamp == b.stamp && a.width == b.width && a.height == b.height && a.fourcc == b.fourcc &&
           a.key == b.key && a.bytes == b.bytes;
}

TEST_F(RecorderRun, LogInLiveVideoRecordingDownloadAndDiscovery) {
    const RunPorts ports;
    ASSERT_TRUE(ports.Ok());
    const uint16_t port = ports.control, discoveryPort = ports.discovery, recorderUdp = ports.recorderUdp;
    const uint16_t clientUdp = ports.clientUdp;

    // The recorder: cameras 0 and 1 recording, the remote view and
    // discovery started at start-up as the last run left them.
    const fs::path recorderSave = UseRecorderSave(dir_, ports, 0x3);

    // An hour of camera 3 recorded yesterday, with frames around the most
    // a unit's u16 data length can carry.
    std::time_t hour = platform::clock().nowTimeT() - 86400;
    hour -= hour % 3600;
    const std::vector<uint32_t> sizes = {3000, 0xFFFF, 0x10000, 200000, 4000};
    {
        CStorage s(4, hour, recorderSave.string(), true);
        for (size_t i = 0; i < sizes.size(); ++i) {
            const std::vector<uint8_t> frame(sizes[i], uint8_t(0x30 + i));
            const HourStamp st = MakeHourStamp(10, unsigned(i), 0);
            ASSERT_TRUE(s.AppendVideoFrame(frame.data(), 352, 240, 16, platform::MakeFourCC("MJPG"), sizes[i], i == 0,
                                           hour, &st, false));
        }
        s.Close();
    }
    StartRecorder(recorderUdp);

    // The client: slots 0 and 1 show and record cameras 0 and 1, slot 2
    // is camera 3 (download only).
    const std::string clientSave = UseSavePath(dir_);
    WriteRegistryDword("network", "UDP_Port", clientUdp);
    CUser user;
    user.name = "root";
    CServerManager r;
    r.name = "Kestra";
    r.address = "127.0.0.1";
    r.port = port;
    r.user = "admin";
    r.password = "remote-pw";
    r.cameraMask = 0x3;
    user.recorders.push_back(r);
    user.cameras.assign(16, CCameraSetup());
    auto setup = [](uint16_t camera, uint32_t on) {
        CCameraSetup c;
        c.recorderIndex = 0;
        c.camera = camera;
        c.display = c.record = on;
        return c;
    };
    for (uint16_t s = 0; s < 2; ++s) user.cameras[s] = setup(s, 1);
    user.cameras[2] = setup(3, 0);
    std::vector<DisplaySlot> displaySlots(16);
    for (uint16_t s = 0; s < 2; ++s) {
        displaySlots[s].camera = s;
        displaySlots[s].senderAddress = "127.0.0.1";
        displaySlots[s].user = user.name;
    }
    std::vector<std::unique_ptr<CStorage>> recorders;
    for (int i = 0; i < 16; ++i) recorders.push_back(std::make_unique<CStorage>());
    ASSERT_TRUE(InitChannelRecorders(recorders, user.name));
    std::atomic<bool> saving{false};
    DecodingView view;
    CVideoDatagramSocket live({&displaySlots, &user.cameras, &recorders, &saving, &view});
    ASSERT_TRUE(live.Create(clientUdp));

    ASSERT_TRUE(PumpUntil([&] { return Listening(port); }, kPatienceMs)) << History();
    std::vector<std::unique_ptr<CControlSocket>> controls;
    controls.push_back(std::make_unique<CControlSocket>());
    CControlSocket& control = *controls[0];
    control.requestedCameraMask = r.cameraMask;
    ASSERT_EQ(control.Create(0), 0);
    ASSERT_TRUE(control.Connect(r.address, r.port));
    control.SendLogin(r.user, r.password);

    // Logged in (the camera list follows, then the request for live video);
    // live video of both cameras, paced by the probes the panel's timer sends.
    ASSERT_TRUE(PumpUntil([&] { return control.GetCameraMask() != 0; }, kPatienceMs)) << History();
    EXPECT_TRUE(PumpUntil(
        [&] {
            control.SendProbe(0);
            Pump(20);
            return view.decoded[0] >= 5 && view.decoded[1] >= 5;
        },
        kPatienceMs));
    EXPECT_TRUE(boxes.empty()) << boxes.at(0);
    EXPECT_EQ(view.failures, 0);
    EXPECT_GE(control.cameraNames.size(), 2u);
    for (int s : {0, 1}) {
        EXPECT_EQ(view.fourccs[s], platform::MakeFourCC("MP42")) << s;
        EXPECT_GT(view.sizes[s].first, 0) << s;
        EXPECT_GT(view.sizes[s].second, 0) << s;
    }
    // Recorded locally as they came.
    for (int c : {1, 2}) {
        recorders[size_t(c - 1)]->Flush(true);
        EXPECT_GE(ReadFrames(fs::path(clientSave) / "root" / ("Camera" + std::to_string(c))).size(), 3u) << c;
    }

    // The last 20 s of both cameras (compared with the recorder's own files
    // once it has closed them, below).
    {
        WaitingProgress progress;
        CRemoteDownload download({&user, &controls, &recorders, &saving, &progress});
        const std::time_t now = platform::clock().nowTimeT();
        ASSERT_TRUE(download.FetchRemoteRecording(now - 20, now, 0x3));
        EXPECT_EQ(progress.done, (std::vector<int>{0}));
    }

    // Yesterday's hour of camera 3: frames up to 65,535 bytes arrive whole,
    // larger ones are skipped by the recorder and the units after them stay in step.
    {
        WaitingProgress progress;
        CRemoteDownload download({&user, &controls, &recorders, &saving, &progress});
        ASSERT_TRUE(download.FetchRemoteRecording(hour, hour + 3599, 0x4));
        EXPECT_EQ(progress.done, (std::vector<int>{0}));
    }
    const auto big = ReadFrames(fs::path(clientSave) / "QmrTmp" / "Camera3");
    ASSERT_EQ(big.size(), 3u);
    const std::pair<int, int> kept[] = {{0, 0}, {1, 1}, {2, 4}};  // downloaded frame, frame sent
    for (const auto& [frame, sent] : kept) {
        EXPECT_EQ(big[size_t(frame)].bytes, std::vector<uint8_t>(sizes[size_t(sent)], uint8_t(0x30 + sent)));
        EXPECT_EQ(big[size_t(frame)].stamp, MakeHourStamp(10, unsigned(sent), 0));
    }
    EXPECT_TRUE(PumpUntil([&] {
        return History().find("RemotePlayback skipped 2 frames above the unit size") != std::string::npos;
    })) << History();

    // Discovery on 127.0.0.1 lists the recorder.
    char host[256] = {0};
    gethostname(host, sizeof host - 1);
    CDiscoverySocket discovery("127.0.0.1", discoveryPort);
    ASSERT_TRUE(discovery.Open());
    EXPECT_TRUE(PumpUntil([&] {
        discovery.SendRequest();
        Pump(200);
        return !discovery.Servers().empty();
    }));
    ASSERT_FALSE(discovery.Servers().empty());
    EXPECT_EQ(discovery.Servers()[0], (DiscoveredServer{host, "127.0.0.1", port}));

    // The recorder keeps its hour files buffered while it records: ended,
    // it has written them whole. The downloaded frames are a run of its own.
    StopRecorder();
    for (int c : {1, 2}) {
        SCOPED_TRACE(c);
        const auto got = ReadFrames(fs::path(clientSave) / "QmrTmp" / ("Camera" + std::to_string(c)));
        ASSERT_GE(got.size(), 5u);
        EXPECT_TRUE(got.front().key);
        const auto mine = RecorderFrames(recorderSave, c);
        auto at = std::find_if(mine.begin(), mine.end(), [&](const StoredFrame& f) { return SameFrame(f, got.front()); });
        ASSERT_NE(at, mine.end());
        ASSERT_GE(size_t(mine.end() - at), got.size());
        EXPECT_TRUE(std::equal(got.begin(), got.end(), at, SameFrame));
    }
}

}  // namespace
}  // namespace fl
