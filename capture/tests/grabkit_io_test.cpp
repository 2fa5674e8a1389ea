// The capture library's register exports on simulated cards: relays move
// the card's lines, sensors follow its inputs, the EEPROM user area lands on
// the card the caller names and stays in its image, gain control and port
// sequences, and a relay switch racing the watchdog's kicks.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <latch>
#include <thread>

#include "capture/tests/sim_cards.h"

using gktest::Card;
using gktest::SimCards;

namespace {

constexpr uint32_t kGpioOe = 0x118, kGpioData = 0x200, kAdc = 0x068;
// Indexed by a relay's number on its card. The three bits together make the mask 0x2C0 used
// further down.
constexpr uint32_t kRelayLines[] = {0x40, 0x80, 0x200};

// Two one-chip cards whose bus order is the reverse of their window order:
// the card on the bus first has the higher base, so it is card 1.
std::vector<sim::CardDesc> TwoCardsReversed() { return {Card(2, 0, 0xE0010000), Card(2, 0, 0xE0000000)}; }
// Bus index of the chip of physical card n in TwoCardsReversed.
int BusOfCard(int card) { return 1 - card; }

// Brings up the cards and then the library. The constructor uses EXPECT because the ASSERT macros
// return from the function, which a constructor does not allow; a test body therefore still runs
// after a failed set-up.
struct Up : SimCards {
    explicit Up(std::vector<sim::CardDesc> cards) : SimCards(std::move(cards)) {
        EXPECT_TRUE(up) << error;
        init = PIQ_InitCapture(0, nullptr, 0xFF);
        EXPECT_EQ(init, 0);
    }
    int init = -1;
};

}  // namespace

TEST(GrabkitRelays, EachOutputMovesItsLineOnItsCardAndNothingElse) {
    Up cards(TwoCardsReversed());
    ASSERT_EQ(PIQ_EnumOutputPin(nullptr, 0), 6);
    for (int output = 0; output < 6; ++output) {
        SCOPED_TRACE("output " + std::to_string(output));
        // Outputs are numbered card by card, three to a card: output 4 gives card 1 and relay 1.
        // In the reversed arrangement card 1 is bus index 0, so a library that numbered cards in
        // bus order would move the wrong chip here.
        const int card = output / 3, relay = output % 3;
        sim::Chip& chip = cards.Chip(BusOfCard(card));
        sim::Chip& other = cards.Chip(BusOfCard(1 - card));
        ASSERT_EQ(PIQ_SetOutput(output, 1), 0);
        EXPECT_TRUE(chip.RelayOn(relay));
        // Switching on has to set the relay's bit in both registers, and switching off has to
        // clear it in both again.
        EXPECT_TRUE(chip.Peek(kGpioOe) & kRelayLines[relay]);
        EXPECT_TRUE(chip.Peek(kGpioData) & kRelayLines[relay]);
        for (int r = 0; r < 3; ++r) {
            EXPECT_FALSE(other.RelayOn(r));
            if (r != relay) {
                EXPECT_FALSE(chip.RelayOn(r));
            }
        }
        ASSERT_EQ(PIQ_SetOutput(output, 0), 0);
        EXPECT_FALSE(chip.RelayOn(relay));
        EXPECT_FALSE(chip.Peek(kGpioOe) & kRelayLines[relay]);
        EXPECT_FALSE(chip.Peek(kGpioData) & kRelayLines[relay]);
    }
    // Output 4 is card 1's second relay, line 0x80.
    ASSERT_EQ(PIQ_SetOutput(4, 1), 0);
    // The mask covers all three relay lines (0x40, 0x80 and 0x200), so equality with 0x80 also
    // shows that the other two are low.
    EXPECT_EQ(cards.Chip(BusOfCard(1)).Peek(kGpioData) & 0x2C0u, 0x80u);
    for (int bad : {6, -1, 1000}) EXPECT_EQ(PIQ_SetOutput(bad, 1), 1) << bad;
}

