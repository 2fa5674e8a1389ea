// The driver on the simulated cards, deterministic: rotation, tags, settle,
// drops, errors and stop.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

#include "driver/tests/rig.h"

using drvtest::Card;
using drvtest::Frame;
using drvtest::Rig;
using namespace std::chrono_literals;

namespace {

// YUY2 takes 2 bytes a pixel, which makes 153600 bytes a frame.
constexpr uint32_t kFrame320 = 320 * 240 * 2;

// Opens the preview stream of `dev` at 320x240 YUY2, queues buffers, runs.
kernel::Stream* StartPreview(Rig& rig, int dev, int buffers = 6) {
    const auto f = Rig::VideoFormat(320, -240);
    kernel::Stream* s = rig.Open(dev, 1, &f.format);
    // A refused open returns null, which callers have to check before they use the stream.
    if (!s) return nullptr;
    rig.SetState(s, kernel::StreamState::Pause);
    // The buffers go in while the stream is paused, so the first frame after Run already has
    // somewhere to go.
    rig.AddBuffers(s, buffers, kFrame320);
    rig.SetState(s, kernel::StreamState::Run);
    return s;
}

// Keeps the frames completed with success, from one device or, with -1, from all of them.
// Cancelled and refused buffers also end up in the rig's list, so tests must filter before they
// read tags.
std::vector<Frame> Good(const std::vector<Frame>& all, int dev = -1) {
    std::vector<Frame> out;
    for (const Frame& f : all)
        if (f.status == kernel::STATUS_SUCCESS && (dev < 0 || f.device == dev)) out.push_back(f);
    return out;
}

}  // namespace

TEST(Sentrel, LoadsOneDevicePerChipWithTheInstallationName) {
    Rig rig({Card(27, 16), Card(21, 16)});
    ASSERT_TRUE(rig.installed) << rig.error;
    ASSERT_EQ(rig.started, kernel::STATUS_SUCCESS);
    // One chip on the first card and four on the second give five devices.
    EXPECT_EQ(rig.M().DeviceCount(), 5u);
    EXPECT_EQ(rig.M().FriendlyName(), "Kestra Capture Device");
    // The chips of the four-chip card lie 4 KB apart.
    const uint32_t b1 = rig.Register(1, sentrel::CC_READ_REGISTER, sentrel::PREG_CARD_BASE, 0);
    // Device 0 is the single chip of the first card, so devices 1 and 2 are neighbours on the
    // second.
    const uint32_t b2 = rig.Register(2, sentrel::CC_READ_REGISTER, sentrel::PREG_CARD_BASE, 0);
    EXPECT_EQ(b2 - b1, 0x1000u);
    EXPECT_EQ(rig.M().FilterInterfaces(0).size(), 2u);
}

TEST(Sentrel, SixteenPortTagsNameThePortPaintedInTheFrame) {
    Rig rig({Card(27, 16)});
    ASSERT_TRUE(rig.installed) << rig.error;
    ASSERT_EQ(rig.Table(0, 16, 0xFFFF), 1u);
    ASSERT_NE(StartPreview(rig, 0), nullptr);
    rig.Advance(3s);
    const auto good = Good(rig.Frames());
    // At about 60 fields a second and three program ends per delivered frame, 3 s give some 60
    // frames, so 40 leaves room for the start.
    ASSERT_GT(good.size(), 40u);
    std::set<int> ports;
    int previous = -1, inOrder = 0;
    for (const Frame& f : good) {
        ASSERT_TRUE(f.patternOk);
        // The simulated camera paints its port number into the picture, which checks the tag
        // against what was really filmed. The low four bits of byte 0 are the port and the top two
        // the signal state.
        EXPECT_EQ(f.tag[0] & 0x0F, f.pattern.port) << "the tag names the painted port";
        EXPECT_TRUE(f.allLinesSamePort) << "one camera per frame";
        EXPECT_EQ(f.tag[0] & 0xC0, 0xC0) << "signal bits follow the camera";
        EXPECT_EQ(f.tag[1], 0);
        EXPECT_LE(f.tag[2], 15);
        ports.insert(f.pattern.port);
        // The modulo lets port 0 count as the successor of port 15.
        if (previous >= 0 && f.pattern.port == (previous + 1) % 16) ++inOrder;
        previous = f.pattern.port;
    }
    EXPECT_EQ(ports.size(), 16u) << "every port comes round";
    // A quarter of the steps may be out of order, since a frame held back makes the next one
    // appear to skip a port.
    EXPECT_GT(inOrder, int(good.size()) * 3 / 4) << "round robin";
}

