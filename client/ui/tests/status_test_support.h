#pragma once
// What the status dialogs' tests share: recorders of the user as control
// ends on 127.0.0.1 that record what the client sends, list replies handed
// to the connections, and "what was sent before this marker", which shows
// that nothing was sent without waiting for a time.

#include "client/core/control_socket.h"
#include "client/core/users.h"
#include "client/ui/ez_list.h"
#include "client/ui/fl_dialogs.h"
#include "client/ui/tests/ui_test_support.h"

#include <gtest/gtest.h>

#include <QTest>

#include <memory>
#include <string>
#include <vector>

namespace fltest {

// A left click in the middle of a cell of the item list, as the user makes it.
inline void ClickCell(fl::CEzListCtrl& list, int row, int columnId) {
    QRect cell;
    const int position = list.ColumnPosition(columnId);
    ASSERT_TRUE(list.GetCellRect(row, position, cell)) << row << "," << columnId;
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, cell.center());
    QApplication::processEvents();
}

struct StatusEntry {
    uint16_t id, state;
    std::string name;
};

class StatusRecordersTest : public NetTest {
protected:
    void SetUp() override {
        UiApp();
        NetTest::SetUp();
        context_.user = &user_;
        context_.controls = &controls_;
    }
    void TearDown() override {
        controls_.clear();
        NetTest::TearDown();
    }

    // Recorder i of the user with its control connection standing.
    FakeRecorder& AddRecorder(const std::string& name) {
        fakes_.push_back(std::make_unique<FakeRecorder>());
        FakeRecorder& f = *fakes_.back();
        fl::CServerManager s;
        s.name = name;
        s.address = "127.0.0.1";
        s.port = f.port();
        user_.recorders.push_back(s);
        auto c = std::make_unique<fl::CControlSocket>();
        c->Create(0);
        c->Connect("127.0.0.1", f.port());
        EXPECT_TRUE(f.Accept());
        EXPECT_TRUE(PumpUntil([&] { return !c->IsConnecting(); }));
        controls_.push_back(std::move(c));
        return f;
    }

    // A list reply {u16 id, u16 state, name NUL}... as recorder i's connection receives it.
    void Reply(size_t recorder, uint16_t command, const std::vector<StatusEntry>& entries) {
        std::vector<uint8_t> body;
        for (const StatusEntry& e : entries) {
            const auto w = Words({e.id, e.state}, e.name);
            body.insert(body.end(), w.begin(), w.end());
            body.push_back(0);
        }
        const auto p = Packet(command, body);
        ASSERT_GT(controls_.at(recorder)->HandlePacket(p), 0);
    }

    // The body of the next packet of that command the recorder receives
    // ({0xEE} when none comes).
    static std::vector<uint8_t> NextOf(FakeRecorder& f, uint16_t command) {
        for (;;) {
            const std::vector<uint8_t> p = f.Next();
            if (p.empty()) return {0xEE};
            if (platform::le::get16(p.data() + 6) == command) return {p.begin() + 8, p.end()};
        }
    }

    // The commands recorder i received before a marker its connection
    // sends now (the connection keeps the order).
    std::vector<uint16_t> SentUntilMarker(FakeRecorder& f, size_t recorder) {
        std::vector<uint16_t> seen;
        EXPECT_EQ(controls_.at(recorder)->RequestServerInfo(), 0);
        for (;;) {
            const std::vector<uint8_t> p = f.Next();
            if (p.empty()) {
                ADD_FAILURE() << "the marker never came";
                return seen;
            }
            const uint16_t command = platform::le::get16(p.data() + 6);
            if (command == rproto::CMD_QUERY_SERVER_NAME) return seen;
            seen.push_back(command);
        }
    }

    fl::CUser user_;
    std::vector<std::unique_ptr<fl::CControlSocket>> controls_;
    std::vector<std::unique_ptr<FakeRecorder>> fakes_;
    fl::DialogContext context_;
};

}  // namespace fltest
