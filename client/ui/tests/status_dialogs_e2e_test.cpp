// The status dialogs against the staged recorder: Kestra runs as its own
// process on 127.0.0.1 (simulated device, two relays and two alarm rules
// enabled, a level-1 account), this process logs in with that account and
// works the Relay Status and Alarm Status dialogs as a user would. What the
// recorder made of it is read back from the recorder itself: its relay and
// alarm list replies and its alarm file.

#include "client/core/control_socket.h"
#include "client/core/tests/recorder_process.h"
#include "client/ui/ez_list.h"
#include "client/ui/fl_status_dialogs.h"
#include "client/ui/tests/status_test_support.h"

#include <gtest/gtest.h>

#include <QListWidget>
#include <QPushButton>

#include <chrono>
#include <string>

namespace fl {
namespace {

using namespace fltest;
namespace fs = std::filesystem;

// Relay outputs 0 and 1 enabled; rules 0 and 1 enabled, each waiting for
// a sensor input the simulated device never raises.
std::string AlarmFile() {
    std::string rule;
    auto list = [](int n, const char* first) {
        std::string s = first;
        for (int i = 1; i < n; ++i) s += "3,";
        return s;
    };
    std::string out = "[output]\r\n0enb=1\r\n0nam=Relay 1\r\n1enb=1\r\n1nam=Relay 2\r\n2enb=0\r\n2nam=Spare\r\n";
    out += "[alarm]\r\nn=2\r\n";
    for (int r = 0; r < 2; ++r) {
        const std::string k = std::to_string(r);
        out += k + "nam=Rule " + std::to_string(r + 1) + "\r\n" + k + "ena=1\r\n";
        out += k + "cam=" + list(16, "3,") + "\r\n" + k + "sen=" + list(16, "1,") + "\r\n";
        out += k + "rec=" + list(16, "3,") + "\r\n" + k + "out=" + list(12, "3,") + "\r\n";
    }
    return out;
}

class StatusDialogsRun : public RecorderRun {
protected:
    void SetUp() override {
        UiApp();
        RecorderRun::SetUp();
        context_.user = &user_;
        context_.controls = &controls_;
    }
    void TearDown() override {
        controls_.clear();
        RecorderRun::TearDown();
    }

    // A fresh list reply of the recorder (the one the connection kept is
    // dropped first, so what is read came after everything sent before).
    void Fetch(uint16_t command) {
        CControlSocket& c = *controls_[0];
        std::vector<uint16_t>* ids = nullptr;
        if (command == rproto::CMD_QUERY_RELAYS) {
            ids = &c.relayIds;
            c.relayIds.clear(), c.relayStates.clear(), c.relayNames.clear();
            c.RequestRelayList();
        } else {
            ids = &c.alarmIds;
            c.alarmIds.clear(), c.alarmStates.clear(), c.alarmNames.clear();
            c.RequestAlarmList();
        }
        ASSERT_TRUE(PumpUntil([&] { return !ids->empty(); }, kRecorderPatienceMs)) << History();
    }

    // The dialog open, its list query answered, the recorder clicked.
    template <class Dlg>
    std::unique_ptr<Dlg> Open(std::vector<std::string> CControlSocket::*names) {
        auto dlg = std::make_unique<Dlg>(context_, nullptr);
        dlg->show();
        EXPECT_TRUE(PumpUntil([&] { return ((*controls_[0]).*names).size() >= 2; }, kRecorderPatienceMs));
        dlg->RecorderList()->setCurrentRow(0);
        dlg->OnRecorderClick(0);
        return dlg;
    }