TEST(Sentrel, FourChipCardRotatesEachChipOverItsFourPorts) {
    Rig rig({Card(21, 16)});
    ASSERT_TRUE(rig.installed) << rig.error;
    for (int d = 0; d < 4; ++d) {
        // Each chip has a table of its own, and mask 0xF selects its ports 0 to 3.
        ASSERT_EQ(rig.Table(d, 4, 0xF), 1u);
        // All four streams run at once, so a mix-up of state between the chips would show in the
        // tags or in the set of ports.
        ASSERT_NE(StartPreview(rig, d), nullptr);
    }
    rig.Advance(2s);
    for (int d = 0; d < 4; ++d) {
        const auto good = Good(rig.Frames(), d);
        ASSERT_GT(good.size(), 10u) << d;
        std::set<int> ports;
        for (const Frame& f : good) {
            ASSERT_TRUE(f.patternOk);
            EXPECT_EQ(f.tag[0] & 0x0F, f.pattern.port);
            ports.insert(f.pattern.port);
        }
        EXPECT_EQ(ports, (std::set<int>{0, 1, 2, 3})) << "device " << d;
    }
}

TEST(Sentrel, FirstTwoProgramEndsAfterASwitchAreNotDelivered) {
    Rig rig({Card(2, 0)});
    ASSERT_TRUE(rig.installed) << rig.error;
    ASSERT_EQ(rig.Table(0, 4, 0b0011), 1u);
    ASSERT_NE(StartPreview(rig, 0), nullptr);
    // Taken after the start, so only program ends from the 2 s below are counted, one DPC for
    // each.
    const uint64_t endsBefore = rig.M().DpcsRun(0);
    rig.Advance(2s);
    const auto good = Good(rig.Frames());
    const uint64_t ends = rig.M().DpcsRun(0) - endsBefore;
    ASSERT_GT(good.size(), 10u);
    // Each port gives one frame per three program ends.
    EXPECT_NEAR(double(ends) / double(good.size()), 3.0, 0.3);
    // With two ports in the table, two frames in a row from the same port would mean that a switch
    // was missed.
    for (size_t i = 1; i < good.size(); ++i) EXPECT_NE(good[i].pattern.port, good[i - 1].pattern.port) << i;
}

TEST(Sentrel, ByteThreeCountsFieldsSinceThePortWasLeft) {
    Rig rig({Card(2, 0)});
    ASSERT_TRUE(rig.installed) << rig.error;
    rig.Table(0, 4, 0b0011);
    StartPreview(rig, 0);
    rig.Advance(2s);
    const auto good = Good(rig.Frames());
    ASSERT_GT(good.size(), 10u);
    int counted = 0;
    // Starts at 2 because the first frame of each of the two ports has no earlier visit to count
    // from.
    for (size_t i = 2; i < good.size(); ++i) {
        // Two ports, three program ends of one field each per port.
        if (good[i].tag[3] >= 2 && good[i].tag[3] <= 12) ++counted;
    }
    // With two ports and three fields on each, a port comes round about every six fields, well
    // inside 2..12. Half of the frames is enough, so a held-back frame does not fail the test.
    EXPECT_GT(counted, int(good.size()) / 2);
}