TEST(GrabkitRelays, AFourChipCardSwitchesOnItsFirstChip) {
    Up cards({Card(21, 16)});
    ASSERT_EQ(PIQ_EnumOutputPin(nullptr, 0), 3);
    ASSERT_EQ(PIQ_SetOutput(2, 1), 0);
    EXPECT_TRUE(cards.Chip(0).RelayOn(2));
    for (int c = 1; c < 4; ++c) EXPECT_FALSE(cards.Chip(c).Peek(kGpioData) & 0x200u) << c;
    // The four chips form one card with three relays, so output 3 is already one past the end.
    EXPECT_EQ(PIQ_SetOutput(3, 1), 1);
}

TEST(GrabkitSensors, EachInputFollowsItsCardsLevel) {
    Up cards(TwoCardsReversed());
    ASSERT_EQ(PIQ_EnumInputPin(nullptr, 0), 8);
    for (int input = 0; input < 8; ++input) {
        SCOPED_TRACE("input " + std::to_string(input));
        // Inputs are numbered four to a card: input 6 is sensor 2 of card 1. The loop below reads
        // all eight inputs each time, so a level that shows up on a second input is noticed too.
        cards.CardAt(BusOfCard(input / 4)).SetSensor(input % 4, true);
        for (int i = 0; i < 8; ++i) {
            int on = -1;
            ASSERT_EQ(PIQ_GetInput(i, &on), 0);
            EXPECT_EQ(on, i == input ? 1 : 0) << i;
        }
        cards.CardAt(BusOfCard(input / 4)).SetSensor(input % 4, false);
        int on = -1;
        ASSERT_EQ(PIQ_GetInput(input, &on), 0);
        EXPECT_EQ(on, 0);
    }
    int on = 7;
    EXPECT_EQ(PIQ_GetInput(8, &on), 1);
    EXPECT_EQ(PIQ_GetInput(-1, &on), 1);
    EXPECT_EQ(PIQ_GetInput(0, nullptr), 1);
    // None of the refused calls may write to the result, so the 7 set beforehand is still there.
    EXPECT_EQ(on, 7);
}

TEST(GrabkitEeprom, UserAreaLandsOnTheNamedCardAndStaysInItsImage) {
    // Declared outside the block so that the image files outlive the first set of cards and can be
    // opened by the second.
    platform::test::TempDir images("kx_grabkit_eeprom");
    auto withImages = [&] {
        std::vector<sim::CardDesc> c = TwoCardsReversed();
        c[0].eepromFile = images / "bus0.eeprom";
        c[1].eepromFile = images / "bus1.eeprom";
        return c;
    };
    {
        Up cards(withImages());
        for (int a = 0; a < 16; ++a) {
            // The two cards get different values, 0x10 to 0x1F and 0xA0 to 0xAF, so data written
            // to the wrong card cannot pass for the right one.
            ASSERT_EQ(PIQ_WriteEeprom(0, a, 0x10 + a), 0) << a;
            ASSERT_EQ(PIQ_WriteEeprom(1, a, 0xA0 + a), 0) << a;
        }
        for (int card = 0; card < 2; ++card) {
            sim::Eeprom& e = cards.CardAt(BusOfCard(card)).CardEeprom();
            for (int a = 0; a < 16; ++a) EXPECT_EQ(e.Byte(0xE0 + a), (card ? 0xA0 : 0x10) + a) << card << " " << a;
        }
    }
    // A new start reads back what the images kept.
    Up again(withImages());
    for (int card = 0; card < 2; ++card)
        for (int a = 0; a < 16; ++a) {
            uint8_t b = 0;
            ASSERT_EQ(PIQ_ReadEeprom(card, a, &b), 0);
            EXPECT_EQ(b, (card ? 0xA0 : 0x10) + a) << card << " " << a;
        }
    std::ifstream image(images / "bus1.eeprom", std::ios::binary);  // physical card 0
    std::vector<char> bytes((std::istreambuf_iterator<char>(image)), {});
    ASSERT_EQ(bytes.size(), 256u);
    // Card 0's user byte 15 was written as 0x10 + 15 = 0x1F, and the user area starts at 0xE0,
    // which puts it at 0xEF.
    EXPECT_EQ(uint8_t(bytes[0xEF]), 0x1F);
}

