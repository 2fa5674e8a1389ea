// Serial ports: the COM mapping, the settings check, exclusive opening, the
// line settings on a pseudo-terminal and bounded writes.

#include "platform/serial/serial_port.h"

#include "platform/testing/pseudo_terminal.h"
#include "platform/testing/temp_dir.h"

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <termios.h>

#include <cstdlib>
#include <memory>
#include <thread>

namespace ps = platform::serial;
using platform::test::PseudoTerminal;
using namespace std::chrono_literals;

namespace {

// Keeps the port mappings of these tests in a registry file of their own, and puts the ports back
// to their defaults after each test.
class SerialPortTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Static, so the directory lasts until the process ends and the registry file has a place
        // throughout the suite.
        static platform::test::TempDir dir("serial");
        setenv("KX_REGISTRY_FILE", (dir.path() / "registry.dat").c_str(), 1);
    }
    void TearDown() override {
        // The store is shared by the tests, so a mapping left behind would change the paths the
        // next one sees. Clearing a port that was not mapped does no harm.
        for (int n : {1, 2, 3}) ps::setDevicePath(n, "");
    }
};

TEST_F(SerialPortTest, PortsMapToDevicesBySettingWithDefaults) {
    EXPECT_EQ(ps::devicePath(1), "/dev/ttyS0");
    EXPECT_EQ(ps::devicePath(2), "/dev/ttyS1");
    // 0 and 257 lie just outside the valid range of 1 to 256 on either side.
    for (int bad : {0, -1, ps::kMaxPort + 1}) {
        EXPECT_EQ(ps::devicePath(bad), "") << bad;
        EXPECT_FALSE(ps::setDevicePath(bad, "/dev/null")) << bad;
    }
    ASSERT_TRUE(ps::setDevicePath(2, "/dev/ttyUSB0"));
    EXPECT_EQ(ps::devicePath(2), "/dev/ttyUSB0");
    // Mapping port 2 must leave its neighbour on the default.
    EXPECT_EQ(ps::devicePath(1), "/dev/ttyS0");
    ASSERT_TRUE(ps::setDevicePath(2, ""));
    EXPECT_EQ(ps::devicePath(2), "/dev/ttyS1");
}

// Each refused row breaks one rule and keeps the other fields valid, so the text of the refusal
// shows which check caught it. The casts give enum numbers that have no name.
TEST_F(SerialPortTest, SettingsCheckRefusesWhatTheLineCannotCarry) {
    struct Case {
        ps::LineSettings s;
        const char* refusalHas;  // nullptr: accepted
    } cases[] = {
        {{2400, 8, ps::Parity::None, ps::StopBits::One}, nullptr},
        {{4800, 7, ps::Parity::Mark, ps::StopBits::Two}, nullptr},
        {{300, 5, ps::Parity::Odd, ps::StopBits::OneAndHalf}, nullptr},
        {{2400, 8, ps::Parity::None, ps::StopBits::OneAndHalf}, "1.5 stop bits"},
        {{2400, 6, ps::Parity::None, ps::StopBits::OneAndHalf}, "1.5 stop bits"},
        {{0, 8, ps::Parity::None, ps::StopBits::One}, "baud"},
        {{2400, 4, ps::Parity::None, ps::StopBits::One}, "byte size"},
        {{2400, 9, ps::Parity::None, ps::StopBits::One}, "byte size"},
        {{2400, 8, static_cast<ps::Parity>(7), ps::StopBits::One}, "parity"},
        {{2400, 8, ps::Parity::None, static_cast<ps::StopBits>(-1)}, "stop bits"},
    };
    for (const Case& c : cases) {
        const std::string why = ps::checkSettings(c.s);
        if (!c.refusalHas) {
            EXPECT_EQ(why, "") << c.s.baudRate << " " << c.s.byteSize;
        } else {
            // Matches a fragment of the reason, so a refusal by the wrong check fails the test as
            // well.
            EXPECT_NE(why.find(c.refusalHas), std::string::npos) << why;
        }
    }
}