TEST(Sentrel, UserSequenceIsFollowed) {
    Rig rig({Card(2, 0)});
    ASSERT_TRUE(rig.installed) << rig.error;
    std::vector<uint8_t> seq(30);
    // Gives 3, 1, 3, 1 and so on. The order starts with the higher port, and the mask 0b1010
    // allows just these two.
    for (int i = 0; i < 30; ++i) seq[size_t(i)] = i % 2 ? 1 : 3;
    ASSERT_EQ(rig.Table(0, 4, 0b1010, seq), 1u);
    StartPreview(rig, 0);
    rig.Advance(3s);
    const auto good = Good(rig.Frames());
    ASSERT_GT(good.size(), 6u);
    // Once the sequence has moved the multiplexer, only its ports come, in turn.
    size_t first = 0;
    while (first < good.size() && good[first].pattern.port != 1 && good[first].pattern.port != 3) ++first;
    // At most two frames may still come from the port that was selected before the sequence took
    // hold.
    ASSERT_LT(first, 3u);
    for (size_t i = first; i < good.size(); ++i) {
        EXPECT_TRUE(good[i].pattern.port == 1 || good[i].pattern.port == 3) << i;
        if (i > first) {
            // The sequence alternates, so a repeated port would mean that an entry was skipped or
            // used twice.
            EXPECT_NE(good[i].pattern.port, good[i - 1].pattern.port) << i;
        }
    }
}

TEST(Sentrel, TableWithTwentyPortsIsRefusedAndSwitchingGoesOn) {
    Rig rig({Card(2, 0)});
    ASSERT_TRUE(rig.installed) << rig.error;
    // Bits 1 and 2 are set, so ports 0 and 3 stay out of the rotation.
    ASSERT_EQ(rig.Table(0, 4, 0b0110), 1u);
    StartPreview(rig, 0);
    rig.Advance(1s);
    // The refused table names all ports in its mask. Had any of it been taken over, ports 0 or 3
    // would turn up below.
    EXPECT_EQ(rig.Table(0, 4, 0xFFFF, {}, 20), 0u);
    // Drops the frames from before the refusal, so the set below describes only what happens after
    // it.
    rig.ClearFrames();
    rig.Advance(2s);
    std::set<int> ports;
    for (const Frame& f : Good(rig.Frames())) ports.insert(f.pattern.port);
    EXPECT_EQ(ports, (std::set<int>{1, 2}));
}

TEST(Sentrel, APortWithoutCameraDoesNotHoldUpRotation) {
    sim::CardDesc card = Card(2, 0);
    // One chip with four ports, and the camera taken away from port 2.
    card.cameras.assign(1, std::vector<sim::PortCamera>(4));
    card.cameras[0][2].source.kind = sim::CameraKind::None;
    Rig rig({card});
    ASSERT_TRUE(rig.installed) << rig.error;
    rig.Table(0, 4, 0xF);
    StartPreview(rig, 0);
    rig.Advance(3s);
    std::map<int, int> byTag;
    for (const Frame& f : Good(rig.Frames())) {
        ++byTag[f.tag[0] & 0x0F];
        // A frame from the empty port may be delivered, but its two signal bits must be clear. The
        // test does not require one to arrive.
        if ((f.tag[0] & 0x0F) == 2) EXPECT_EQ(f.tag[0] & 0xC0, 0) << "no signal on the empty port";
        else EXPECT_EQ(f.tag[0] & 0xC0, 0xC0);
    }
    // If the rotation waited on port 2, these counts would stay low. A port never seen reads as 0
    // from the map and fails the check.
    for (int p : {0, 1, 3}) EXPECT_GT(byTag[p], 3) << p;
}

TEST(Sentrel, InjectedErrorsNeverReachADeliveredFrame) {
    Rig rig({Card(2, 0)});
    ASSERT_TRUE(rig.installed) << rig.error;
    rig.Table(0, 4, 0x1);  // one port: every frame is delivered unless damaged
    StartPreview(rig, 0);
    rig.Advance(500ms);
    // The list of frames keeps growing, so the count from before the injection is subtracted
    // below.
    const size_t before = Good(rig.Frames()).size();
    rig.ChipOf(0).InjectErrorBits(sim::irq::kPictureFault, 20);
    rig.Advance(1s);
    const auto good = Good(rig.Frames());
    // Checks all delivered frames, also those from before the errors, for a clear second tag byte.
    for (const Frame& f : good) EXPECT_EQ(f.tag[1], 0);
    EXPECT_LT(good.size() - before, 25u) << "damaged frames were held back";
}

