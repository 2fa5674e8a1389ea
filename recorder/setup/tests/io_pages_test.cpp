/*
 * Runs the sensor and relay setup pages against a scripted device and a real config loaded from a
 * small file. A page is given its record by a select message that carries the record's address as
 * an integer. It then shows the record, writes edits back on update, and reads or switches the
 * device through its Test button. Selecting 0 stands for leaving the page and brings up the save
 * prompt if something changed. The addresses hold until the config lists are loaded again, after
 * which the page has to let go of its record.
 */
#include "recorder/setup/io_pages.h"

#include "page_test_env.h"
#include "recorder/alarms/tests/cards_only_device.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <fstream>
#include <map>

namespace {

// Two cards of four inputs and three outputs; scripted inputs, recorded
// switches.
class IoDevice : public CardsOnlyDevice {
public:
    // Points are numbered straight through the cards: card 1, input 1 is 1 x 4 + 1 = 5, and card
    // 1, output 1 is 1 x 3 + 1 = 4. The tests use these two, so a mixed-up card or channel would
    // show.
    IoDevice() : CardsOnlyDevice({4, 4}, {3, 3}) {
        for (uint32_t c = 0; c < 2; ++c) {
            for (uint32_t i = 0; i < 4; ++i) inputs.emplace_back(c * 4 + i);
            for (uint32_t o = 0; o < 3; ++o) outputs.emplace_back(c * 3 + o);
        }
    }
    int GetInput(const CCaptureInput& in, uint32_t& cell) override {
        reads.push_back(int(in.index));
        // An input that no test has scripted reads as 0, because the map creates a missing entry
        // with that value.
        cell = state[int(in.index)];
        return 0;
    }
    int SetOutput(const CCaptureOutput& out, uint8_t on) override {
        switches.emplace_back(int(out.index), on != 0);
        return 0;
    }
    std::map<int, uint32_t> state;
    std::vector<int> reads;
    std::vector<std::pair<int, bool>> switches;
};

class IoPages : public PageTest {
protected:
    void SetUp() override {
        PageTest::SetUp();
        // The stream is a temporary that closes at the end of the statement, so the text is on
        // disk before the config loads it. Neither section gives a count n, and sensor 5 is still
        // read.
        std::ofstream(dir.path() / "kxalarm.bin")
            << "[input]\n5nam=Back door\n5enb=0\n5not=porch\n[output]\n4nam=Siren\n4enb=1\n";
        config.SetFiles(dir.path() / "kxalarm.bin", dir.path() / "kxmap.bin");
        config.LoadSensorInputs(&device);
        config.LoadRelayOutputs(&device);
    }
    intptr_t Sensor(int i) { return reinterpret_cast<intptr_t>(config.Sensors()[size_t(i)].get()); }
    intptr_t Relay(int i) { return reinterpret_cast<intptr_t>(config.Relays()[size_t(i)].get()); }
    IoDevice device;
    AlarmConfig config;
};

TEST_F(IoPages, SensorLoadShowsTheRecordAndUpdateStoresCutFields) {
    FInputSetting page(&config, &device);
    page.OnPageMessage(setuppage::kMessage, setuppage::kSelect, Sensor(5));
    // Sensor 6: card 2, input 2.
    EXPECT_EQ(page.NumberText(1000), "6");
    // Numbers are shown from 1: index 5 gives 5 / 4 = 1, shown as card 2, and 5 % 4 = 1, shown as
    // input 2.
    EXPECT_EQ(page.NumberText(1002), "2");
    EXPECT_EQ(page.NumberText(1003), "2");
    EXPECT_EQ(page.NameEdit()->text().toStdString(), config.Sensors()[5]->name);
    EXPECT_FALSE(page.EnableBox()->isChecked());
    // A disabled point has a disabled Test; Enable enables it before Update.
    EXPECT_FALSE(page.TestButton()->isEnabled());
    // click() sends the clicked signal as a user's press does, which setChecked would not. The
    // record itself stays disabled until the update.
    page.EnableBox()->click();
    EXPECT_TRUE(page.TestButton()->isEnabled());
    EXPECT_TRUE(page.UpdateButton()->isEnabled());
    // The field lengths: name 16, sensor comment 15.
    page.NameEdit()->setFocus();
    page.NameEdit()->selectAll();
    // Typed as keys, so the field's own limit cuts the text: sixteen characters of it are "Front
    // door of th", which the update then stores.
    QTest::keyClicks(page.NameEdit(), "Front door of the shop");
    page.CommentEdit()->selectAll();
    QTest::keyClicks(page.CommentEdit(), "123456789012345X");
    EXPECT_EQ(page.NameEdit()->text().size(), 16);
    EXPECT_EQ(page.CommentEdit()->text().toStdString(), "123456789012345");
    page.RunUpdate();
    auto* s = config.Sensors()[5].get();
    EXPECT_EQ(s->name, "Front door of th");
    EXPECT_EQ(s->note, "123456789012345");
    EXPECT_EQ(s->enabled, 1);
    EXPECT_FALSE(page.UpdateButton()->isEnabled());
    EXPECT_FALSE(page.RestoreButton()->isEnabled());
    page.show();
    SaveScreen(&page, "sensor");
}

TEST_F(IoPages, SensorTestPollsTheInputAndRestoreStopsIt) {
    FInputSetting page(&config, &device);
    // The file disables this sensor and a disabled button ignores click(), so the record is
    // enabled before the page loads it.
    config.Sensors()[5]->enabled = 1;
    page.OnPageMessage(setuppage::kMessage, setuppage::kSelect, Sensor(5));
    page.TestButton()->click();
    EXPECT_TRUE(page.Testing());
    device.state[5] = 1;
    // Polling by hand gives the lamp its new state at once, without waiting for the timer.
    page.Poll();
    EXPECT_EQ(page.LampState(), FIoPointSetting::kOn);
    EXPECT_EQ(device.reads.back(), 5);  // card 1 x 4 + input 1
    device.state[5] = 0;
    page.Poll();
    EXPECT_EQ(page.LampState(), FIoPointSetting::kOff);
    // The timer polls by itself every 500 ms.
    device.state[5] = 1;
    // The count taken here lets the wait see a read that the test did not cause. Ten seconds
    // against a 500 ms period leaves room for a slow machine.
    const size_t before = device.reads.size();
    EXPECT_TRUE(QTest::qWaitFor([&] { return device.reads.size() > before; }, 10000));
    // Restore reloads and stops the test; the lamp is offline again.
    page.NameEdit()->setText("x");
    // setText does not send textEdited as typing does, so the changed mark is set by hand.
    page.MarkChanged();
    page.RunRestore();
    EXPECT_FALSE(page.Testing());
    EXPECT_EQ(page.LampState(), FIoPointSetting::kOffline);
    EXPECT_EQ(page.NameEdit()->text().toStdString(), config.Sensors()[5]->name);
    // A second press stops a running test.
    page.TestButton()->click();
    page.TestButton()->click();
    EXPECT_FALSE(page.Testing());
}

TEST_F(IoPages, RelayTestSwitchesAndStaysAfterLeaving) {
    FOutputSetting page(&config, &device);
    page.OnPageMessage(setuppage::kMessage, setuppage::kSelect, Relay(4));
    EXPECT_EQ(page.NumberText(1000), "5");
    EXPECT_EQ(page.NumberText(1002), "2");
    EXPECT_EQ(page.NumberText(1003), "2");
    EXPECT_TRUE(page.TestButton()->isEnabled());
    EXPECT_TRUE(page.DefaultButton()->isHidden());
    page.TestButton()->click();
    ASSERT_EQ(device.switches.size(), 1u);
    EXPECT_EQ(device.switches[0], std::make_pair(4, true));
    EXPECT_EQ(page.LampState(), FIoPointSetting::kOn);
    EXPECT_EQ(config.Relays()[4]->on, 1);
    page.show();
    SaveScreen(&page, "relay");
    // Leaving the page keeps the relay as tested.
    page.OnPageMessage(setuppage::kMessage, setuppage::kSelect, 0);
    // Still one switch: selecting 0 sent nothing to the device. The page also keeps its record, so
    // the next press turns the same relay 4 off.
    EXPECT_EQ(device.switches.size(), 1u);
    EXPECT_EQ(config.Relays()[4]->on, 1);
    page.TestButton()->click();
    EXPECT_EQ(device.switches.back(), std::make_pair(4, false));
    EXPECT_EQ(config.Relays()[4]->on, 0);
    // The relay comment takes 16 characters.
    page.CommentEdit()->setFocus();
    QTest::keyClicks(page.CommentEdit(), "12345678901234567");
    EXPECT_EQ(page.CommentEdit()->text().size(), 16);
}

TEST_F(IoPages, SavePromptYesUpdatesNoRestoresAndAStaleRecordIsDropped) {
    FOutputSetting page(&config, &device);
    page.OnPageMessage(setuppage::kMessage, setuppage::kSelect, Relay(4));
    // Yes stores "Horn"; No then drops "Bell" and brings the stored name back, so both rounds end
    // on "Horn" in the record and in the field.
    for (int answerYes : {1, 0}) {
        answer = answerYes ? IDYES : IDNO;
        page.NameEdit()->setText(answerYes ? "Horn" : "Bell");
        page.MarkChanged();
        boxes.clear();
        page.OnPageMessage(setuppage::kMessage, setuppage::kSelect, 0);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(config.Relays()[4]->name, "Horn");
        EXPECT_EQ(page.NameEdit()->text().toStdString(), answerYes ? "Horn" : "Horn");
    }
    // Without changes nothing is asked.
    boxes.clear();
    page.OnPageMessage(setuppage::kMessage, setuppage::kSelect, 0);
    EXPECT_TRUE(boxes.empty());
    // The lists are rebuilt: the page no longer touches the freed record.
    config.LoadRelayOutputs(&device);
    // The old records were freed by the load, and a press on Test must find no record instead of
    // following the old address.
    page.TestButton()->click();
    EXPECT_TRUE(device.switches.empty());
    // A record of another kind loads nothing.
    page.OnPageMessage(setuppage::kMessage, setuppage::kSelect, Sensor(0));
    // The address is that of a sensor, and the relay page looks for it among relays, so it is left
    // without a record and switches nothing.
    page.TestButton()->click();
    EXPECT_TRUE(device.switches.empty());
}

}  // namespace
