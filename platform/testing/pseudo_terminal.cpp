/*
 * Opens a pseudo-terminal pair and moves bytes through its master end, so that a test can act as
 * the device on a serial line. The constructor makes both ends raw and only the master
 * non-blocking; the read methods therefore wait in poll before they read, and write waits there
 * when the terminal has no room. Both descriptors belong to the object until its destructor closes
 * them.
 */
#include "platform/testing/pseudo_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace platform::test {

namespace {

void makeRaw(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return;
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
}

}  // namespace

PseudoTerminal::PseudoTerminal() {
    char name[128] = {};
    if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
        throw std::system_error(errno, std::generic_category(), "openpty");
    }
    makeRaw(master_);
    makeRaw(slave_);
    // The current flags are read first so that adding O_NONBLOCK keeps them.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    slavePath_ = name;
}

PseudoTerminal::~PseudoTerminal() {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
}

std::vector<uint8_t> PseudoTerminal::read(size_t count, std::chrono::milliseconds timeout) {
    std::vector<uint8_t> out;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (out.size() < count) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{master_, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the clock check, which ends the loop once
        // less than a whole millisecond is left.
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        uint8_t buf[4096];
        // Never takes more than is still wanted, so surplus bytes wait in the terminal for the
        // next call.
        const ssize_t n = ::read(master_, buf, std::min(sizeof buf, count - out.size()));
        if (n > 0) out.insert(out.end(), buf, buf + n);
    }
    return out;
}

std::vector<uint8_t> PseudoTerminal::readUntilQuiet(std::chrono::milliseconds quiet) {
    std::vector<uint8_t> out;
    for (;;) {
        // The full quiet time starts again after each chunk, so a sender that never pauses keeps
        // this loop going.
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(quiet.count())) <= 0) return out;
        uint8_t buf[4096];
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) return out;
        out.insert(out.end(), buf, buf + n);
    }
}

bool PseudoTerminal::write(const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        // The terminal's buffer is full. Whatever poll returns, the next write finds out whether
        // there is room.
        if (n < 0 && errno == EAGAIN) {
            pollfd p{master_, POLLOUT, 0};
            poll(&p, 1, 1000);
            continue;
        }
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool PseudoTerminal::write(const std::string& text) { return write(std::vector<uint8_t>(text.begin(), text.end())); }

}  // namespace platform::test