TEST(Sentrel, WithoutBuffersFramesDropAndTheNextCarriesTheDiscontinuity) {
    Rig rig({Card(2, 0)});
    ASSERT_TRUE(rig.installed) << rig.error;
    // Completed buffers are not handed back, so the four queued below run out and the shortage
    // begins.
    rig.resubmit = false;
    rig.Table(0, 4, 0b0011);
    kernel::Stream* s = StartPreview(rig, 0, 4);
    rig.Advance(1s);
    const auto first = Good(rig.Frames());
    ASSERT_GE(first.size(), 1u);
    for (const Frame& f : first) EXPECT_EQ(f.options & kernel::kHeaderDiscontinuity, 0u) << "no drop yet";
    // Stream 1 is the preview. Its count grows while the port rotation goes on without a buffer to
    // fill.
    EXPECT_GT(rig.X(0).streams[1].dropCount, 10) << "a drop per frame without a buffer";
    // Leaves only frames from after the gap, so good[0] is the first one delivered once buffers
    // are back.
    rig.ClearFrames();
    rig.AddBuffers(s, 4, kFrame320);
    rig.Advance(300ms);
    const auto good = Good(rig.Frames());
    ASSERT_GE(good.size(), 1u);
    EXPECT_TRUE(good[0].options & kernel::kHeaderDiscontinuity);
    // The header carries the number of frames lost in the gap along with the flag.
    EXPECT_GT(good[0].drops, 10);
    if (good.size() > 1) {
        // The first frame after the gap uses up the flag, so the second must not repeat it.
        EXPECT_EQ(good[1].options & kernel::kHeaderDiscontinuity, 0u);
    }
}

TEST(Sentrel, StopCompletesEveryRequestTheDriverHolds) {
    Rig rig({Card(2, 0)});
    ASSERT_TRUE(rig.installed) << rig.error;
    // With resubmission on, the count of returned buffers would go past the 8 queued.
    rig.resubmit = false;
    rig.Table(0, 4, 0xF);
    kernel::Stream* s = StartPreview(rig, 0, 8);
    // Too short to fill all 8, so the stop finds requests still waiting.
    rig.Advance(100ms);
    EXPECT_EQ(rig.SetState(s, kernel::StreamState::Stop), kernel::STATUS_SUCCESS);
    // A request the driver forgot would leave its buffer with the driver for good, and the count
    // would stay below 8.
    EXPECT_EQ(rig.Frames().size(), 8u) << "all 8 back, delivered or cancelled";
    EXPECT_EQ(rig.M().PoolBlocksInUse(), 0u) << "their lists are freed";
}

TEST(Sentrel, BuffersThatCannotBeUsedAreRefusedAtArrival) {
    Rig rig({Card(2, 0)});
    ASSERT_TRUE(rig.installed) << rig.error;
    // Otherwise a refused buffer would be sent again and add more entries to the list.
    rig.resubmit = false;
    const auto f = Rig::VideoFormat(320, -240);
    kernel::Stream* s = rig.Open(0, 1, &f.format);
    ASSERT_NE(s, nullptr);
    rig.Run(s);
    rig.AddBuffers(s, 1, kFrame320 - 4);  // smaller than a frame
    // Armed after the short buffer has been refused, so the failure hits only the allocation for
    // the next one.
    rig.M().FailNextPoolAllocations(1);
    rig.AddBuffers(s, 1, kFrame320);  // no memory for its lists
    const auto frames = rig.Frames();
    // Both come back without the clock moving, so the refusal happens on arrival and not at the
    // first frame.
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].status, kernel::STATUS_INVALID_PARAMETER);
    EXPECT_EQ(frames[1].status, kernel::STATUS_INSUFFICIENT_RESOURCES);
}