// 8-bit bytes without parity only: a pseudo-terminal of current kernels
// keeps CS8 and drops the parity flags whatever it is given, so other byte
// sizes and parity show only on a real port.
TEST_F(SerialPortTest, LineSettingsReachTheTerminal) {
    struct Case {
        ps::LineSettings s;
        speed_t speed;
        tcflag_t size;
        bool twoStop;
    } cases[] = {
        {{2400, 8, ps::Parity::None, ps::StopBits::One}, B2400, CS8, false},
        {{4800, 8, ps::Parity::None, ps::StopBits::Two}, B4800, CS8, true},
        {{9600, 8, ps::Parity::None, ps::StopBits::One}, B9600, CS8, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.s.baudRate);
        // A new terminal for each row, so settings left by the row before cannot make this one
        // pass.
        PseudoTerminal pty;
        ps::SerialPort port;
        std::string error;
        ASSERT_TRUE(port.openPath(pty.slavePath(), c.s, &error)) << error;
        termios t{};
        // Terminal settings belong to the terminal and not to one descriptor, so the
        // pseudo-terminal's own slave descriptor shows what the port applied.
        ASSERT_EQ(tcgetattr(pty.slaveFd(), &t), 0);
        EXPECT_EQ(cfgetospeed(&t), c.speed);
        EXPECT_EQ(t.c_cflag & CSIZE, c.size);
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStop);
        // ICANON would hold input back until a line ends, and ECHO would send received bytes back
        // to the other side.
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u) << "raw";
    }
}

TEST_F(SerialPortTest, BytesTravelBothWaysThroughTheMappedPort) {
    PseudoTerminal pty;
    ASSERT_TRUE(ps::setDevicePath(2, pty.slavePath()));
    ps::SerialPort port;
    std::string error;
    ASSERT_TRUE(port.open(2, {2400, 8, ps::Parity::None, ps::StopBits::One}, &error)) << error;
    EXPECT_EQ(port.path(), pty.slavePath());
    // The ten bytes include 0x00, 0xFF, CR and LF, which line processing in a terminal could alter
    // or interpret; arriving unchanged, they show that the port is raw.
    const uint8_t msg[] = {0xFF, 0x01, 0x00, 0x08, 0x00, 0x20, 0x29, 0x0D, 0x0A, 0x00};
    EXPECT_EQ(port.write(msg, sizeof msg, 5s), sizeof msg);
    EXPECT_EQ(pty.read(sizeof msg), std::vector<uint8_t>(msg, msg + sizeof msg));

    ASSERT_TRUE(pty.write("OK\r\n"));
    std::string got;
    uint8_t buf[16];
    // A read returns as soon as something is there, so the four bytes may come in pieces. The
    // break on 0 makes lost bytes fail the comparison below instead of looping on.
    while (got.size() < 4) {
        const size_t n = port.read(buf, sizeof buf, 10s);
        if (n == 0) break;
        got.append(reinterpret_cast<char*>(buf), n);
    }
    EXPECT_EQ(got, "OK\r\n");
    // A zero timeout makes read a poll: it returns at once when nothing is buffered or ready.
    EXPECT_EQ(port.read(buf, sizeof buf, 0ms), 0u) << "nothing more came";
}

TEST_F(SerialPortTest, APortIsHeldExclusivelyUntilClosed) {
    PseudoTerminal pty;
    ASSERT_TRUE(ps::setDevicePath(1, pty.slavePath()));
    const ps::LineSettings s{2400, 8, ps::Parity::None, ps::StopBits::One};
    // Two objects in one process: the hold has to work between them too, not just between
    // programs.
    ps::SerialPort first, second;
    ASSERT_TRUE(first.open(1, s));
    std::string error;
    EXPECT_FALSE(second.open(1, s, &error));
    // The path in the message tells the user which device is held, even though the port was asked
    // for by number.
    EXPECT_NE(error.find(pty.slavePath()), std::string::npos) << error;
    EXPECT_FALSE(second.isOpen());
    // Closing must release the hold at once, while the first object still exists.
    first.close();
    EXPECT_TRUE(second.open(1, s, &error)) << error;
}

