// The capture library through its exports on simulated cards: set-up and
// its failures, the topology of every card type, device order, frames on
// their channels, and the configuration records.

#include <chrono>
#include <thread>

#include "capture/tests/grabkit_env.h"
#include "filter/switch_port_control.h"
#include "sim/picture.h"

using namespace grabtest;

namespace {

// Differs from the device name the tests expect only in its capital letters, to show that names
// are compared with case.
const char* const kWrongCase = "kestra capture device";

// One expected row of the channel map: the channel, its card, its index on that card, its device
// and its port on that device.
struct MapEntry {
    int channel;
    uint32_t card, index, device, port;
};

// A refused channel is recorded as a failure, but the caller still gets a record, the one the type
// starts with.
ChannelConfig ChannelOf(int channel) {
    ChannelConfig c;
    EXPECT_EQ(PIQ_GetChannelConfig(channel, &c), 0) << channel;
    return c;
}

std::vector<uint32_t> ChannelsOnDevice(int device) {
    uint32_t list[64] = {};
    // The size goes in as a capacity in bytes (256 here) and comes back as a number of channels,
    // which is why it can be added to the list pointer below.
    uint16_t size = sizeof list;
    EXPECT_EQ(PIQ_GetChannelsOnDevice(device, list, &size), 0);
    return std::vector<uint32_t>(list, list + size);
}

std::vector<uint32_t> ChannelsOnCard(int card) {
    uint32_t list[64] = {};
    uint16_t size = sizeof list;
    EXPECT_EQ(PIQ_GetChannelsOnCard(card, list, &size), 0);
    return std::vector<uint32_t>(list, list + size);
}

// --- frames ------------------------------------------------------------------

struct Seen {
    // paintedPort is the port number read from the picture itself, or -1 when the frame is too
    // short or holds no readable pattern. Comparing it with the channel shows whether a frame was
    // delivered to the right place.
    int channel, length, flags, paintedPort;
};
// Guards the frame list, which Collect fills while a test is polling it.
std::mutex gFramesLock;
std::vector<Seen> gFrames;
// Has to agree with the width that UseYuy2 sets, since Collect works out its row offsets from it.
int gWidth = 320;

int Collect(int channel, uint8_t* frame, int length, int flags) {
    sim::PatternInfo p;
    // YUY2 takes two bytes per pixel, so a row is 640 bytes and the third row starts at 1280. The
    // length check asks for three full rows, 1920 bytes, before that row is read. The reading
    // happens before the lock is taken, to hold it only for the append.
    const bool painted = length >= gWidth * 2 * 3 && sim::ReadPatternYuy2(frame + 2 * gWidth * 2, gWidth, p);
    std::lock_guard g(gFramesLock);
    gFrames.push_back({channel, length, flags, painted ? p.port : -1});
    return 0;
}

void ClearFrames() {
    std::lock_guard g(gFramesLock);
    gFrames.clear();
}

// Waits (with a generous bound) until `enough` holds for what arrived.
std::vector<Seen> WaitFrames(const std::function<bool(const std::vector<Seen>&)>& enough) {
    // On a timeout the frames collected so far are returned as if nothing were wrong, so callers
    // have to check the counts they need themselves.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < until) {
        {
            std::lock_guard g(gFramesLock);
            // The predicate runs with the lock held, and the mutex is not recursive: a predicate
            // that called ClearFrames or WaitFrames would hang.
            if (enough(gFrames)) return gFrames;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard g(gFramesLock);
    return gFrames;
}

int CountOn(const std::vector<Seen>& v, int channel) {
    int n = 0;
    for (const Seen& s : v) n += s.channel == channel;
    return n;
}

// YUY2 at 320x240 on every device, the format the pattern reader knows.
void UseYuy2(int devices) {
    for (int d = 0; d < devices; ++d) {
        CaptureConfig c;
        c.flags = kCapturePixelFormat | kCaptureSize;
        c.pixelFormat = kPixelYUY2;
        c.width = 320;
        c.height = 240;
        // A failed ASSERT leaves only this helper; the calling test carries on with the failure
        // recorded.
        ASSERT_EQ(PIQ_SetCaptureConfig(d, &c), 0) << d;
    }
}

// Only the given channels in their devices' switching cycles.
void EnableOnly(const std::set<int>& channels) {
    for (int ch = 0; ch < PIQ_EnumChannel(nullptr, 0); ++ch) {
        ChannelConfig c;
        c.flags = kChannelEnabled;
        // Channels outside the set are switched off explicitly, so the result does not depend on
        // what was enabled before. The loop covers the channels that exist at the time of the
        // call.
        c.enabled = channels.count(ch) ? 1 : 0;
        ASSERT_EQ(PIQ_SetChannelConfig(ch, &c), 0) << ch;
    }
}

}  // namespace

// --- set-up ------------------------------------------------------------------

TEST(GrabkitInit, FailuresGiveTheirCodeAndMessage) {
    enum class Fault { None, NoKernel, NoPortmux, NoBuilder, NoGraph, BuilderRefusesGraph, NoPropertySet,
                       EepromRefused, NoSwitchControl };
    struct Case {
        const char* what;
        std::vector<sim::CardDesc> cards;
        Fault fault;
        const char* name;
        // The codes follow the stages of the set-up: 256 for the graph objects, 257 for no
        // matching device, 258 for a missing property set, 259 for the switch filter and 260 for
        // the cards' EEPROM and type.
        int code;
        // The exact list of message boxes. The case without a video input device expects none,
        // although it fails with the same code as a wrong name.
        std::vector<std::string> boxes;
    } cases[] = {
        {"no graph builder", {Card(2, 0)}, Fault::NoBuilder, nullptr, 256,
         {"Sentrel Error: Can not find sentrel card driver !!"}},
        {"no filter graph", {Card(2, 0)}, Fault::NoGraph, nullptr, 256, {"Sentrel Error: Driver error 10010006 !!"}},
        {"builder refuses the graph", {Card(2, 0)}, Fault::BuilderRefusesGraph, nullptr, 256,
         {"Sentrel Error: Driver error 10010010 !!"}},
        {"name differs in case", {Card(2, 0)}, Fault::None, kWrongCase, 257,
         {"Sentrel Error: Can not find sentrel card !!"}},
        {"no video input device at all", {Card(2, 0)}, Fault::NoKernel, nullptr, 257, {}},
        {"preview pin without property set", {Card(2, 0), Card(2, 0)}, Fault::NoPropertySet, nullptr, 258,
         {"Sentrel Error: Driver error 10010005 !!"}},
        {"switch filter not registered", {Card(2, 0)}, Fault::NoPortmux, nullptr, 259,
         {"Sentrel Error: Can not find sentrel sdk driver !!"}},
        {"switch filter without control", {Card(2, 0)}, Fault::NoSwitchControl, nullptr, 259,
         {"Sentrel Error: Driver error 10010008 !!"}},
        {"EEPROM cannot be read", {Card(2, 0)}, Fault::EepromRefused, nullptr, 260,
         {"Sentrel Error: Read eeprom failure !!"}},
        {"unknown model", {Card(99, 0)}, Fault::None, nullptr, 260, {"Sentrel Error: Invalid sentrel card !!"}},
        {"two models", {Card(2, 0), Card(30, 0)}, Fault::None, nullptr, 260,
         {"Sentrel Error: Driver can not support multi types !!"}},
        {"four-device type on one device", {Card(18, 0, 1)}, Fault::None, nullptr, 260,
         {"Sentrel Error: Driver error 10010001!!"}},
        {"five devices of type 4", {Card(18, 0), Card(18, 0, 1)}, Fault::None, nullptr, 260,
         {"Sentrel Error: Driver error 10010001!!"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own cards. The two flags create the faults that are part of the
        // surroundings; the others are put in place below, after Env has registered its classes
        // and before the set-up runs.
        Env env(c.cards, c.fault != Fault::NoPortmux, c.fault != Fault::NoKernel);
        ASSERT_TRUE(env.Ready());
        Boxes boxes;
        // Both stay empty for the faults that need no class replaced. Otherwise they take effect
        // on construction and put the original class back when the pass ends, so no fault reaches
        // the next case.
        std::optional<ClassSwap> swap;
        std::optional<FaultyBuilderClass> builder;
        switch (c.fault) {
        case Fault::NoBuilder: swap.emplace(CLSID_CaptureGraphBuilder2, nullptr); break;
        case Fault::NoGraph: swap.emplace(CLSID_FilterGraph, nullptr); break;
        case Fault::BuilderRefusesGraph: builder.emplace().faults.refuseGraph = true; break;
        // Record 1 is the second device asked for its property set, which is why this case has two
        // cards: the first device passes and the second stops the set-up.
        case Fault::NoPropertySet: builder.emplace().faults.noPropertySet = {1}; break;
        case Fault::EepromRefused: builder.emplace().faults.registers.refuse[0] = {0x998}; break;
        case Fault::NoSwitchControl:
            // A filter that is no switch filter answers the switch filter's class id.
            swap.emplace(portmux::CLSID_SwitchPortFilter, new FnFactory([](REFIID iid, void** out) {
                             ComPtr<IBaseFilter> f;
                             // The proxy is a real filter, so creating the class succeeds and the
                             // set-up gets as far as asking for the switch control. That gives a
                             // different message from the unregistered filter, under the same code
                             // 259.
                             HRESULT hr = CreateKsProxy(0, f.Put());
                             return FAILED(hr) ? hr : f->QueryInterface(iid, out);
                         }));
            break;
        default: break;
        }
        EXPECT_EQ(PIQ_InitCapture(0, c.name, 0xFF), c.code);
        EXPECT_EQ(boxes.Take(), c.boxes);
        // Still uninitialised: nothing to count, nothing to start.
        uint8_t model = 0, variant = 0;
        // Every failure must leave the library as if no set-up had been tried: queries with a
        // result code return 1 and counts are 0.
        EXPECT_EQ(PIQ_GetProductInfo(&model, &variant), 1);
        EXPECT_EQ(PIQ_EnumChannel(nullptr, 0), 0);
        EXPECT_EQ(PIQ_EnumCaptureDevice(nullptr, 0), 0);
        EXPECT_EQ(PIQ_SetCapCallback(&Collect), 1);
        EXPECT_EQ(PIQ_StartCapture(), 1);
    }
}

TEST(GrabkitInit, WithoutAGuiTheMessageGoesToStderr) {
    // No Boxes object is made here, so no handler takes the message and it is written to stderr as
    // caption, colon and text.
    Env env({Card(2, 0)});
    ASSERT_TRUE(env.Ready());
    testing::internal::CaptureStderr();
    EXPECT_EQ(PIQ_InitCapture(0, kWrongCase, 0xFF), 257);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Sentrel Error: Can not find sentrel card !!\n");
}

TEST(GrabkitInit, FailedSetUpCanBeTriedAgain) {
    Env env({Card(2, 0)});
    ASSERT_TRUE(env.Ready());
    Boxes boxes;
    {
        // The class is missing only within this block. The destructor registers it again, so the
        // second attempt meets normal surroundings.
        ClassSwap noGraph(CLSID_FilterGraph, nullptr);
        EXPECT_EQ(PIQ_InitCapture(0, nullptr, 0xFF), 256);
    }
    EXPECT_EQ(PIQ_InitCapture(0, nullptr, 0xFF), 0);
    EXPECT_EQ(PIQ_EnumChannel(nullptr, 0), 4);
    // Exactly one box, from the first attempt; the successful one shows nothing.
    EXPECT_EQ(boxes.Take(), std::vector<std::string>{"Sentrel Error: Driver error 10010006 !!"});
}

TEST(GrabkitInit, ARetryAfterNoDeviceIsAFirstSetUp) {
    // No video input device: the graph objects stay for the next attempt,
    // which then finds the cards as a first set-up would.
    Env env({Card(2, 0), Card(2, 0)}, true, false);
    ASSERT_TRUE(env.Ready());
    Boxes boxes;
    // The second failure must give 257 again: objects kept from the first attempt must not make
    // the library look set up.
    for (int attempt = 0; attempt < 2; ++attempt) EXPECT_EQ(PIQ_InitCapture(0, nullptr, 0xFF), 257) << attempt;
    // Connects the kernel that Env left out, so the cards become visible between two attempts.
    SetKernelSystem(&env.Rig().M(), &env.Rig().Mem());
    EXPECT_EQ(PIQ_InitCapture(0, nullptr, 0xFF), 0);
    EXPECT_EQ(PIQ_EnumCaptureDevice(nullptr, 0), 2);
    // Two cards of four ports give 8. A larger number would mean that something from the failed
    // attempts was counted again.
    EXPECT_EQ(PIQ_EnumChannel(nullptr, 0), 8);
    EXPECT_EQ(boxes.Take(), std::vector<std::string>{});
    EXPECT_EQ(PIQ_StartCapture(), 0);
    EXPECT_EQ(PIQ_StopCapture(), 0);
}

TEST(GrabkitInit, DeviceNameAndRepeatedCalls) {
    Env env({Card(2, 0), Card(2, 0)});
    ASSERT_TRUE(env.Ready());
    Boxes boxes;
    EXPECT_EQ(PIQ_CloseCapture(), 0);  // before any set-up
    // Each of these names has to find the same two devices, and each pass closes the library so
    // that the next one begins with a new set-up.
    for (const char* name : {static_cast<const char*>(nullptr), "", "Kestra Capture Device"}) {
        SCOPED_TRACE(name ? name : "(null)");
        ASSERT_EQ(PIQ_InitCapture(0, name, 0xFF), 0);
        EXPECT_EQ(PIQ_EnumCaptureDevice(nullptr, 0), 2);
        // A second set-up changes nothing, not even with another name.
        EXPECT_EQ(PIQ_InitCapture(0, kWrongCase, 0), 0);
        EXPECT_EQ(PIQ_EnumCaptureDevice(nullptr, 0), 2);
        CaptureConfig c;
        ASSERT_EQ(PIQ_GetCaptureConfig(1, &c), 0);
        // The record still has the name of the first set-up, so the repeated call with the wrong
        // name was answered without being applied.
        EXPECT_STREQ(c.name, "Kestra Capture Device");
        EXPECT_EQ(PIQ_CloseCapture(), 0);
        EXPECT_EQ(PIQ_EnumCaptureDevice(nullptr, 0), 0);
        EXPECT_EQ(PIQ_CloseCapture(), 0);
    }
    EXPECT_TRUE(boxes.Take().empty());
}

TEST(GrabkitInit, StatusByteProblemsAreShownAndSetUpGoesOn) {
    Env env({Card(2, 0), Card(2, 0), Card(2, 0)});
    ASSERT_TRUE(env.Ready());
    Boxes boxes;
    FaultyBuilderClass builder;
    // Record 1 gets this value in the result field of its answer. The status 0x42 lies in bits 16
    // to 23 and appears as 42 in the box.
    builder.faults.registers.answer[1][0x996] = 0x00424000;  // status byte 0x42
    // Here the command itself fails, and the box shows ff in place of a status that could not be
    // read.
    builder.faults.registers.refuse[2] = {0x996};
    ASSERT_EQ(PIQ_InitCapture(0, nullptr, 0xFF), 0);
    EXPECT_EQ(boxes.Take(), (std::vector<std::string>{"Sentrel Error: Sentrel card error on device(1): 42",
                                                      "Sentrel Error: Sentrel card error on device(2): ff"}));
    // All three devices count, including the two with a message: 3 times 4 channels.
    EXPECT_EQ(PIQ_EnumChannel(nullptr, 0), 12);
}

// --- topology ----------------------------------------------------------------

TEST(GrabkitTopology, EveryCardType) {
    struct Case {
        const char* what;
        std::vector<sim::CardDesc> cards;
        int devices, cards_, channels, inputs, outputs;
        // The values after the leading record size are devices, channels, inputs and outputs. Sub
        // cards have channels of their own but no devices, sensors or relays.
        CardInfo main, sub;  // sub: checked when there are sub cards
        // Only selected channels, picked where card, device and port differ from each other. In
        // type 8, channel 9 is index 1 on card 2, which is port 5 of device 0, because that sub
        // card continues after the four ports of the main card.
        std::vector<MapEntry> map;
        // Position of the highest-numbered input and output. With 8 inputs on two cards, input 7
        // is sensor 3 of card 1.
        IoPinInfo lastInput, lastOutput;
    } cases[] = {
        {"type 0: two cards of 4 ports", {Card(2, 0), Card(26, 0)}, 2, 2, 8, 8, 6, {10, 1, 4, 4, 3}, {},
         {{0, 0, 0, 0, 0}, {5, 1, 1, 1, 1}, {7, 1, 3, 1, 3}}, {12, 0, 1, 3}, {12, 0, 1, 2}},
        {"type 1: no sensors or relays", {Card(30, 0)}, 1, 1, 4, 0, 0, {10, 1, 4, 0, 0}, {}, {{3, 0, 3, 0, 3}}, {}, {}},
        {"type 2: one channel per card", {Card(4, 0), Card(4, 0)}, 2, 2, 2, 8, 6, {10, 1, 1, 4, 3}, {},
         {{1, 1, 0, 1, 0}}, {12, 0, 1, 3}, {12, 0, 1, 2}},
        {"type 3: two channels per card", {Card(5, 0), Card(5, 0)}, 2, 2, 4, 8, 6, {10, 1, 2, 4, 3}, {},
         {{1, 0, 1, 0, 1}, {3, 1, 1, 1, 1}}, {12, 0, 1, 3}, {12, 0, 1, 2}},
        {"type 4: four devices, one channel each", {Card(18, 0)}, 4, 1, 4, 4, 3, {10, 4, 4, 4, 3}, {},
         {{3, 0, 3, 3, 0}}, {12, 0, 0, 3}, {12, 0, 0, 2}},
        {"type 5: four devices and a sub card", {Card(29, 0)}, 4, 2, 8, 4, 3, {10, 4, 4, 4, 3}, {10, 0, 4, 0, 0},
         {{5, 1, 1, 1, 1}}, {12, 0, 0, 3}, {12, 0, 0, 2}},
        {"type 6: four devices and two sub cards", {Card(21, 12)}, 4, 3, 12, 4, 3, {10, 4, 4, 4, 3}, {10, 0, 4, 0, 0},
         {{9, 2, 1, 1, 2}}, {12, 0, 0, 3}, {12, 0, 0, 2}},
        {"type 7: four devices of four ports", {Card(21, 16)}, 4, 4, 16, 4, 3, {10, 4, 4, 4, 3}, {10, 0, 4, 0, 0},
         {{1, 0, 1, 1, 0}, {4, 1, 0, 0, 1}, {15, 3, 3, 3, 3}}, {12, 0, 0, 3}, {12, 0, 0, 2}},
        {"type 8: one device and a sub card, two cards", {Card(27, 8), Card(27, 8)}, 2, 4, 16, 8, 6,
         {10, 1, 4, 4, 3}, {10, 0, 4, 0, 0}, {{4, 1, 0, 1, 0}, {9, 2, 1, 0, 5}, {15, 3, 3, 1, 7}}, {12, 0, 1, 3},
         {12, 0, 1, 2}},
        {"type 9: one device and two sub cards", {Card(27, 12)}, 1, 3, 12, 4, 3, {10, 1, 4, 4, 3}, {10, 0, 4, 0, 0},
         {{11, 2, 3, 0, 11}}, {12, 0, 0, 3}, {12, 0, 0, 2}},
        {"type 10: one device of 16 ports", {Card(27, 16)}, 1, 4, 16, 4, 3, {10, 1, 4, 4, 3}, {10, 0, 4, 0, 0},
         {{0, 0, 0, 0, 0}, {15, 3, 3, 0, 15}}, {12, 0, 0, 3}, {12, 0, 0, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Env env(c.cards);
        ASSERT_TRUE(env.Ready());
        ASSERT_EQ(PIQ_InitCapture(0, nullptr, 0xFF), 0);
        EXPECT_EQ(PIQ_EnumCaptureDevice(nullptr, 0), c.devices);
        EXPECT_EQ(PIQ_EnumSentrelCard(nullptr, 0), c.cards_);
        EXPECT_EQ(PIQ_EnumChannel(nullptr, 0), c.channels);
        EXPECT_EQ(PIQ_EnumInputPin(nullptr, 0), c.inputs);
        EXPECT_EQ(PIQ_EnumOutputPin(nullptr, 0), c.outputs);
        uint8_t model = 0, variant = 0;
        ASSERT_EQ(PIQ_GetProductInfo(&model, &variant), 0);
        // The product is that of the last card. This matters for type 0, where models 2 and 26 are
        // mixed and 26 is expected.
        EXPECT_EQ(model, c.cards.back().model);
        EXPECT_EQ(variant, c.cards.back().variant);

        // Main cards are numbered before sub cards, and this finds how many there are. With as
        // many cards as devices, each device is a main card (type 8: 2). Otherwise four devices
        // share one (type 5: 4 / 4 = 1), so card 1 there is already a sub card.
        const int mains = int(c.cards.size()) == c.devices ? c.devices : c.devices / 4;
        for (int card = 0; card < c.cards_; ++card) {
            CardInfo info;
            ASSERT_EQ(PIQ_GetCardInfo(card, &info), 0);
            const CardInfo& want = card < mains ? c.main : c.sub;
            EXPECT_EQ(std::tie(info.devices, info.channels, info.inputs, info.outputs),
                      std::tie(want.devices, want.channels, want.inputs, want.outputs))
                << "card " << card;
            // Each card lists the channels whose map entry names it.
            for (uint32_t ch : ChannelsOnCard(card)) EXPECT_EQ(ChannelOf(int(ch)).card, uint32_t(card));
        }
        for (const MapEntry& e : c.map) {
            const ChannelConfig got = ChannelOf(e.channel);
            EXPECT_EQ(std::tie(got.card, got.indexOnCard, got.device, got.port),
                      std::tie(e.card, e.index, e.device, e.port))
                << "channel " << e.channel;
        }
        // Entry k of a device's list is the channel on its port k; together
        // the lists hold every channel once.
        int listed = 0;
        for (int d = 0; d < c.devices; ++d) {
            const std::vector<uint32_t> on = ChannelsOnDevice(d);
            for (size_t k = 0; k < on.size(); ++k) {
                const ChannelConfig got = ChannelOf(int(on[k]));
                EXPECT_EQ(got.device, uint32_t(d));
                EXPECT_EQ(got.port, uint32_t(k));
            }
            listed += int(on.size());
        }
        // A channel has one device and one port, and the position in the list was checked against
        // the port, so no channel can be listed twice. A matching total therefore means that none
        // is missing.
        EXPECT_EQ(listed, c.channels);
        // Type 1 has neither inputs nor outputs, and asking for number -1 would only be refused.
        if (c.inputs) {
            IoPinInfo in, out;
            ASSERT_EQ(PIQ_GetInputInfo(c.inputs - 1, &in), 0);
            ASSERT_EQ(PIQ_GetOutputInfo(c.outputs - 1, &out), 0);
            EXPECT_EQ(std::tie(in.card, in.indexOnCard), std::tie(c.lastInput.card, c.lastInput.indexOnCard));
            EXPECT_EQ(std::tie(out.card, out.indexOnCard), std::tie(c.lastOutput.card, c.lastOutput.indexOnCard));
        }
        EXPECT_EQ(PIQ_CloseCapture(), 0);
    }
}

TEST(GrabkitTopology, QueriesRefuseBadArgumentsAndLeaveRecordsAlone) {
    Env env({Card(2, 0), Card(2, 0)});
    ASSERT_TRUE(env.Ready());
    ASSERT_EQ(PIQ_InitCapture(0, nullptr, 0xFF), 0);

    // Static, so that the lambda below can use it without a capture. It is cleared because it
    // would keep its contents if the test were run again in the same process.
    static std::vector<std::pair<int, int>> calls;
    calls.clear();
    EXPECT_EQ(PIQ_EnumChannel([](int i, int user) { calls.emplace_back(i, user); return 0; }, 77), 8);
    EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{0, 77}, {1, 77}, {2, 77}, {3, 77}, {4, 77}, {5, 77},
                                                      {6, 77}, {7, 77}}));

    CardInfo info;
    // A marker value: the refused calls below must not overwrite it.
    info.channels = 99;
    EXPECT_EQ(PIQ_GetCardInfo(2, &info), 1);  // card == cards
    EXPECT_EQ(PIQ_GetCardInfo(-1, &info), 1);
    EXPECT_EQ(PIQ_GetCardInfo(0, nullptr), 1);
    // One less than the 10 bytes the record declares. The size is compared before anything is
    // filled in, as the unchanged marker shows.
    info.size = 9;
    EXPECT_EQ(PIQ_GetCardInfo(0, &info), 1);
    EXPECT_EQ(info.channels, 99);

    IoPinInfo pin;
    pin.card = 99;
    EXPECT_EQ(PIQ_GetInputInfo(8, &pin), 1);
    EXPECT_EQ(PIQ_GetOutputInfo(6, &pin), 1);
    EXPECT_EQ(PIQ_GetInputInfo(0, nullptr), 1);
    pin.size = 11;
    EXPECT_EQ(PIQ_GetInputInfo(0, &pin), 1);
    EXPECT_EQ(pin.card, 99u);
    // The size has to be put back, or the valid queries that follow would be refused as well.
    pin.size = sizeof pin;
    ASSERT_EQ(PIQ_GetInputInfo(6, &pin), 0);  // input 6: card 1, sensor 2
    EXPECT_EQ(std::tie(pin.card, pin.indexOnCard), std::make_tuple(1u, 2u));
    ASSERT_EQ(PIQ_GetOutputInfo(4, &pin), 0);  // output 4: card 1, relay 1
    EXPECT_EQ(std::tie(pin.card, pin.indexOnCard), std::make_tuple(1u, 1u));

    // Channel lists: the capacity is in bytes, the answer a count.
    struct ListCase {
        const char* what;
        uint16_t capacity;
        int result;
        // On success this is the number of channels; on refusal the size keeps the capacity that
        // was passed in.
        uint16_t size;
        // The first four slots after the call, with 0xEE for untouched ones. A list that is too
        // short is still filled with whole entries: 15 bytes hold three of four bytes each, and
        // the remaining 3 bytes are left alone.
        std::vector<uint32_t> written;
    } lists[] = {
        {"room for all four", 16, 0, 4, {4, 5, 6, 7}},
        {"room for more", 40, 0, 4, {4, 5, 6, 7}},
        {"room for two", 8, 1, 8, {4, 5, 0xEE, 0xEE}},
        {"room for three and a half", 15, 1, 15, {4, 5, 6, 0xEE}},
        {"no room", 0, 1, 0, {0xEE, 0xEE, 0xEE, 0xEE}},
    };
    for (const ListCase& l : lists) {
        SCOPED_TRACE(l.what);
        uint32_t list[10];
        std::fill(std::begin(list), std::end(list), 0xEE);
        uint16_t size = l.capacity;
        EXPECT_EQ(PIQ_GetChannelsOnCard(1, list, &size), l.result);
        EXPECT_EQ(size, l.size);
        EXPECT_EQ(std::vector<uint32_t>(list, list + 4), l.written);
        // The first call replaced the capacity with its answer, so it has to be set again before
        // the second one.
        size = l.capacity;
        std::fill(std::begin(list), std::end(list), 0xEE);
        EXPECT_EQ(PIQ_GetChannelsOnDevice(1, list, &size), l.result);
        EXPECT_EQ(std::vector<uint32_t>(list, list + 4), l.written);
    }
    uint16_t size = 16;
    uint32_t list[4];
    EXPECT_EQ(PIQ_GetChannelsOnCard(0, nullptr, &size), 1);
    EXPECT_EQ(PIQ_GetChannelsOnCard(0, list, nullptr), 1);
    EXPECT_EQ(PIQ_GetChannelsOnDevice(0, nullptr, &size), 1);
    // A card with no channel: an empty list. Card numbers compare on their low byte.
    EXPECT_EQ(PIQ_GetChannelsOnCard(5, list, &size), 0);
    EXPECT_EQ(size, 0);
    // The previous answer left 0 here, which would now count as no room at all.
    size = 16;
    // 0x101 has the low byte 1, so the list is that of card 1 and begins with channel 4.
    EXPECT_EQ(PIQ_GetChannelsOnCard(0x101, list, &size), 0);
    EXPECT_EQ(size, 4);
    EXPECT_EQ(list[0], 4u);
}

TEST(GrabkitTopology, SubCardCount) {
    Env env({Card(27, 16)});
    ASSERT_TRUE(env.Ready());
    ASSERT_EQ(PIQ_InitCapture(0, nullptr, 0xFF), 0);
    struct Step {
        // The main card and each sub card have four channels, so cards = 1 + count and channels =
        // 4 * cards: count 2 gives 3 and 12. A refused step shows the values of the step before.
        int count, result, cards, channels;
    } steps[] = {
        {3, 0, 4, 16},  // the type's count: nothing changes
        {4, 1, 4, 16},  // more than the type has
        {1, 0, 2, 8},
        {0x201, 0, 2, 8},  // only the low byte counts
        {0, 0, 1, 4},
        {3, 0, 4, 16},  // the full count restores the sub cards
        {2, 0, 3, 12},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.count);
        EXPECT_EQ(PIQ_SetSubCardCount(s.count), s.result);
        EXPECT_EQ(PIQ_EnumSentrelCard(nullptr, 0), s.cards);
        EXPECT_EQ(PIQ_EnumChannel(nullptr, 0), s.channels);
        // Sensors and relays belong to the main card, so their number does not follow the sub
        // cards.
        EXPECT_EQ(PIQ_EnumInputPin(nullptr, 0), 4);
        EXPECT_EQ(PIQ_EnumOutputPin(nullptr, 0), 3);
        EXPECT_EQ(ChannelsOnDevice(0).size(), size_t(s.channels));
    }
    CardInfo info;
    // The last step left two sub cards, so card 2 is the last valid one and card 3 is refused.
    ASSERT_EQ(PIQ_GetCardInfo(2, &info), 0);
    EXPECT_EQ(std::tie(info.devices, info.channels, info.inputs, info.outputs), std::make_tuple(0, 4, 0, 0));
    EXPECT_EQ(PIQ_GetCardInfo(3, &info), 1);

    // While capture runs the count stays.
    ASSERT_EQ(PIQ_StartCapture(), 0);
    EXPECT_EQ(PIQ_SetSubCardCount(1), 1);
    EXPECT_EQ(PIQ_EnumChannel(nullptr, 0), 12);
    ASSERT_EQ(PIQ_StopCapture(), 0);

    // Asked for at set-up.
    ASSERT_EQ(PIQ_CloseCapture(), 0);
    // The third argument is the number of sub cards wanted: 1 gives two cards and 8 channels. The
    // count of 2 set before the close does not carry over.
    ASSERT_EQ(PIQ_InitCapture(0, nullptr, 1), 0);
    EXPECT_EQ(PIQ_EnumChannel(nullptr, 0), 8);
}

TEST(GrabkitTopology, ChannelsAndIoStayWithinTheMaps) {
    // Five one-device cards with three sub cards each would make 80 channels:
    // the fifth stays unused.
    Env env({Card(27, 16), Card(27, 16), Card(27, 16), Card(27, 16), Card(27, 16)});
    ASSERT_TRUE(env.Ready());
    ASSERT_EQ(PIQ_InitCapture(0, nullptr, 0xFF), 0);
    // Each device brings 16 channels, so four fill the 64 places. The fifth is dropped as a whole
    // and is no longer counted as a device.
    EXPECT_EQ(PIQ_EnumCaptureDevice(nullptr, 0), 4);
    EXPECT_EQ(PIQ_EnumChannel(nullptr, 0), 64);
    // Four main cards and their twelve sub cards. Only the main cards have sensors, so the inputs
    // also come to 16, four from each.
    EXPECT_EQ(PIQ_EnumSentrelCard(nullptr, 0), 16);
    EXPECT_EQ(PIQ_EnumInputPin(nullptr, 0), 16);
    const ChannelConfig last = ChannelOf(63);
    EXPECT_EQ(std::tie(last.card, last.device, last.port), std::make_tuple(15u, 3u, 15u));
    CaptureConfig c;
    // Devices are numbered 0 to 3, so the dropped fifth one cannot be reached by its position
    // either.
    EXPECT_EQ(PIQ_GetCaptureConfig(4, &c), 1);
}

// --- frames and device order -------------------------------------------------

TEST(GrabkitFrames, ReachTheMappedChannelWithLengthAndFlags) {
    // One device of 16 ports; port 3 has no camera.
    sim::CardDesc card = Card(27, 16);
    card.cameras.assign(1, std::vector<sim::PortCamera>(16));
    card.cameras[0][3].source.kind = sim::CameraKind::None;
    Env env({card});
    ASSERT_TRUE(env.Ready());
    ASSERT_EQ(PIQ_InitCapture(0, nullptr, 0xFF), 0);
    // The format has to be set before the start, since the library refuses such changes while it
    // runs.
    UseYuy2(1);
    // Port 9 enabled, then its channel taken away with the sub cards.
    EnableOnly({0, 2, 3, 9});
    ASSERT_EQ(PIQ_SetSubCardCount(1), 0);
    ClearFrames();
    ASSERT_EQ(PIQ_SetCapCallback(&Collect), 0);
    ASSERT_EQ(PIQ_StartCapture(), 0);
    EXPECT_EQ(PIQ_StartCapture(), 0);  // running already
    const std::vector<Seen> frames = WaitFrames([](const std::vector<Seen>& v) {
        // Channel 3 is waited for as well: a port without a camera still delivers frames, only
        // without the signal flag.
        return CountOn(v, 0) >= 3 && CountOn(v, 2) >= 3 && CountOn(v, 3) >= 3;
    });
    ASSERT_EQ(PIQ_StopCapture(), 0);
    EXPECT_EQ(PIQ_StopCapture(), 0);
    EXPECT_GE(CountOn(frames, 0), 3);
    EXPECT_GE(CountOn(frames, 2), 3);
    EXPECT_GE(CountOn(frames, 3), 3);
    for (const Seen& s : frames) {
        EXPECT_TRUE(s.channel == 0 || s.channel == 2 || s.channel == 3) << s.channel;
        // Two bytes per pixel make 153600 bytes, and the frames without a signal have the full
        // length too.
        EXPECT_EQ(s.length, 320 * 240 * 2);
        if (s.channel == 3) {
            EXPECT_EQ(s.flags & kFrameSignalPresent, 0);
        } else {
            EXPECT_EQ(s.flags & kFrameSignalPresent, kFrameSignalPresent);
            EXPECT_EQ(s.paintedPort, s.channel);  // another port's picture never arrives here
        }
    }
    // Stopped: nothing more arrives.
    ClearFrames();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::lock_guard g(gFramesLock);
    EXPECT_TRUE(gFrames.empty());
}

TEST(GrabkitFrames, DevicesSortByTheirWindowBase) {
    // Card A comes first on the bus; its port 1 has no camera. The channels
    // of the physically first card are 0-3.
    auto cards = [](uint32_t baseA, uint32_t baseB) {
        sim::CardDesc a = Card(2, 0, 0, baseA), b = Card(2, 0, 0, baseB);
        a.cameras.assign(1, std::vector<sim::PortCamera>(4));
        a.cameras[0][1].source.kind = sim::CameraKind::None;
        return std::vector<sim::CardDesc>{a, b};
    };
    struct Case {
        const char* what;
        std::vector<sim::CardDesc> cards;
        // Makes the register that holds the sort key unreadable on card A, which is record 0
        // because it is enumerated first.
        bool unreadableKeyOfA;
        // Shows where card A ended up. As first device its port 1 is channel 1; as second device
        // it is 4 + 1 = 5. In the last case A has the lower base and still goes to the end.
        int channelWithoutCamera;
    } cases[] = {
        {"bus order is base order", cards(0xE0000000, 0xE0100000), false, 1},
        {"bus order differs from base order", cards(0xE0100000, 0xE0000000), false, 5},
        {"a key that cannot be read sorts last", cards(0xE0000000, 0xE0100000), true, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Env env(c.cards);
        ASSERT_TRUE(env.Ready());
        std::optional<FaultyBuilderClass> builder;
        if (c.unreadableKeyOfA) builder.emplace().faults.registers.refuse[0] = {0x999};
        ASSERT_EQ(PIQ_InitCapture(0, nullptr, 0xFF), 0);
        UseYuy2(2);
        // Port 1 of both devices, so the two channels differ only in whether a camera is
        // connected.
        EnableOnly({1, 5});
        ClearFrames();
        ASSERT_EQ(PIQ_SetCapCallback(&Collect), 0);
        ASSERT_EQ(PIQ_StartCapture(), 0);
        const std::vector<Seen> frames =
            WaitFrames([](const std::vector<Seen>& v) { return CountOn(v, 1) >= 2 && CountOn(v, 5) >= 2; });
        ASSERT_EQ(PIQ_StopCapture(), 0);
        // (A device's first frames may come from port 0 before its cycle is set.)
        for (const Seen& s : frames) {
            EXPECT_EQ(s.flags & kFrameSignalPresent, s.channel == c.channelWithoutCamera ? 0 : 1) << s.channel;
            // Without a signal there is no camera picture to read a port number from.
            if (s.flags & kFrameSignalPresent) {
                EXPECT_EQ(s.paintedPort, s.channel % 4);
            }
        }
        EXPECT_EQ(PIQ_CloseCapture(), 0);
    }
}

// --- configuration records ---------------------------------------------------

TEST(GrabkitConfig, ChannelRecordsClampAndWriteBack) {
    Env env({Card(2, 0), Card(2, 0)});
    ASSERT_TRUE(env.Ready());
    ASSERT_EQ(PIQ_InitCapture(0, nullptr, 0xFF), 0);
    struct Case {
        // Values are limited to 0 to 10000: 12000 becomes 10000 and -5 becomes 0. INT32_MIN guards
        // the lower limit at the extreme, and as the last case it leaves 0 in all five settings
        // for the checks that follow.
        int32_t given, applied;
    } cases[] = {{-5, 0}, {0, 0}, {4321, 4321}, {10000, 10000}, {12000, 10000}, {INT32_MIN, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        ChannelConfig set;
        set.flags = kChannelBrightness | kChannelContrast | kChannelSaturation | kChannelHue | kChannelSharpness;
        set.brightness = set.contrast = set.saturation = set.hue = set.sharpness = c.given;
        ASSERT_EQ(PIQ_SetChannelConfig(6, &set), 0);
        // The limited values are written back into the caller's record, so a caller can see what
        // was really applied.
        EXPECT_EQ(std::tie(set.brightness, set.contrast, set.saturation, set.hue, set.sharpness),
                  std::tie(c.applied, c.applied, c.applied, c.applied, c.applied));
        const ChannelConfig got = ChannelOf(6);
        EXPECT_EQ(std::tie(got.brightness, got.contrast, got.saturation, got.hue, got.sharpness),
                  std::tie(c.applied, c.applied, c.applied, c.applied, c.applied));
    }
    // Only flagged fields are applied; the port of the channel, no other.
    ChannelConfig one;
    one.flags = kChannelHue;
    one.hue = 77;
    one.brightness = 1;
    ASSERT_EQ(PIQ_SetChannelConfig(6, &one), 0);
    EXPECT_EQ(ChannelOf(6).hue, 77);
    EXPECT_EQ(ChannelOf(6).brightness, 0);  // from the last case, not the record
    // Channel 5 is on the same device as channel 6, one port before it, so this shows that the
    // settings are kept for each port and not for the device.
    EXPECT_NE(ChannelOf(5).hue, 77);
    // Goes through both changes, off to on and on to off, so a setting that sticks in one
    // direction is found.
    for (int enabled : {0, 1, 0}) {
        ChannelConfig e;
        e.flags = kChannelEnabled;
        e.enabled = uint16_t(enabled);
        ASSERT_EQ(PIQ_SetChannelConfig(6, &e), 0);
        EXPECT_EQ(ChannelOf(6).enabled, enabled);
    }
    const ChannelConfig where = ChannelOf(6);
    EXPECT_EQ(std::tie(where.card, where.indexOnCard, where.device, where.port), std::make_tuple(1u, 2u, 1u, 2u));

    ChannelConfig bad;
    EXPECT_EQ(PIQ_GetChannelConfig(8, &bad), 1);  // channel == channels
    EXPECT_EQ(PIQ_SetChannelConfig(8, &bad), 1);
    EXPECT_EQ(PIQ_GetChannelConfig(-1, &bad), 1);
    EXPECT_EQ(PIQ_GetChannelConfig(0, nullptr), 1);
    EXPECT_EQ(PIQ_SetChannelConfig(0, nullptr), 1);
    bad.size = 47;
    bad.flags = kChannelBrightness;
    bad.brightness = -5;
    EXPECT_EQ(PIQ_SetChannelConfig(0, &bad), 1);
    // If the value had been processed it would have become 0. It is still -5, so the record is
    // refused for its size before any field is looked at.
    EXPECT_EQ(bad.brightness, -5);
    EXPECT_EQ(PIQ_GetChannelConfig(0, &bad), 1);
}

TEST(GrabkitConfig, CaptureRecords) {
    Env env({Card(2, 0), Card(2, 0)});
    ASSERT_TRUE(env.Ready());
    ASSERT_EQ(PIQ_InitCapture(0, nullptr, 0xFF), 0);

    CaptureConfig c;
    ASSERT_EQ(PIQ_GetCaptureConfig(1, &c), 0);
    EXPECT_STREQ(c.name, "Kestra Capture Device");
    EXPECT_EQ(c.channels, 4);
    EXPECT_EQ(c.videoStandard, kVideoNtscM);
    EXPECT_GT(c.frameRate, 0);

    // Flags 0 still writes back the current size and rate.
    CaptureConfig none;
    // Values that cannot be the current ones. Since no flag is set they are not applied, but they
    // must be replaced by what the device really uses.
    none.width = none.height = 1;
    none.frameRate = 1;
    ASSERT_EQ(PIQ_SetCaptureConfig(1, &none), 0);
    EXPECT_EQ(std::tie(none.width, none.height, none.frameRate), std::tie(c.width, c.height, c.frameRate));

    struct Case {
        const char* what;
        uint32_t flags;
        uint32_t pixel;
        uint16_t rate;
        int32_t width, height;
        int result;
    } cases[] = {
        {"YUY2 at 320x240", kCapturePixelFormat | kCaptureSize, kPixelYUY2, 0, 320, 240, 0},
        {"RGB24 at 640x480", kCapturePixelFormat | kCaptureSize, kPixelRGB24, 0, 640, 480, 0},
        {"I420 at 352x240, 15 frames", kCapturePixelFormat | kCaptureSize | kCaptureFrameRate, kPixelI420, 15, 352,
         240, 0},
        {"RGB555", kCapturePixelFormat, kPixelRGB555, 0, 0, 0, 0},
        {"unknown pixel format", kCapturePixelFormat, 6, 0, 0, 0, 1},
        {"no pixel format", kCapturePixelFormat, 0, 0, 0, 0, 1},
        {"frame rate 0", kCaptureFrameRate, 0, 0, 0, 0, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Taken before each case, because the cases build on one another and a refused one has to
        // leave the settings of its predecessor.
        CaptureConfig before;
        ASSERT_EQ(PIQ_GetCaptureConfig(0, &before), 0);
        CaptureConfig s;
        s.flags = k.flags;
        s.pixelFormat = k.pixel;
        s.frameRate = k.rate;
        s.width = k.width;
        s.height = k.height;
        EXPECT_EQ(PIQ_SetCaptureConfig(0, &s), k.result);
        CaptureConfig after;
        ASSERT_EQ(PIQ_GetCaptureConfig(0, &after), 0);
        if (k.result != 0) {
            EXPECT_EQ(std::tie(after.pixelFormat, after.width, after.height, after.frameRate),
                      std::tie(before.pixelFormat, before.width, before.height, before.frameRate));
            continue;
        }
        EXPECT_EQ(after.pixelFormat, k.pixel);
        // Only sizes that were asked for are compared. The RGB555 case sends 0 by 0 without the
        // size flag, and those zeros must not be applied.
        if (k.flags & kCaptureSize) {
            EXPECT_EQ(std::tie(after.width, after.height), std::tie(k.width, k.height));
        }
        if (k.flags & kCaptureFrameRate) {
            EXPECT_EQ(after.frameRate, k.rate);
        }
        // After a success the caller's record shows the size and rate in use, including those it
        // did not ask to change.
        EXPECT_EQ(std::tie(s.width, s.height, s.frameRate), std::tie(after.width, after.height, after.frameRate));
    }
    // A size the card cannot scale to: refused, the record shows what was sent.
    CaptureConfig odd;
    odd.flags = kCaptureSize;
    odd.width = 4000;
    odd.height = 240;
    EXPECT_EQ(PIQ_SetCaptureConfig(0, &odd), 1);
    // Unlike a success, a refusal does not write the current size back.
    EXPECT_EQ(odd.width, 4000);

    // The video standard.
    CaptureConfig pal;
    pal.flags = kCaptureStandard;
    pal.videoStandard = kVideoPalB;
    ASSERT_EQ(PIQ_SetCaptureConfig(1, &pal), 0);
    ASSERT_EQ(PIQ_GetCaptureConfig(1, &c), 0);
    EXPECT_EQ(c.videoStandard, kVideoPalB);

    // Bad positions and records.
    CaptureConfig bad;
    EXPECT_EQ(PIQ_GetCaptureConfig(2, &bad), 1);
    EXPECT_EQ(PIQ_SetCaptureConfig(2, &bad), 1);
    EXPECT_EQ(PIQ_GetCaptureConfig(-1, &bad), 1);
    EXPECT_EQ(PIQ_GetCaptureConfig(0, nullptr), 1);
    // One byte short is enough to be refused, by the query and by the setting alike.
    bad.size = uint16_t(sizeof(CaptureConfig) - 1);
    EXPECT_EQ(PIQ_GetCaptureConfig(0, &bad), 1);
    EXPECT_EQ(PIQ_SetCaptureConfig(0, &bad), 1);

    // Refused while capture runs, and nothing changes.
    ASSERT_EQ(PIQ_GetCaptureConfig(0, &c), 0);
    ASSERT_EQ(PIQ_StartCapture(), 0);
    CaptureConfig running;
    running.flags = kCaptureSize;
    running.width = 160;
    running.height = 120;
    EXPECT_EQ(PIQ_SetCaptureConfig(0, &running), 1);
    // Still the width that was sent, so the refusal came without the write-back.
    EXPECT_EQ(running.width, 160);
    ASSERT_EQ(PIQ_StopCapture(), 0);
    CaptureConfig after;
    // Read again after the stop, so that a change only held back during capture would show up here
    // too.
    ASSERT_EQ(PIQ_GetCaptureConfig(0, &after), 0);
    EXPECT_EQ(std::tie(after.width, after.height), std::tie(c.width, c.height));
}