TEST(GrabkitEeprom, AddressesAndRefusals) {
    Up cards(TwoCardsReversed());
    cards.CardAt(BusOfCard(0)).CardEeprom().SetByte(0xEF, 0x77);
    cards.CardAt(BusOfCard(0)).CardEeprom().SetByte(0x30, 0x31);
    uint8_t b = 0;
    EXPECT_EQ(PIQ_ReadEeprom(0, 15, &b), 0);  // user area byte 15 is EEPROM byte 0xEF
    EXPECT_EQ(b, 0x77);
    // Unlike the user area calls, this one takes an address in the whole EEPROM, with no 0xE0
    // added.
    EXPECT_EQ(PIQ_In_ReadEeprom(0, 0x30, &b), 0);
    EXPECT_EQ(b, 0x31);
    EXPECT_EQ(PIQ_In_ReadEeprom(0, 0x130, &b), 0);  // the address's low byte
    EXPECT_EQ(b, 0x31);
    EXPECT_EQ(PIQ_In_ReadEeprom(1, 4, &b), 0);
    EXPECT_EQ(b, 2);  // model code
    uint16_t code = 0;
    EXPECT_EQ(PIQ_ReadCompanyCode(1, &code), 0);
    EXPECT_EQ(code, 0x4B58);
    ASSERT_EQ(PIQ_In_WriteEeprom(0, 0x31, 0x1234), 0);  // the data's low byte
    EXPECT_EQ(cards.CardAt(BusOfCard(0)).CardEeprom().Byte(0x31), 0x34);

    struct Refused {
        const char* what;
        std::function<int()> call;
    };
    // Each entry is called with one argument out of range or null and has to return 1. The user
    // area has addresses 0 to 15 and there are cards 0 and 1, so 16 and 2 are the first values
    // past the end.
    const Refused refused[] = {
        {"user address 16", [&] { return PIQ_ReadEeprom(0, 16, &b); }},
        {"user address -1", [&] { return PIQ_ReadEeprom(0, -1, &b); }},
        {"user write address 16", [] { return PIQ_WriteEeprom(0, 16, 1); }},
        {"no out", [] { return PIQ_ReadEeprom(0, 0, nullptr); }},
        {"card 2", [&] { return PIQ_ReadEeprom(2, 0, &b); }},
        {"card -1", [&] { return PIQ_ReadEeprom(-1, 0, &b); }},
        {"any byte, no out", [] { return PIQ_In_ReadEeprom(0, 0, nullptr); }},
        {"any byte, card 2", [&] { return PIQ_In_ReadEeprom(2, 0, &b); }},
        {"any write, card 2", [] { return PIQ_In_WriteEeprom(2, 0, 0); }},
        {"company code, no out", [] { return PIQ_ReadCompanyCode(0, nullptr); }},
        {"company code, card 2", [&] { return PIQ_ReadCompanyCode(2, &code); }},
    };
    for (const Refused& r : refused) EXPECT_EQ(r.call(), 1) << r.what;
}

TEST(GrabkitGain, AgcBitOnEveryChipAndRefusedWhileRunning) {
    Up cards({Card(21, 16)});
    for (int c = 0; c < 4; ++c) EXPECT_EQ(cards.Chip(c).Peek(kAdc) & 0x10u, 0u) << c;  // on after init
    ASSERT_EQ(PIQ_SetAGCDisabled(), 0);
    // The bit works in reverse: set means gain control is off, clear means it is on. The export
    // takes no device number and has to reach all four chips.
    for (int c = 0; c < 4; ++c) EXPECT_EQ(cards.Chip(c).Peek(kAdc) & 0x10u, 0x10u) << c;
    ASSERT_EQ(PIQ_SetAGCEnabled(), 0);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(cards.Chip(c).Peek(kAdc) & 0x10u, 0u) << c;

    ASSERT_EQ(PIQ_StartCapture(), 0);
    EXPECT_EQ(PIQ_SetAGCDisabled(), 1);
    EXPECT_EQ(PIQ_SetAGCEnabled(), 1);
    EXPECT_EQ(PIQ_SetNewSwitchPort(), 1);
    // The refused calls must not have touched the register either, so the bit is still clear as
    // before the start.
    for (int c = 0; c < 4; ++c) EXPECT_EQ(cards.Chip(c).Peek(kAdc) & 0x10u, 0u) << c;
    ASSERT_EQ(PIQ_StopCapture(), 0);
    EXPECT_EQ(PIQ_SetNewSwitchPort(), 0);
}

