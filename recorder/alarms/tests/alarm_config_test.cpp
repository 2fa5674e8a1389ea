/*
 * Checks how AlarmConfig and the alarmkeys parsers turn the alarm and map files into lists,
 * including missing, damaged and oversized input. The AlarmKeys tests call the parsers on plain
 * strings; the AlarmFiles tests work on files in a temporary directory, load them through config
 * and compare the results. Some load twice with one config, so they also show that a load replaces
 * what the previous one left.
 */
#include "recorder/alarms/alarm_config.h"
#include "recorder/alarms/alarm_keys.h"
#include "alarm_test_env.h"

#include "platform/ini/ini.h"

namespace {

using alarmkeys::MapPoint;

class AlarmFiles : public ::testing::Test {
protected:
    platform::test::TempDir dir{"kx-alarmcfg"};
    std::filesystem::path alarm = dir.path() / "kxalarm.bin";
    std::filesystem::path map = dir.path() / "kxmap.bin";
    AlarmConfig config;
    void SetUp() override { config.SetFiles(alarm, map); }
};

struct ListCase {
    const char* text;
    std::vector<int> want;  // first entries; the rest stay 3
};

TEST(AlarmKeys, IntListsFillFromTheFrontSkippingEmptyFields) {
    // An empty field takes up no slot, so 1,,2 fills slots 0 and 1. Of the 18 numbers from 5 to 22
    // the array keeps 12, text that is no number reads as 0, and a value beyond int stops at
    // 2147483647.
    const ListCase cases[] = {
        {"1,,2", {1, 2}},
        {"", {}},
        {"5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22", {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
        {"x,7,", {0, 7}},
        {"-4,99999999999999", {-4, 2147483647}},
        {",,,,", {}},
    };
    for (const auto& c : cases) {
        std::array<int, 12> v;
        v.fill(3);
        alarmkeys::ParseIntList(c.text, v);
        for (size_t i = 0; i < v.size(); ++i)
            EXPECT_EQ(v[i], i < c.want.size() ? c.want[i] : 3) << c.text << " entry " << i;
    }
}

TEST(AlarmKeys, ConditionsOutsideZeroToThreeReadAsThree) {
    // Not filled beforehand, unlike the array in the test above: the 3 expected in slot 15 has to
    // come from the parser itself.
    std::array<int, 16> v;
    alarmkeys::ParseConditionList("1,4,-1,2,0,65539,3", v);
    const std::array<int, 7> want{1, 3, 3, 2, 0, 3, 3};
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(v[i], want[i]) << i;
    EXPECT_EQ(v[15], 3);
}

TEST(AlarmKeys, PointListsRoundTripAndDropAHalfPair) {
    std::array<MapPoint, 3> p{MapPoint{1, 2}, MapPoint{-1, -1}, MapPoint{300, 40}};
    const std::string text = alarmkeys::FormatPointList(p);
    EXPECT_EQ(text, "1,2,-1,-1,300,40,");
    std::array<MapPoint, 3> back;
    alarmkeys::ParsePointList(text, back);
    EXPECT_EQ(back, p);
    // The 7 has no partner, so the second point has to be a default one and not a point with x 7.
    alarmkeys::ParsePointList("5,6,7", back);
    EXPECT_EQ(back[0], (MapPoint{5, 6}));
    EXPECT_EQ(back[1], MapPoint{});
    EXPECT_EQ(alarmkeys::FormatIntList(std::array<int, 3>{1, 2, 3}), "1,2,3,");
}

TEST_F(AlarmFiles, SensorsAndRelaysPerCardWithGapsDefaultNamesAndIndexKeys) {
    WriteText(alarm,
              "[input]\n5nam=\n9nam=Door\n9enb=1\n9not=backdoorlongnote1234\n"
              "[output]\n4nam=Siren\n4enb=1\n4not=relay note\n");
    // Card 1 has no pins: card 2's sensors keep indices 8-11, relays 6-8.
    CardsOnlyDevice dev({4, 0, 4}, {3, 0, 3});
    config.LoadSensorInputs(&dev);
    config.LoadRelayOutputs(&dev);
    // An index is the card number times a fixed 4 sensors or 3 relays, plus the pin. So s[5] is
    // card 2, pin 1: 2 * 4 + 1 = 9, and it takes the 9nam, 9enb and 9not keys. Default names count
    // from 1, so index 1 is "Sensor 2".
    const auto& s = config.Sensors();
    ASSERT_EQ(s.size(), 8u);
    EXPECT_EQ(s[4]->index, 8);
    EXPECT_EQ(s[4]->card, 2);
    EXPECT_EQ(s[1]->name, "Sensor 2");
    EXPECT_EQ(s[5]->name, "Door");
    EXPECT_EQ(s[5]->enabled, 1);
    EXPECT_EQ(s[5]->note, "backdoorlongnot");  // 15 characters
    const auto& r = config.Relays();
    ASSERT_EQ(r.size(), 6u);
    EXPECT_EQ(r[3]->index, 6);
    EXPECT_EQ(r[1]->name, "Relay 2");
    EXPECT_EQ(r[3]->name, "Relay 7");
    // Relay index 4 exists only with card 1's outputs.
    CardsOnlyDevice full({4, 4}, {3, 3});
    // Index 4 is 1 * 3 + 1, the second relay of card 1, so the 4nam keys apply now. The size stays
    // 6 and not 12 because the first list is replaced.
    config.LoadRelayOutputs(&full);
    ASSERT_EQ(config.Relays().size(), 6u);
    EXPECT_EQ(config.Relays()[4]->name, "Siren");
    EXPECT_EQ(config.Relays()[4]->note, "relay note");
    EXPECT_EQ(config.Relays()[4]->enabled, 1);
}

TEST_F(AlarmFiles, RulesReadWithDefaultsAndAConditionlessRuleIsDisabledInTheFile) {
    const auto wav = dir.path() / "a.wav";
    WriteText(wav, "RIFFxxxxWAVE");
    // Rule 1 has no condition; rule 2 has a sensor condition but a sound file that does not exist.
    // With n=3, 21Rsec can only be rule 2's key 1Rsec.
    WriteText(alarm, "[alarm]\nn=3\n"
                     "0nam=Front\n0ena=1\n0cam=1,,2\n0out=1,0\n0wav=" + wav.string() + "\n0mod=Line 1\n"
                     "1nam=Empty\n1ena=1\n"
                     "2ena=1\n2sen=1\n2wav=/nowhere/x.wav\n2tim=-1\n2ivl=60\n21Rsec=0\n");
    config.LoadAlarmRules();
    const auto& rules = config.Rules();
    ASSERT_EQ(rules.size(), 3u);
    const AlarmRule& a = *rules[0];
    EXPECT_EQ(a.enabled, 1);
    EXPECT_EQ(a.cameraConditions[0], 1);
    EXPECT_EQ(a.cameraConditions[1], 2);
    EXPECT_EQ(a.cameraConditions[2], 3);
    EXPECT_EQ(a.relayActions[0], 1);
    EXPECT_EQ(a.relayActions[1], 0);
    EXPECT_EQ(a.relayActions[2], 3);
    EXPECT_EQ(a.holdSeconds, 15);
    EXPECT_EQ(a.activationSeconds, 15);
    EXPECT_EQ(a.mailInterval, 15);
    EXPECT_EQ(a.mailTimes, 15);
    ASSERT_TRUE(a.soundImage);
    EXPECT_EQ(a.soundImage->size(), 12u);
    EXPECT_EQ(a.modem, "Line 1");
    // No condition at all: disabled here and in the file.
    EXPECT_EQ(rules[1]->enabled, 0);
    // The empty default tells a written 0 from a missing key; the file said 1 before the load.
    EXPECT_EQ(platform::ini::getString(alarm, "alarm", "1ena", ""), "0");
    EXPECT_EQ(rules[2]->enabled, 1);
    EXPECT_FALSE(rules[2]->soundImage);
    EXPECT_EQ(rules[2]->mailTimes, -1);
    EXPECT_EQ(rules[2]->holdSeconds, 0);
}

TEST_F(AlarmFiles, BadFilesGiveDefaultsOrCappedCounts) {
    struct Case {
        const char* what;
        std::string text;
        size_t rules;
    };
    // The junk text is given its length, as a string built from the literal alone would end at the
    // leading zero byte.
    const Case cases[] = {
        {"missing file", "", 0},
        {"negative n", "[alarm]\nn=-5\n", 0},
        {"n not a number", "[alarm]\nn=lots\n", 0},
        {"huge n", "[alarm]\nn=99999999\n", size_t(kMaxAlarmRulesRead)},
        {"binary junk", std::string("\0\xff[alarm\n\x01=\x02\n", 14), 0},
    };
    for (const auto& c : cases) {
        // An empty text stands for no file, so the one from the previous case has to go first.
        std::filesystem::remove(alarm);
        if (!c.text.empty()) WriteText(alarm, c.text);
        config.LoadAlarmRules();
        EXPECT_EQ(config.Rules().size(), c.rules) << c.what;
    }
}

TEST_F(AlarmFiles, EmapsWithPointListsAndMissingKeys) {
    WriteText(map, "[General]\nn=2\n[Emap0]\nname=Hall\nInfo=ground floor\npath=/maps/hall.bmp\n"
                   "PtCam=10,20,30,40,\nPtSnr=1,2,3\n[Emap1]\n");
    config.LoadEmaps();
    const auto& maps = config.Emaps();
    ASSERT_EQ(maps.size(), 2u);
    EXPECT_EQ(maps[0]->name, "Hall");
    // Numbers pair up in order: 10,20 is camera 0 and 30,40 camera 1. The 3 at the end of PtSnr is
    // half a pair and is dropped.
    EXPECT_EQ(maps[0]->cameras[1], (MapPoint{30, 40}));
    EXPECT_EQ(maps[0]->cameras[2], MapPoint{});
    EXPECT_EQ(maps[0]->sensors[0], (MapPoint{1, 2}));
    EXPECT_EQ(maps[0]->sensors[1], MapPoint{});
    for (const auto& p : maps[0]->relays) EXPECT_EQ(p, MapPoint{});
    EXPECT_EQ(maps[1]->picture, "");
    WriteText(map, "[General]\nn=0\n");
    config.LoadEmaps();
    EXPECT_TRUE(config.Emaps().empty());
}

TEST_F(AlarmFiles, SetupTreeDropsItemsBeforeAListEmptiesAndRefillsAfter) {
    std::vector<std::string> notices;
    config.SetSetupTreeNotices({[&](int k) { notices.push_back("delete " + std::to_string(k)); },
                                [&](int k) { notices.push_back("fill " + std::to_string(k)); }});
    CardsOnlyDevice dev({4}, {3});
    config.LoadSensorInputs(&dev);
    config.LoadAlarmRules();
    config.ClearAll();
    // Each load reports delete before fill, here 4 for the sensors and 7 for the rules; ClearAll
    // reports deletes only, including 5 and 12, which no load in this test reported.
    const std::vector<std::string> want{"delete 4", "fill 4", "delete 7", "fill 7",
                                        "delete 4", "delete 5", "delete 7", "delete 12"};
    EXPECT_EQ(notices, want);
}

}  // namespace