    CUser user_;
    std::vector<std::unique_ptr<CControlSocket>> controls_;
    DialogContext context_;
};

TEST_F(StatusDialogsRun, RelayPulseAlarmDisableAndCancelSendingNothing) {
    const RunPorts ports;
    ASSERT_TRUE(ports.Ok());
    const uint16_t port = ports.control, discoveryPort = ports.discovery, recorderUdp = ports.recorderUdp;

    RecorderSetting("system", "hwType", 1);
    RecorderSetting("system", "AskLoginPwd", 3000);  // no log-in dialog at start
    RecorderSetting("LastGood", "name", std::string("admin"));
    RecorderSetting("LastGood", "monitor", 0);
    RecorderSetting("LastGood", "network", 1);
    RecorderSetting("Network\\RemoteView", "enable", 1);
    RecorderSetting("Network\\RemoteView", "port", port);
    RecorderSetting("Network\\Multicast", "port", discoveryPort);
    RecorderSetting("Network", "camera", 0xFFFF);
    for (int c = 0; c < 16; ++c) RecorderSetting(("cam" + std::to_string(c)).c_str(), "record", 0);
    // Accounts in the store's older reversible form, which a log-in accepts.
    RecorderSetting("Users", "n", 2);
    RecorderSetting("Users\\0", "", std::string("admin"));
    RecorderSetting("Users\\0", "password", std::string("YWRtaW4tcHc"));  // admin-pw
    RecorderSetting("Users\\0", "level", 0);
    RecorderSetting("Users\\1", "", std::string("keeper"));
    RecorderSetting("Users\\1", "password", std::string("b3AtcHctMQ"));  // op-pw-1
    RecorderSetting("Users\\1", "level", 1);
    RecorderSetting("Users\\1", "camera", 0xFFFF);
    WriteInstallFile("kxalarm.bin", AlarmFile());
    StartRecorder(recorderUdp);
    ASSERT_TRUE(PumpUntil([&] { return Listening(port); }, kRecorderPatienceMs)) << History();

    CServerManager r;
    r.name = "Kestra";
    r.address = "127.0.0.1";
    r.port = port;
    r.user = "keeper";
    r.password = "op-pw-1";
    user_.recorders.push_back(r);
    controls_.push_back(std::make_unique<CControlSocket>());
    CControlSocket& control = *controls_[0];
    ASSERT_EQ(control.Create(0), 0);
    ASSERT_TRUE(control.Connect(r.address, r.port));
    control.SendLogin(r.user, r.password);
    ASSERT_TRUE(PumpUntil([&] { return control.GetCameraMask() != 0; }, kRecorderPatienceMs)) << History();

    // Relay Status: relay 1 on with a Duration of 3 s, OK.
    {
        auto dlg = Open<CRelayStatusDlg>(&CControlSocket::relayNames);
        ASSERT_EQ(dlg->ItemList()->RowCount(), 3);
        EXPECT_EQ(dlg->GetRelayCellText(0, kStatusNameColumn), "Relay 1");
        EXPECT_EQ(dlg->GetRelayCellText(0, kStatusStateColumn), "1");  // off
        ClickCell(*dlg->ItemList(), 0, kStatusStateColumn);
        EXPECT_EQ(dlg->GetRelayCellText(0, kStatusStateColumn), "0");
        const QString three = "3";
        dlg->ItemList()->EndLabelEdit(0, dlg->ItemList()->ColumnPosition(kStatusDurationColumn), &three);
        EXPECT_EQ(dlg->GetRelayCellText(0, kStatusDurationColumn), "3");
        dlg->OnOK();
    }
    Fetch(rproto::CMD_QUERY_RELAYS);
    ASSERT_GE(control.relayStates.size(), 2u);
    EXPECT_EQ(control.relayStates[0], 1) << "relay 1 is on";
    EXPECT_EQ(control.relayStates[1], 0);
    const auto on = std::chrono::steady_clock::now();
    // Off again once its pulse ends (checked only to come after).
    EXPECT_TRUE(PumpUntil(
        [&] {
            Fetch(rproto::CMD_QUERY_RELAYS);
            Pump(200);
            return !control.relayStates.empty() && control.relayStates[0] == 0;
        },
        kRecorderPatienceMs))
        << History();
    EXPECT_GT(std::chrono::steady_clock::now(), on);

    // Alarm Status: rule 2 disabled, OK.
    {
        auto dlg = Open<CAlarmStatusDlg>(&CControlSocket::alarmNames);
        ASSERT_EQ(dlg->ItemList()->RowCount(), 2);
        EXPECT_EQ(dlg->GetAlarmCellText(1, kStatusNameColumn), "Rule 2");
        EXPECT_EQ(dlg->GetAlarmCellText(1, kStatusStateColumn), "0");
        ClickCell(*dlg->ItemList(), 1, kStatusStateColumn);
        dlg->OnOK();
    }
    Fetch(rproto::CMD_QUERY_ALARMS);
    EXPECT_EQ(control.alarmStates, (std::vector<uint16_t>{1, 0}));
    EXPECT_NE(readFile(install_ / "kxalarm.bin").find("1ena=0"), std::string::npos);

    // Toggles, then Cancel: the recorder hears of none of it, and a later
    // look shows what it had.
    const std::string alarmFile = readFile(install_ / "kxalarm.bin");
    {
        auto dlg = Open<CAlarmStatusDlg>(&CControlSocket::alarmNames);
        ClickCell(*dlg->ItemList(), 0, kStatusStateColumn);
        ClickCell(*dlg->ItemList(), 1, kStatusStateColumn);
        dlg->CancelButton()->click();
        EXPECT_EQ(dlg->result(), QDialog::Rejected);
    }
    {
        auto dlg = Open<CRelayStatusDlg>(&CControlSocket::relayNames);
        ClickCell(*dlg->ItemList(), 1, kStatusStateColumn);
        const QString ten = "10";
        dlg->ItemList()->EndLabelEdit(1, dlg->ItemList()->ColumnPosition(kStatusDurationColumn), &ten);
        dlg->CancelButton()->click();
    }
    Fetch(rproto::CMD_QUERY_ALARMS);
    EXPECT_EQ(control.alarmStates, (std::vector<uint16_t>{1, 0}));
    Fetch(rproto::CMD_QUERY_RELAYS);
    EXPECT_EQ(control.relayStates, (std::vector<uint16_t>{0, 0, 0}));
    EXPECT_EQ(readFile(install_ / "kxalarm.bin"), alarmFile);
    EXPECT_TRUE(boxes.empty()) << boxes.at(0);
}

}  // namespace
}  // namespace fl