TEST(GrabkitPortSequence, EntriesMustBePortsOfTheDevice) {
    Up cards({Card(21, 16)});  // four ports per device
    uint8_t seq[30] = {};
    for (int i = 0; i < 30; ++i) seq[i] = uint8_t(i % 4);
    EXPECT_EQ(PIQ_SetUserDefinePortSwitch(0, seq, 30), 0);
    EXPECT_EQ(PIQ_SetUserDefinePortSwitch(3, seq, 30), 0);
    // 30 + 0x10000 is 65566, whose low 16 bits are 30 again.
    EXPECT_EQ(PIQ_SetUserDefinePortSwitch(0, seq, 30 + 0x10000), 0);  // the length is 16-bit
    EXPECT_EQ(PIQ_SetUserDefinePortSwitch(4, seq, 30), 1);
    EXPECT_EQ(PIQ_SetUserDefinePortSwitch(-1, seq, 30), 1);
    EXPECT_EQ(PIQ_SetUserDefinePortSwitch(0, nullptr, 30), 1);
    EXPECT_EQ(PIQ_SetUserDefinePortSwitch(0, seq, 29), 1);
    // Only the last entry is wrong, one past ports 0 to 3, so the check has to go through the
    // whole sequence to find it.
    seq[29] = 4;
    EXPECT_EQ(PIQ_SetUserDefinePortSwitch(0, seq, 30), 1);
    EXPECT_EQ(PIQ_ClrUserDefinePortSwitch(0), 0);
    EXPECT_EQ(PIQ_ClrUserDefinePortSwitch(4), 1);
    EXPECT_EQ(PIQ_ClrUserDefinePortSwitch(-1), 1);
}

// Two relays switched from two threads while the watchdog kicks: all three
// rewrite the line registers of chip 0, and none may put back a stale copy
// of another's bit.
TEST(GrabkitRelays, SwitchesRacingEachOtherAndTheWatchdogKeepTheirBits) {
    Up cards({Card(2, 0)});
    ASSERT_EQ(PIQ_InitWatchDog(), 0);
    sim::Chip& chip = cards.Chip(0);
    std::atomic<int> lost{0};
    // Holds each thread until both have arrived, so that their loops overlap from the first switch
    // on.
    std::latch start(2);
    auto toggle = [&](int output) {
        start.arrive_and_wait();
        for (int i = 0; i < 50000; ++i) {
            const int on = i % 2 == 0;
            // Each thread reads its relay back right after switching it. Only this thread changes
            // that relay, so a different state means that another writer put an old copy of the
            // register back.
            if (PIQ_SetOutput(output, on) != 0 || chip.RelayOn(output) != (on != 0)) lost.fetch_add(1);
        }
    };
    {
        // The threads are joined at the end of this block, so the count below is final.
        std::jthread a(toggle, 0), b(toggle, 2);
    }
    EXPECT_EQ(lost.load(), 0);
    EXPECT_TRUE(chip.WatchdogEnabled());
    EXPECT_EQ(PIQ_CloseWatchDog(), 0);
    // The kicks must have kept coming during the 100000 switches, or the chip would have counted a
    // reset.
    EXPECT_EQ(chip.WatchdogResets(), 0);
}

TEST(GrabkitRegisters, NothingAnswersBeforeInitialisation) {
    int on = 0;
    uint8_t b = 0;
    // The arguments would be valid with a card set up, so the refusals come from the missing
    // set-up and not from a range check.
    EXPECT_EQ(PIQ_GetInput(0, &on), 1);
    EXPECT_EQ(PIQ_SetOutput(0, 1), 1);
    EXPECT_EQ(PIQ_ReadEeprom(0, 0, &b), 1);
    EXPECT_EQ(PIQ_In_WriteEeprom(0, 0, 0), 1);
    EXPECT_EQ(PIQ_ClrUserDefinePortSwitch(0), 1);
}