// Walks through three points of refusal: the device cannot be opened, the settings fail the check
// before the device is touched, and the number has no path.
TEST_F(SerialPortTest, RefusalsLeaveThePortClosed) {
    PseudoTerminal pty;
    ps::SerialPort port;
    std::string error;
    EXPECT_FALSE(port.openPath("/nonexistent/ttyX", {}, &error));
    EXPECT_NE(error.find("/nonexistent/ttyX"), std::string::npos);
    EXPECT_FALSE(port.openPath(pty.slavePath(), {2400, 8, ps::Parity::None, ps::StopBits::OneAndHalf}, &error));
    EXPECT_NE(error.find("1.5 stop bits"), std::string::npos) << error;
    EXPECT_FALSE(port.open(0, {}, &error));
    EXPECT_FALSE(port.isOpen());
    const uint8_t b = 1;
    // A closed port returns 0 at once and does not use up the one-second timeout.
    EXPECT_EQ(port.write(&b, 1, 1s), 0u);
    EXPECT_EQ(port.read(nullptr, 0, 0ms), 0u);
}

TEST_F(SerialPortTest, AWriteToALineThatDoesNotDrainEndsAtItsBound) {
    PseudoTerminal pty;  // nobody reads the master: the terminal's buffer fills
    ps::SerialPort port;
    ASSERT_TRUE(port.openPath(pty.slavePath(), {}));
    // 4 << 20 is 4194304 bytes, far more than a pseudo-terminal buffers, so the write cannot
    // finish while nobody reads.
    std::vector<uint8_t> big(4 << 20, 0x55);
    const size_t sent = port.write(big.data(), big.size(), 300ms);
    // The count covers what was handed over before the deadline, so it must fall short of the
    // whole.
    EXPECT_LT(sent, big.size());
    // What was given up does not trail into the next message.
    pty.readUntilQuiet(100ms);
    const uint8_t next[] = {0xA0, 0x01};
    EXPECT_EQ(port.write(next, 2, 5s), 2u);
    // Bytes of the first write that had already reached the terminal may still come ahead of the
    // new message, so only the last two are compared. Leftover 0x55 bytes sent later would stand
    // in their place.
    const auto tail = pty.readUntilQuiet(300ms);
    ASSERT_GE(tail.size(), 2u);
    EXPECT_EQ(tail[tail.size() - 2], 0xA0);
    EXPECT_EQ(tail.back(), 0x01);
}

TEST_F(SerialPortTest, AWorkerThreadOpensAndWritesAPort) {
    PseudoTerminal pty;
    size_t sent = 0;
    std::string error;
    // A plain std::thread starts without an event dispatcher, so openPath has to provide one here.
    // The port is made, used and destroyed in this same thread.
    std::thread worker([&] {
        ps::SerialPort port;
        if (!port.openPath(pty.slavePath(), {}, &error)) return;
        const uint8_t b[] = {1, 2, 3};
        sent = port.write(b, 3, 5s);
    });
    // The join must come before error and sent are read: the worker writes both without a lock.
    worker.join();
    EXPECT_EQ(error, "");
    EXPECT_EQ(sent, 3u);
    // The worker's port is closed by now; the bytes it handed over are still there to read on the
    // master side.
    EXPECT_EQ(pty.read(3), (std::vector<uint8_t>{1, 2, 3}));
}

}  // namespace

int main(int argc, char** argv) {
    // Must exist before the tests run, because ensureEventDispatcher does nothing without an
    // application object, and the worker thread test depends on it.
    QCoreApplication app(argc, argv);  // as in the programs
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
