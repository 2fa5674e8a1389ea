// The PTZ camera's serial port: open once, exclusive, the failure reported
// on the screen or only in the history log, writes bounded.

#include "recorder/devices/com_port.h"

#include "recorder/core/history_log.h"
#include "platform/msgbox/message_box.h"
#include "platform/testing/pseudo_terminal.h"
#include "platform/testing/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace ps = platform::serial;
using platform::test::PseudoTerminal;

namespace {

// Gives each test two ports: COM1 is a pseudo terminal whose far end the test can read, and COM2
// names a device that does not exist. Message boxes are collected in boxes_ instead of being
// shown.
class ComPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("KX_REGISTRY_FILE", (dir_.path() / "registry.dat").c_str(), 1);
        SetHistoryLogPath((dir_.path() / "history.log").string());
        setMessageBoxHandlerForTesting([this](const std::string&, const std::string& text, unsigned) {
            boxes_.push_back(text);
            return IDOK;
        });
        ASSERT_TRUE(ps::setDevicePath(1, pty_.slavePath()));
        ASSERT_TRUE(ps::setDevicePath(2, (dir_.path() / "no-such-tty").string()));
    }
    void TearDown() override {
        // The handler captures this fixture, so it has to go before the fixture does.
        setMessageBoxHandlerForTesting({});
        ps::setDevicePath(1, "");
        ps::setDevicePath(2, "");
    }
    std::string history() {
        // Opened anew at each call, so it sees what was logged up to now; a file that was never
        // written gives an empty string.
        std::ifstream in(dir_.path() / "history.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    platform::test::TempDir dir_{"comport"};
    PseudoTerminal pty_;
    std::vector<std::string> boxes_;
    const ps::LineSettings pelco_{2400, 8, ps::Parity::None, ps::StopBits::One};
};

TEST_F(ComPortTest, OpensOnceAndWritesWhatItIsGiven) {
    CComPort port;
    ASSERT_TRUE(port.Open(1, pelco_));
    EXPECT_TRUE(port.Open(1, pelco_)) << "a second open keeps the port";
    const uint8_t msg[] = {0xFF, 0x01, 0x00, 0x08, 0x20, 0x00, 0x29};
    // Sizes of 0 and below must put nothing on the line; a stray byte would shift the eight bytes
    // compared below, seven from Write and one from WriteByte.
    EXPECT_EQ(port.Write(msg, 0), 0);
    EXPECT_EQ(port.Write(msg, -3), 0);
    EXPECT_EQ(port.Write(msg, 7), 7);
    EXPECT_TRUE(port.WriteByte(0x42));
    const auto got = pty_.read(8);
    EXPECT_EQ(got, (std::vector<uint8_t>{0xFF, 0x01, 0x00, 0x08, 0x20, 0x00, 0x29, 0x42}));
    EXPECT_TRUE(port.Close());
    EXPECT_TRUE(port.Close());
    EXPECT_EQ(port.Write(msg, 7), 0) << "closed";
    EXPECT_TRUE(boxes_.empty());
}

// holder keeps COM1 open through the whole test, so second can fail only because the port is
// taken.
TEST_F(ComPortTest, APortHeldElsewhereShowsTheMessageOnceAndStaysPortless) {
    CComPort holder, second;
    ASSERT_TRUE(holder.Open(1, pelco_));
    EXPECT_FALSE(second.Open(1, pelco_));
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0], CComPort::kOpenFailedText);
    const uint8_t b = 1;
    EXPECT_EQ(second.Write(&b, 1), 0);
    EXPECT_NE(history().find("This ComPort is using or not find: COM1"), std::string::npos);
}

TEST_F(ComPortTest, AFailureForARemoteOwnerIsOnlyLogged) {
    CComPort port;
    EXPECT_FALSE(port.Open(2, pelco_, ComOpenReport::HistoryLog));
    EXPECT_TRUE(boxes_.empty());
    EXPECT_NE(history().find("COM2"), std::string::npos);
    // The log has to name the device path as well as the port number.
    EXPECT_NE(history().find("no-such-tty"), std::string::npos);
}

TEST_F(ComPortTest, OneAndAHalfStopBitsWithEightBitBytesIsRefused) {
    CComPort port;
    // COM1 is present and free here, so the refusal comes from the line settings alone.
    EXPECT_FALSE(port.Open(1, {2400, 8, ps::Parity::None, ps::StopBits::OneAndHalf}, ComOpenReport::HistoryLog));
    EXPECT_NE(history().find("1.5 stop bits need 5-bit bytes"), std::string::npos);
}

}  // namespace