TEST(Sentrel, StreamsOpenOnceAndPickTheirCaptureObject) {
    Rig rig({Card(2, 0)});
    ASSERT_TRUE(rig.installed) << rig.error;
    const auto small = Rig::VideoFormat(320, -240);
    kernel::NTSTATUS st;
    {
        // A rig of its own, so the preview left open in here does not block the opens below.
        Rig other({Card(2, 0)});
        ASSERT_NE(other.Open(0, 1, &small.format), nullptr);
        EXPECT_EQ(other.Open(0, 1, &small.format, &st), nullptr);
        EXPECT_EQ(st, kernel::STATUS_INVALID_PARAMETER) << "preview opened twice";
        EXPECT_EQ(other.X(0).streams[1].capture.kind, sentrel::kSinglePreview);
        // Capture is refused although stream 0 itself is not open, because the preview already
        // holds the video slots.
        EXPECT_EQ(other.Open(0, 0, &small.format, &st), nullptr) << "the video slots serve one stream";
    }
    struct Case {
        int w, h, bits;
        uint32_t fcc;
        bool ok;
        int kind;
    } cases[] = {
        {640, 480, 24, 0, true, sentrel::kBothFields},
        {320, 240, 24, 0, true, sentrel::kSingleCapture},
        {640, 264, 16, sentrel::kFccYUY2, true, sentrel::kBothFields},  // NTSC 241..288 takes both fields
        {321, 240, 24, 0, false, 0},                                     // granularity 2
        {320, 240, 12, 0, false, 0},                                     // bits for RGB24
        {800, 480, 16, sentrel::kFccYUY2, false, 0},                     // wider than the input
        {64, 48, 16, sentrel::kFccYUY2, false, 0},                       // smaller than the least
    };
    for (auto& c : cases) {
        auto f = Rig::VideoFormat(c.w, c.h, c.fcc, c.bits);
        kernel::Stream* s = rig.Open(0, 0, &f.format, &st);
        EXPECT_EQ(s != nullptr, c.ok) << c.w << "x" << c.h;
        if (!s) continue;
        EXPECT_EQ(rig.X(0).streams[0].capture.kind, c.kind) << c.w << "x" << c.h;
        // Has to close before the next case, which would otherwise be refused for the open stream
        // and not for its format.
        rig.Close(s);
    }
}

TEST(Sentrel, DriverDataShapesTheStreamsAndTheStandard) {
    // The values are in the registry before the driver loads, so they shape its stream tables from
    // the start.
    Rig rig({Card(2, 0)}, kernel::Machine::Mode::Deterministic, {{"VideoStandard", 0x10}, {"BobMode", 1, true}});
    ASSERT_TRUE(rig.installed) << rig.error;
    kernel::StreamInfoTable t;
    kernel::Request r;
    r.command = kernel::Srb::GetStreamInfo;
    r.streamInfo = &t;
    ASSERT_EQ(rig.Adapter(0, r), kernel::STATUS_SUCCESS);
    ASSERT_EQ(t.streams.size(), 4u);
    EXPECT_EQ(t.streams[0].formats.size(), 10u);
    // Stream 0 keeps its 10 entries and only the preview grows, by two.
    EXPECT_EQ(t.streams[1].formats.size(), 12u) << "BobMode 1 adds the field-rate entries";
    const auto* vbi = reinterpret_cast<const sentrel::DataRangeVbi*>(t.streams[2].formats[0]);
    EXPECT_EQ(vbi->caps.videoStandard, 0x10u) << "PAL B VBI range";
    EXPECT_EQ(vbi->vbi.samplesPerLine, 2000u);
    EXPECT_EQ(rig.X(0).decoder.GetStandard(), 0x10u);
    EXPECT_EQ(rig.ChipOf(0).Peek(0x04) & 7, 3u);
    // Setting the standard writes it back.
    std::vector<uint8_t> d(28, 0);
    // The new standard sits at +24 of the 28-byte block, after the property header.
    platform::le::put32(d.data() + 24, 0x1);
    kernel::PropertyInfo p;
    p.set = sentrel::guids::kPropDecoder;
    p.id = 1;
    p.data = d.data();
    p.dataSize = 28;
    kernel::Request s;
    s.command = kernel::Srb::SetDeviceProperty;
    s.property = &p;
    ASSERT_EQ(rig.Adapter(0, s), kernel::STATUS_SUCCESS);
    // 0x1 has replaced the 0x10 given at installation, so the setting outlasts this session.
    EXPECT_EQ(rig.Reg().getDword(rig.M().DeviceKey(0), "VideoStandard"), 0x1u);
}

