// The Alarm, Relay and Sensor Status dialogs offscreen, worked through
// their lists with the mouse and the list's editor hand-over, against
// recorders' control ends that record what is sent; each dialog with rows
// saved as a PNG under screens/client/ for review.

#include "client/ui/fl_status_dialogs.h"
#include "client/ui/tests/status_test_support.h"
#include "shared/skin/skin_library.h"

#include <gtest/gtest.h>

#include <QListWidget>
#include <QPushButton>

#include <filesystem>

namespace fl {
namespace {

using namespace fltest;
namespace fs = std::filesystem;

// Opens the three status dialogs offscreen on top of the fixture's fake recorders and checks both
// what they display and which packets reach the recorders. The tests walk a table that pairs a
// command with its dialog kind, list query, window title and picture name. A dialog is built,
// shown, given a recorder click and then edited through its item list before OK or Cancel ends it.
// List replies go straight into the connections, which outlive a single dialog, so a change that
// leaked from one dialog would show up in the next.
struct KindCase {
    int command;
    StatusKind kind;
    uint16_t query;
    const char* title;
    const char* screen;
};
const KindCase kKinds[] = {
    {kAlarmStatusCommand, StatusKind::Alarms, rproto::CMD_QUERY_ALARMS, "Alarm Status", "alarm_status.png"},
    {kRelayStatusCommand, StatusKind::Relays, rproto::CMD_QUERY_RELAYS, "Relay Status", "relay_status.png"},
    {kSensorStatusCommand, StatusKind::Sensors, rproto::CMD_QUERY_SENSORS, "Sensor Status", "sensor_status.png"},
};

// Sensors leaves the switch and is built by the final return, so the function yields a dialog on
// every path and the switch still names each kind without a default.
std::unique_ptr<CStatusDlg> Make(StatusKind kind, DialogContext& context, const SkinLibrary* skin) {
    switch (kind) {
        case StatusKind::Alarms: return std::make_unique<CAlarmStatusDlg>(context, skin);
        case StatusKind::Relays: return std::make_unique<CRelayStatusDlg>(context, skin);
        case StatusKind::Sensors: break;
    }
    return std::make_unique<CSensorStatusDlg>(context, skin);
}

class StatusDialogsTest : public StatusRecordersTest {
protected:
    // The dialog open, recorder `index` clicked.
    std::unique_ptr<CStatusDlg> OpenAt(StatusKind kind, int index, const SkinLibrary* skin = nullptr) {
        auto dlg = Make(kind, context_, skin);
        dlg->show();
        QApplication::processEvents();
        // Setting the current row moves the selection but is not a mouse click, so the click
        // handler is called directly afterwards; the item list gets its rows from that handler.
        dlg->RecorderList()->setCurrentRow(index);
        dlg->OnRecorderClick(index);
        return dlg;
    }
    static void EditDuration(CStatusDlg& dlg, int row, const char* text) {
        const QString value = text;
        // The list expects a column position while the tests use column ids, hence the conversion.
        // The text is passed by pointer, the way an editor hands over what was typed, and the
        // local string lives until the call returns.
        dlg.ItemList()->EndLabelEdit(row, dlg.ItemList()->ColumnPosition(kStatusDurationColumn), &value);
    }
};

TEST_F(StatusDialogsTest, OpeningAsksEveryRecorderAndTheListWaitsForAClick) {
    for (const KindCase& k : kKinds) {
        SCOPED_TRACE(k.title);
        // No recorder: both lists empty, the item list disabled.
        {
            // The user has no recorders, and controls_ is still empty because AddRecorder is first
            // called further down. The dialog is declared last in this block, so it is destroyed
            // before the context and user it was given.
            CUser none;
            DialogContext empty;
            empty.user = &none;
            empty.controls = &controls_;
            auto dlg = Make(k.kind, empty, nullptr);
            EXPECT_EQ(dlg->windowTitle().toStdString(), k.title);
            EXPECT_EQ(dlg->RecorderList()->count(), 0);
            EXPECT_EQ(dlg->ItemList()->RowCount(), 0);
            EXPECT_FALSE(dlg->ItemList()->isEnabled());
            // Alarm and Relay Status have a Cancel button; for Sensor Status the accessor returns
            // null, so callers must not use it blindly.
            EXPECT_EQ(dlg->CancelButton() != nullptr, k.kind != StatusKind::Sensors);
        }
    }
    FakeRecorder& lobby = AddRecorder("Lobby");
    FakeRecorder& yard = AddRecorder("Yard");
    for (const KindCase& k : kKinds) {
        SCOPED_TRACE(k.title);
        auto dlg = Make(k.kind, context_, nullptr);
        ASSERT_EQ(dlg->RecorderList()->count(), 2);
        EXPECT_EQ(dlg->RecorderList()->item(1)->text().toStdString(), "Yard");
        // Reading up to the marker also drains the recorder's queue, so the next kind in the loop
        // finds its own query alone. The index passed must belong to the same recorder as the
        // fake: 0 for Lobby, 1 for Yard.
        EXPECT_EQ(SentUntilMarker(lobby, 0), std::vector<uint16_t>{k.query});
        EXPECT_EQ(SentUntilMarker(yard, 1), std::vector<uint16_t>{k.query});
        EXPECT_FALSE(dlg->ItemList()->isEnabled());
        // The reply comes; the rows are those of the recorder clicked, at the click.
        Reply(1, k.query, {{0, 1, "One"}, {1, 0, "Two"}});
        EXPECT_EQ(dlg->ItemList()->RowCount(), 0);
        dlg->RecorderList()->setCurrentRow(1);
        dlg->OnRecorderClick(1);
        EXPECT_TRUE(dlg->ItemList()->isEnabled());
        ASSERT_EQ(dlg->ItemList()->RowCount(), 2);
        EXPECT_EQ(dlg->ItemList()->GetCellText(1, kStatusNameColumn).toStdString(), "Two");
        // The cell text is an image number and runs opposite to the state: entry 0 was reported
        // with state 1 and reads "0".
        EXPECT_EQ(dlg->ItemList()->GetCellText(0, kStatusStateColumn).toStdString(), "0");
        // A recorder that never answered shows no rows.
        dlg->RecorderList()->setCurrentRow(0);
        // Lobby was sent the query too, but the test hands a reply to recorder 1 alone, so the
        // rows of Yard must disappear here instead of lingering.
        dlg->OnRecorderClick(0);
        EXPECT_EQ(dlg->ItemList()->RowCount(), 0);
        // Nothing selected: the list is disabled.
        dlg->RecorderList()->clearSelection();
        EXPECT_FALSE(dlg->ItemList()->isEnabled());
    }
}

TEST_F(StatusDialogsTest, StatusCellClicksToggleAlarmsAndRelaysOnly) {
    AddRecorder("Lobby");
    Reply(0, rproto::CMD_QUERY_ALARMS, {{0, 1, "Door"}, {1, 0, "Window"}});
    Reply(0, rproto::CMD_QUERY_RELAYS, {{0, 1, "Siren"}, {1, 0, "Lamp"}});
    Reply(0, rproto::CMD_QUERY_SENSORS, {{0, 1, "PIR"}, {1, 0, "Door"}});
    const struct {
        StatusKind kind;
        int row, column;
        const char* before;
        const char* after;
    } cases[] = {
        {StatusKind::Alarms, 0, kStatusStateColumn, "0", "1"},
        {StatusKind::Alarms, 1, kStatusStateColumn, "1", "0"},
        {StatusKind::Alarms, 0, kStatusNameColumn, "0", "0"},  // not the status cell
        {StatusKind::Relays, 1, kStatusStateColumn, "1", "0"},
        {StatusKind::Relays, 1, kStatusDurationColumn, "1", "1"},
        {StatusKind::Sensors, 0, kStatusStateColumn, "0", "0"},
        {StatusKind::Sensors, 1, kStatusStateColumn, "1", "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.kind)) + " " + std::to_string(c.row) + "," + std::to_string(c.column));
        // A new dialog for each case starts again from the reported states, because the toggle of
        // the case before was not confirmed with OK. Lamp goes from "1" to "0" in one relay case
        // and is back at "1" in the next.
        auto dlg = OpenAt(c.kind, 0);
        EXPECT_EQ(dlg->GetCellText(c.row, kStatusStateColumn), c.before);
        // A first click selects the row, a second one on the focused row
        // would open an editor; each is a click on the cell.
        ClickCell(*dlg->ItemList(), c.row, c.column);
        EXPECT_EQ(dlg->GetCellText(c.row, kStatusStateColumn), c.after);
        // An editor opened by the click is closed before the dialog goes out of scope.
        if (QWidget* editor = dlg->ItemList()->ActiveEditor()) editor->close();
    }
}

TEST_F(StatusDialogsTest, ADurationOutsideSixteenBitsIsRefusedWithAMessage) {
    FakeRecorder& f = AddRecorder("Lobby");
    Reply(0, rproto::CMD_QUERY_RELAYS, {{0, 0, "Siren"}, {1, 0, "Lamp"}});
    // The reply entries carry id, state and name but no Duration, so the Durations are put on the
    // connection directly, one per relay in row order.
    controls_[0]->relayPulse = {4, 0};
    auto dlg = OpenAt(StatusKind::Relays, 0);
    // The steps share one dialog, so the value shown carries over: after "12" is accepted, the
    // refused 65536 must leave 12 and not the original 4. Cut to sixteen bits, 70000 would become
    // 70000 - 65536 = 4464.
    const struct {
        const char* text;
        const char* shown;
        bool message;
    } steps[] = {
        {"70000", "4", true},  // never 4464
        {"abc", "4", true},
        {"", "4", true},
        {"12", "12", false},
        {"65536", "12", true},
        {"65535", "65535", false},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.text);
        boxes.clear();
        EditDuration(*dlg, 0, s.text);
        EXPECT_EQ(dlg->ItemList()->GetCellText(0, kStatusDurationColumn).toStdString(), s.shown);
        if (s.message) {
            // The message appears once the event loop runs, not necessarily inside the edit call,
            // so the test pumps until a box is recorded. The accepted steps pump as well, to give
            // an unwanted message the chance to appear.
            ASSERT_TRUE(PumpUntil([&] { return !boxes.empty(); }));
            EXPECT_EQ(boxes[0], "Please enter a duration from 0 to 65535 seconds.");
        } else {
            Pump(0);
            EXPECT_TRUE(boxes.empty());
        }
    }
    dlg->OnOK();
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    // The body is id, state and Duration per relay: relay 0 goes out with 65535, the last accepted
    // text, and the untouched relay 1 with 0.
    EXPECT_EQ(NextOf(f, rproto::CMD_SET_RELAYS), Words({0, 0, 65535, 1, 0, 0}));
}

TEST_F(StatusDialogsTest, CancelSendsNothingAndLeavesNothingForLater) {
    FakeRecorder& f = AddRecorder("Lobby");
    Reply(0, rproto::CMD_QUERY_ALARMS, {{0, 1, "Door"}});
    Reply(0, rproto::CMD_QUERY_RELAYS, {{0, 0, "Siren"}});
    for (StatusKind kind : {StatusKind::Alarms, StatusKind::Relays}) {
        auto dlg = OpenAt(kind, 0);
        ClickCell(*dlg->ItemList(), 0, kStatusStateColumn);
        if (kind == StatusKind::Relays) EditDuration(*dlg, 0, "30");
        dlg->CancelButton()->click();
        EXPECT_EQ(dlg->result(), QDialog::Rejected);
    }
    // The two queries come from opening the dialogs. A set command between or after them would
    // mean that Cancel had sent something.
    EXPECT_EQ(SentUntilMarker(f, 0), (std::vector<uint16_t>{rproto::CMD_QUERY_ALARMS, rproto::CMD_QUERY_RELAYS}));
    EXPECT_EQ(controls_[0]->alarmStates, std::vector<uint16_t>{1});
    EXPECT_EQ(controls_[0]->relayStates, std::vector<uint16_t>{0});
    // The next OK sends what the recorder reported.
    auto alarms = OpenAt(StatusKind::Alarms, 0);
    alarms->OnOK();
    // Opening this dialog sent another query first; NextOf skips packets of other commands until
    // the set command arrives.
    EXPECT_EQ(NextOf(f, rproto::CMD_SET_ALARMS), Words({0, 1}));
    auto relays = OpenAt(StatusKind::Relays, 0);
    relays->OnOK();
    EXPECT_EQ(NextOf(f, rproto::CMD_SET_RELAYS), Words({0, 0, 0}));
    // The Sensor Status dialog's OK only closes.
    auto sensors = OpenAt(StatusKind::Sensors, 0);
    sensors->OnOK();
    EXPECT_EQ(sensors->result(), QDialog::Accepted);
    // The NextOf calls above have consumed everything up to the relay set command, so the query
    // sent on opening is all that may remain; a further packet would come from OK.
    EXPECT_EQ(SentUntilMarker(f, 0), std::vector<uint16_t>{rproto::CMD_QUERY_SENSORS});
}

TEST_F(StatusDialogsTest, ScreensWithRows) {
    SkinLibrary skin;
    ASSERT_TRUE(LoadStagedSkin(skin, dir_));
    // The strip is cut into square icons whose order matters, since a status cell's text is the
    // index of its icon: 0 the tick, 1 the barred circle.
    const std::vector<QImage> icons =
        SkinLibrary::splitIconStrip(skin.bitmap(kStatusImagesBitmap), kStatusImageSize);
    ASSERT_EQ(icons.size(), 2u);
    // The tick is green, the barred circle red, the ground transparent.
    EXPECT_EQ(icons[0].pixelColor(0, 0).alpha(), 0);
    EXPECT_GT(icons[0].pixelColor(6, 12).green(), 100);
    EXPECT_GT(icons[1].pixelColor(8, 2).red(), 150);

    AddRecorder("Lobby");
    AddRecorder("Yard");
    Reply(0, rproto::CMD_QUERY_ALARMS, {{0, 1, "Front door"}, {1, 0, "Back door"}, {2, 1, "Motion hall"}});
    Reply(0, rproto::CMD_QUERY_RELAYS, {{0, 1, "Siren"}, {1, 0, "Lamp"}, {2, 0, "Gate"}});
    Reply(0, rproto::CMD_QUERY_SENSORS, {{0, 1, "PIR hall"}, {1, 0, "Window"}, {2, 0, "Smoke"}, {3, 1, "Door"}});
    controls_[0]->relayPulse = {5, 0, 120};
    // SaveScreen creates just the base folder, and saving a picture does not create missing
    // folders, so the subfolder has to exist beforehand.
    fs::create_directories(fs::path(FL_TEST_SCREENS_DIR) / "client");
    for (const KindCase& k : kKinds) {
        auto dlg = OpenAt(k.kind, 0, &skin);
        ASSERT_EQ(dlg->ItemList()->Images().size(), 2u);
        ASSERT_GE(dlg->ItemList()->RowCount(), 3);
        QApplication::processEvents();
        SaveScreen(*dlg, (std::string("client/") + k.screen).c_str());
    }
}

TEST_F(StatusDialogsTest, RunStatusDialogOpensTheCommandsDialog) {
    for (const KindCase& k : kKinds) {
        QString title;
        // RunStatusDialog blocks until its dialog closes, so the timer is queued first and fires
        // inside the dialog's own event loop. There it waits for the modal window, notes the title
        // and rejects the dialog, which lets the call below return.
        QTimer::singleShot(0, [&] {
            PumpUntil([] { return QApplication::activeModalWidget() != nullptr; });
            QWidget* w = QApplication::activeModalWidget();
            title = w->windowTitle();
            static_cast<QDialog*>(w)->reject();
        });
        RunStatusDialog(nullptr, context_, nullptr, k.command);
        EXPECT_EQ(title.toStdString(), k.title);
    }
    // No timer is queued to close a dialog here, so the call has to return by itself.
    RunStatusDialog(nullptr, context_, nullptr, 2015);  // not a status command: nothing opens
}

}  // namespace
}  // namespace fl
