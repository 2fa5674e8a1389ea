// The status dialogs' rules against recorders' control ends on 127.0.0.1
// that record every packet the client sends: list queries on opening,
// toggles and Durations kept apart from the connections' lists, OK sending
// whole lists, Cancel sending nothing now or later.

#include "client/core/control_socket.h"
#include "client/ui/status_edits.h"
#include "client/ui/tests/status_test_support.h"

#include <gtest/gtest.h>

namespace fl {
namespace {

using namespace fltest;

// Exercises StatusEdits, the rules behind the status dialogs, without a window. An object is made
// for one kind over the connections' lists, ShowRecorder picks the recorder whose rows are edited,
// and Toggle and SetDuration collect changes inside the object. Commit then sends whole lists and
// stores them in the connections, while Discard drops the changes. The tests compare three places
// throughout: the cell texts, the connection's own vectors and the packets a fake recorder
// received.
class StatusEditsTest : public StatusRecordersTest {};

TEST_F(StatusEditsTest, EachKindAsksEveryConnectedRecorderForItsList) {
    const struct {
        StatusKind kind;
        uint16_t query;
    } cases[] = {{StatusKind::Alarms, rproto::CMD_QUERY_ALARMS},
                 {StatusKind::Relays, rproto::CMD_QUERY_RELAYS},
                 {StatusKind::Sensors, rproto::CMD_QUERY_SENSORS}};
    FakeRecorder& a = AddRecorder("Lobby");
    FakeRecorder& b = AddRecorder("Yard");
    controls_.push_back(nullptr);  // a third record without a connection is passed over
    for (const auto& c : cases) {
        StatusEdits edits(c.kind, &controls_);
        // The argument is the number of recorders to go through; 3 includes the null entry, which
        // must be skipped without being dereferenced.
        edits.RequestLists(3);
        // Reading up to the marker empties the queue, so the next kind is checked against its own
        // query alone.
        EXPECT_EQ(SentUntilMarker(a, 0), std::vector<uint16_t>{c.query});
        EXPECT_EQ(SentUntilMarker(b, 1), std::vector<uint16_t>{c.query});
    }
}

TEST_F(StatusEditsTest, CellTextsOfEachKind) {
    AddRecorder("Lobby");
    // The ids 4 and 9 differ from the row numbers on purpose: rows are addressed by their place in
    // the reply, so Window with id 9 is row 1.
    Reply(0, rproto::CMD_QUERY_ALARMS, {{4, 1, "Door"}, {9, 0, "Window"}});
    Reply(0, rproto::CMD_QUERY_RELAYS, {{0, 1, "Siren"}, {1, 0, "Lamp"}});
    Reply(0, rproto::CMD_QUERY_SENSORS, {{2, 0, "PIR"}});
    controls_[0]->relayPulse = {7, 0};
    const struct {
        StatusKind kind;
        int row, column;
        const char* text;
    } cases[] = {
        {StatusKind::Alarms, 0, kStatusNameColumn, "Door"},
        {StatusKind::Alarms, 0, kStatusStateColumn, "0"},  // enabled: the tick
        {StatusKind::Alarms, 1, kStatusStateColumn, "1"},  // disabled: the barred circle
        {StatusKind::Alarms, 1, kStatusDurationColumn, ""},
        {StatusKind::Alarms, 2, kStatusNameColumn, ""},  // no such row
        {StatusKind::Alarms, -1, kStatusNameColumn, ""},
        {StatusKind::Relays, 0, kStatusNameColumn, "Siren"},
        {StatusKind::Relays, 0, kStatusStateColumn, "0"},
        {StatusKind::Relays, 0, kStatusDurationColumn, "7"},
        {StatusKind::Relays, 1, kStatusDurationColumn, "0"},
        {StatusKind::Sensors, 0, kStatusNameColumn, "PIR"},
        {StatusKind::Sensors, 0, kStatusStateColumn, "1"},
        {StatusKind::Sensors, 0, 5, ""},
    };
    for (const auto& c : cases) {
        StatusEdits edits(c.kind, &controls_);
        // Until a recorder is shown there are no rows, so this call has to come before the cells
        // are read.
        edits.ShowRecorder(0);
        EXPECT_EQ(edits.CellText(c.row, c.column), c.text) << int(c.kind) << " " << c.row << "," << c.column;
    }
}

TEST_F(StatusEditsTest, DurationsAreWholeSecondsUpTo65535AndNothingElse) {
    // Spaces around the number and leading zeros are accepted. A sign, an exponent, a fraction, a
    // unit, a space between digits and a blank text are refused, and so is a number too long for
    // an integer, which must not wrap into the valid range.
    const struct {
        const char* text;
        bool ok;
        uint16_t seconds;
    } cases[] = {
        {"3", true, 3},         {"0", true, 0},          {" 42 ", true, 42},     {"007", true, 7},
        {"65535", true, 65535}, {"65536", false, 0},     {"70000", false, 0},    {"abc", false, 0},
        {"", false, 0},         {"   ", false, 0},       {"-1", false, 0},       {"+5", false, 0},
        {"1e3", false, 0},      {"3.5", false, 0},       {"5s", false, 0},       {"1 2", false, 0},
        {"99999999999999999999999", false, 0},
    };
    AddRecorder("Lobby");
    Reply(0, rproto::CMD_QUERY_RELAYS, {{0, 0, "Siren"}});
    for (const auto& c : cases) {
        // 9 is a filler that no accepted case expects, so a parser that reported success without
        // storing a value would be noticed.
        uint16_t seconds = 9;
        EXPECT_EQ(StatusEdits::ParseDuration(c.text, &seconds), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(seconds, c.seconds) << c.text;
        }

        // In the dialog's list: a refused text keeps the value shown before.
        StatusEdits edits(StatusKind::Relays, &controls_);
        edits.ShowRecorder(0);
        // A known 12 is stored first, so that a refused text has a value to fall back to that
        // differs from the reported Duration.
        ASSERT_EQ(edits.SetDuration(0, kStatusDurationColumn, "12"), StatusEdits::Edit::Accepted);
        EXPECT_EQ(edits.SetDuration(0, kStatusDurationColumn, c.text),
                  c.ok ? StatusEdits::Edit::Accepted : StatusEdits::Edit::Refused)
            << c.text;
        // The cell shows the parsed number and not the typed text: " 42 " reads back as "42" and
        // "007" as "7".
        EXPECT_EQ(edits.CellText(0, kStatusDurationColumn), c.ok ? std::to_string(c.seconds) : "12") << c.text;
    }
}

TEST_F(StatusEditsTest, OnlyARelayRowsDurationIsEditable) {
    AddRecorder("Lobby");
    Reply(0, rproto::CMD_QUERY_RELAYS, {{0, 0, "Siren"}});
    Reply(0, rproto::CMD_QUERY_ALARMS, {{0, 0, "Door"}});
    StatusEdits relays(StatusKind::Relays, &controls_);
    relays.ShowRecorder(0);
    // "5" is a valid Duration, so the result depends on the cell alone. NotEditable means the cell
    // takes no text at all, as opposed to Refused, which is about the text itself.
    EXPECT_EQ(relays.SetDuration(0, kStatusNameColumn, "5"), StatusEdits::Edit::NotEditable);
    EXPECT_EQ(relays.SetDuration(0, kStatusStateColumn, "5"), StatusEdits::Edit::NotEditable);
    // The recorder reported one relay, so row 1 lies past the end of the list.
    EXPECT_EQ(relays.SetDuration(1, kStatusDurationColumn, "5"), StatusEdits::Edit::NotEditable);
    StatusEdits alarms(StatusKind::Alarms, &controls_);
    alarms.ShowRecorder(0);
    EXPECT_EQ(alarms.SetDuration(0, kStatusDurationColumn, "5"), StatusEdits::Edit::NotEditable);
    // Attempts on cells that cannot be edited must not count as pending changes.
    EXPECT_FALSE(relays.HasChanges());
    EXPECT_FALSE(alarms.HasChanges());
}

TEST_F(StatusEditsTest, ToggledTwiceSendsTheStateOfTheOpening) {
    FakeRecorder& f = AddRecorder("Lobby");
    Reply(0, rproto::CMD_QUERY_ALARMS, {{3, 1, "Door"}, {8, 0, "Window"}});
    StatusEdits edits(StatusKind::Alarms, &controls_);
    edits.ShowRecorder(0);
    // Door is toggled twice and Window once, so one row returns to its reported state while the
    // other keeps a real change.
    EXPECT_TRUE(edits.Toggle(0));
    EXPECT_TRUE(edits.Toggle(1));
    EXPECT_EQ(edits.CellText(0, kStatusStateColumn), "1");
    EXPECT_EQ(edits.CellText(1, kStatusStateColumn), "0");
    EXPECT_TRUE(edits.Toggle(0));
    EXPECT_EQ(edits.CellText(0, kStatusStateColumn), "0");
    // The connection's list is the recorder's until OK.
    EXPECT_EQ(controls_[0]->alarmStates, (std::vector<uint16_t>{1, 0}));
    // Commit takes the number of recorders to go through and returns how many were sent a list.
    EXPECT_EQ(edits.Commit(1), 1);
    const auto sent = NextOf(f, rproto::CMD_SET_ALARMS);
    // The body is id and state per alarm: Door (3) is back at 1, and Window (8) went from 0 to 1.
    // Door is sent although nothing about it changed, because the packet carries the whole list.
    EXPECT_EQ(sent, Words({3, 1, 8, 1}));
    // Commit also writes the new states into the connection, so a dialog opened later starts from
    // what was sent, even before another reply.
    EXPECT_EQ(controls_[0]->alarmStates, (std::vector<uint16_t>{1, 1}));
}

TEST_F(StatusEditsTest, RelayOkSendsEveryRelayOfEveryRecorderThatAnswered) {
    FakeRecorder& a = AddRecorder("Lobby");
    FakeRecorder& b = AddRecorder("Yard");
    FakeRecorder& silent = AddRecorder("Garage");  // never answered: skipped
    Reply(0, rproto::CMD_QUERY_RELAYS, {{0, 0, "Siren"}, {1, 1, "Lamp"}, {2, 0, "Gate"}});
    Reply(1, rproto::CMD_QUERY_RELAYS, {{5, 0, "Horn"}});
    // Lamp gets a Duration of 9 that the test does not edit, to show that untouched values are
    // sent along and not reset.
    controls_[0]->relayPulse = {0, 9, 0};
    StatusEdits edits(StatusKind::Relays, &controls_);
    edits.ShowRecorder(0);
    ASSERT_TRUE(edits.Toggle(0));
    ASSERT_EQ(edits.SetDuration(0, kStatusDurationColumn, "3"), StatusEdits::Edit::Accepted);
    // Three recorders are gone through and two counted, since Garage has no list to send.
    EXPECT_EQ(edits.Commit(3), 2);
    // Read in threes as id, state and Duration: Siren 0, 1, 3 with both edits, Lamp 1, 1, 9 and
    // Gate 2, 0, 0 as they were.
    EXPECT_EQ(NextOf(a, rproto::CMD_SET_RELAYS), Words({0, 1, 3, 1, 1, 9, 2, 0, 0}));
    // Yard was neither shown nor edited, yet its list is sent unchanged.
    EXPECT_EQ(NextOf(b, rproto::CMD_SET_RELAYS), Words({5, 0, 0}));
    EXPECT_TRUE(SentUntilMarker(silent, 2).empty());
    // What was sent stays with the connection: the Duration for the next time.
    EXPECT_EQ(controls_[0]->relayPulse, (std::vector<uint16_t>{3, 9, 0}));
    // After Commit the edits count as sent, so nothing is left pending.
    EXPECT_FALSE(edits.HasChanges());
}

TEST_F(StatusEditsTest, DiscardedChangesAreNeverSentLater) {
    FakeRecorder& f = AddRecorder("Lobby");
    Reply(0, rproto::CMD_QUERY_RELAYS, {{0, 0, "Siren"}, {1, 0, "Lamp"}});
    Reply(0, rproto::CMD_QUERY_ALARMS, {{0, 1, "Door"}});
    {
        StatusEdits relays(StatusKind::Relays, &controls_);
        relays.ShowRecorder(0);
        relays.Toggle(1);
        relays.SetDuration(1, kStatusDurationColumn, "30");
        StatusEdits alarms(StatusKind::Alarms, &controls_);
        alarms.ShowRecorder(0);
        alarms.Toggle(0);
        // Both objects are also destroyed at the end of this block, so the checks below cover
        // Discard and destruction together.
        relays.Discard();  // Cancel
        alarms.Discard();
        EXPECT_FALSE(relays.HasChanges());
    }
    // Not even a query is expected, because RequestLists was not called and creating the object or
    // showing a recorder asks for nothing.
    EXPECT_TRUE(SentUntilMarker(f, 0).empty());
    EXPECT_EQ(controls_[0]->relayStates, (std::vector<uint16_t>{0, 0}));
    EXPECT_EQ(controls_[0]->relayPulse, (std::vector<uint16_t>{0, 0}));
    EXPECT_EQ(controls_[0]->alarmStates, (std::vector<uint16_t>{1}));
    // A later dialog's OK sends what the recorder reported.
    StatusEdits again(StatusKind::Relays, &controls_);
    again.ShowRecorder(0);
    again.Commit(1);
    // Lamp goes out as 1, 0, 0: neither the toggle nor the 30 seconds from the discarded object
    // came back.
    EXPECT_EQ(NextOf(f, rproto::CMD_SET_RELAYS), Words({0, 0, 0, 1, 0, 0}));
}

TEST_F(StatusEditsTest, SensorsChangeNothingAndSendNothing) {
    FakeRecorder& f = AddRecorder("Lobby");
    Reply(0, rproto::CMD_QUERY_SENSORS, {{0, 1, "PIR"}});
    StatusEdits edits(StatusKind::Sensors, &controls_);
    edits.ShowRecorder(0);
    // Toggle reports whether the row changed; for sensors it returns false even though row 0
    // exists.
    EXPECT_FALSE(edits.Toggle(0));
    EXPECT_EQ(edits.CellText(0, kStatusStateColumn), "0");
    EXPECT_EQ(edits.Commit(1), 0);
    EXPECT_TRUE(SentUntilMarker(f, 0).empty());
}

TEST_F(StatusEditsTest, RepliesWhileOpenShowLiveButTheRowsStayUntilTheNextClick) {
    AddRecorder("Lobby");
    Reply(0, rproto::CMD_QUERY_ALARMS, {{0, 1, "Door"}, {1, 1, "Window"}, {2, 0, "Roof"}});
    StatusEdits edits(StatusKind::Alarms, &controls_);
    EXPECT_EQ(edits.RowCount(), 0);
    // The row count is fixed at this call, while the cell texts are looked up in the connection's
    // list when asked for. The checks after the second reply rest on that difference.
    edits.ShowRecorder(0);
    ASSERT_EQ(edits.RowCount(), 3);
    ASSERT_TRUE(edits.Toggle(1));  // Window: the user's choice, disabled
    // A reply with changed states and one entry less.
    Reply(0, rproto::CMD_QUERY_ALARMS, {{0, 0, "Door"}, {1, 1, "Window"}});
    EXPECT_EQ(edits.RowCount(), 3);
    EXPECT_EQ(edits.CellText(0, kStatusStateColumn), "1");  // the recorder's new state
    // The new reply still reports Window as enabled, which would read "0", so the "1" can come
    // from nothing but the pending toggle.
    EXPECT_EQ(edits.CellText(1, kStatusStateColumn), "1");  // the user's choice stands
    EXPECT_EQ(edits.CellText(2, kStatusNameColumn), "");    // beyond the list now
    // Row 2 is still counted but no longer has an entry behind it, so a toggle there must fail and
    // not touch memory past the shortened list.
    EXPECT_FALSE(edits.Toggle(2));
    edits.ShowRecorder(0);
    // Showing the same recorder again takes the count anew from the shorter list.
    EXPECT_EQ(edits.RowCount(), 2);
    // No recorder, and a recorder index without a connection.
    edits.ShowRecorder(-1);
    EXPECT_EQ(edits.RowCount(), 0);
    // There is a single connection, so index 7 is out of range and is treated like no selection:
    // the shown recorder becomes -1 and toggling has no row to act on.
    edits.ShowRecorder(7);
    EXPECT_EQ(edits.ShownRecorder(), -1);
    EXPECT_FALSE(edits.Toggle(0));
}

}  // namespace
}  // namespace fl