TEST(Sentrel, PowerStatesD1AndD2AreNotServedAndD3RoundTrips) {
    Rig rig({Card(2, 0)});
    ASSERT_TRUE(rig.installed) << rig.error;
    // Puts a known value in a register, so the check at the end can tell a restored chip from a
    // reset one.
    rig.ChipOf(0).MmioWrite(0x28, 4, 0x21);
    for (auto state : {kernel::PowerState::D1, kernel::PowerState::D2}) {
        kernel::Request r;
        r.command = kernel::Srb::ChangePowerState;
        r.power = state;
        EXPECT_EQ(rig.Adapter(0, r), kernel::STATUS_NOT_IMPLEMENTED);
        // A refused state must leave the chip fully on, since no request to wake it would follow.
        EXPECT_EQ(rig.ChipOf(0).PowerState(), 0);
    }
    kernel::Request d3;
    d3.command = kernel::Srb::ChangePowerState;
    d3.power = kernel::PowerState::D3;
    // The driver has to save the registers before the chip goes to D3, because their contents are
    // lost there.
    ASSERT_EQ(rig.Adapter(0, d3), kernel::STATUS_SUCCESS);
    EXPECT_EQ(rig.ChipOf(0).PowerState(), 3);
    kernel::Request d0;
    d0.command = kernel::Srb::ChangePowerState;
    d0.power = kernel::PowerState::D0;
    ASSERT_EQ(rig.Adapter(0, d0), kernel::STATUS_SUCCESS);
    EXPECT_EQ(rig.ChipOf(0).PowerState(), 0);
    EXPECT_EQ(rig.ChipOf(0).Peek(0x28), 0x21u) << "restored after D3";
}

TEST(Sentrel, DataIntersectionAnswersSizesAndFormats) {
    Rig rig({Card(2, 0)});
    ASSERT_TRUE(rig.installed) << rig.error;
    kernel::StreamInfoTable t;
    kernel::Request info;
    info.command = kernel::Srb::GetStreamInfo;
    info.streamInfo = &t;
    rig.Adapter(0, info);
    const kernel::DataFormatHeader* range = t.streams[1].formats[0];  // YUY2 NTSC
    uint32_t size = 0;
    // A buffer of 4 bytes asks only for the size. The answer is one number, and no format is
    // written.
    kernel::DataIntersection q{1, range, &size, 4};
    kernel::Request r;
    r.command = kernel::Srb::GetDataIntersection;
    r.intersection = &q;
    ASSERT_EQ(rig.Adapter(0, r), kernel::STATUS_SUCCESS);
    EXPECT_EQ(r.actualBytes, 4u);
    EXPECT_EQ(size, sizeof(sentrel::DataFormatVideo));
    std::vector<uint8_t> out(size);
    q.buffer = out.data();
    // One byte short is neither a size query nor room for the format, so it is an error of its
    // own.
    q.size = size - 1;
    EXPECT_EQ(rig.Adapter(0, r), kernel::STATUS_BUFFER_TOO_SMALL);
    q.size = size;
    ASSERT_EQ(rig.Adapter(0, r), kernel::STATUS_SUCCESS);
    const auto* f = reinterpret_cast<const sentrel::DataFormatVideo*>(out.data());
    // The format offered is 320x240 at 2 bytes a pixel, 153600 bytes.
    EXPECT_EQ(f->vih.bmi.sizeImage, 320u * 240 * 2);
    // The driver has four streams, so number 5 does not exist.
    kernel::DataIntersection none{5, range, out.data(), size};
    r.intersection = &none;
    EXPECT_EQ(rig.Adapter(0, r), kernel::STATUS_NOT_IMPLEMENTED);
    // Changes a copy, because range points into the driver's own table.
    sentrel::DataRangeVideo other = *reinterpret_cast<const sentrel::DataRangeVideo*>(range);
    // One differing field in the capabilities is enough for no range to match.
    other.caps.maxOutputSize.cx = 100;
    kernel::DataIntersection miss{1, &other.range, out.data(), size};
    r.intersection = &miss;
    EXPECT_EQ(rig.Adapter(0, r), kernel::STATUS_NO_MATCH);
}

TEST(Sentrel, VbiStreamDeliversTheRawLinesOfEachField) {
    Rig rig({Card(2, 0)});
    ASSERT_TRUE(rig.installed) << rig.error;
    rig.resubmit = false;
    // The buffers hold raw samples and not a painted picture, so there is no port pattern to look
    // for.
    rig.inspect = false;
    sentrel::DataFormatVbi f{};
    f.format.formatSize = sizeof f;
    f.format.majorFormat = sentrel::guids::kMajorVbi;
    f.format.subFormat = sentrel::guids::kSubRaw8;
    f.format.specifier = sentrel::guids::kSpecVbi;
    f.vbi.startLine = 10;
    f.vbi.endLine = 21;
    f.vbi.samplesPerLine = 1600;
    kernel::Stream* s = rig.Open(0, 2, &f.format);
    ASSERT_NE(s, nullptr);
    rig.SetState(s, kernel::StreamState::Pause);
    rig.AddBuffers(s, 4, 19200, 1600);
    rig.SetState(s, kernel::StreamState::Run);
    rig.Advance(std::chrono::milliseconds(250));  // an idle frame takes the first two, then each field fills one
    const auto frames = rig.Frames();
    ASSERT_EQ(frames.size(), 4u);
    std::vector<uint8_t> ref;
    for (const Frame& fr : frames) {
        ASSERT_EQ(fr.status, kernel::STATUS_SUCCESS);
        // Each buffer holds one field, so exactly one of the two field flags is set.
        EXPECT_TRUE(fr.fieldFlags == 1 || fr.fieldFlags == 2);
        // Line 1 of the field's VBI lines, whatever frame it came from.
        bool match = false;
        // The samples differ from frame to frame and the number of the captured one is not known,
        // so the first eight are tried.
        for (uint32_t frame = 0; frame < 8 && !match; ++frame) {
            sim::PaintVbiLine(true, 0, frame, 1, 1600, ref);
            match = std::equal(ref.begin(), ref.end(), fr.head.begin() + 1600);
        }
        EXPECT_TRUE(match) << "raw samples of VBI line 1";
    }
    f.vbi.startLine = 7;  // a PAL line range on an NTSC decoder
    kernel::NTSTATUS st;
    rig.SetState(s, kernel::StreamState::Stop);
    kernel::Request r;
    r.command = kernel::Srb::ProposeDataFormat;
    r.stream = s;
    r.format = &f.format;
    EXPECT_EQ(rig.M().Call(r), kernel::STATUS_INVALID_PARAMETER);
    (void)st;
}

TEST(Sentrel, ServiceTimeLeavesOutTheRequestersCompletionWork) {
    // The requester's completion routine runs inside the DPC that completes
    // its buffer; its time is the requester's, not the device's.
    constexpr auto kClientWork = 50ms;
    // Declared before the rig and so destroyed after it, because the machine may still hold these
    // requests while it shuts down.
    std::vector<drvtest::Buffer> buffers(3);  // outlive the rig's machine
    Rig rig({Card(27, 16)});
    ASSERT_TRUE(rig.installed) << rig.error;
    rig.Table(0, 16, 0x0001);
    // Starts with no buffers. The rig's own would complete without the slow routine that this test
    // needs.
    kernel::Stream* s = StartPreview(rig, 0, 0);
    ASSERT_NE(s, nullptr);
    int completed = 0;
    for (drvtest::Buffer& b : buffers) {
        b.block = rig.Mem().Allocate(kFrame320, kernel::Placement::Scattered);
        b.header.data = b.block.virt;
        b.header.frameExtent = kFrame320;
        b.request.command = kernel::Srb::ReadData;
        b.request.stream = s;
        b.request.header = &b.header;
        b.request.pieces = b.block.pieces;
        rig.M().Submit(b.request, [&](kernel::Request& r) {
            if (r.status == kernel::STATUS_SUCCESS) ++completed;
            // Really sleeps on the thread that completes the buffer, so a service time that
            // included it would grow by 50 ms each time.
            std::this_thread::sleep_for(kClientWork);
        });
    }
    rig.Advance(1s);
    ASSERT_GE(completed, 2) << "the last one is kept to be filled again";
    EXPECT_GT(rig.M().DpcsRun(0), 0u);
    // The limit is the length of a single sleep, so counting even one of the completions would
    // break it.
    EXPECT_LT(rig.M().ServiceNs(0), std::chrono::nanoseconds(kClientWork).count());
}
