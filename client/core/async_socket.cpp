/*
 * Gives one POSIX socket event callbacks. Open makes the descriptor, Select stores the handlers
 * and starts the notices, and the forwarding target's callback picks the handler by event. Open
 * must come before Select, which does nothing without a descriptor. The descriptor in fd_ also
 * decides whether an arriving notice is still current.
 */
#include "client/core/async_socket.h"

#include "platform/messages/forwarding_target.h"
#include "platform/net/async_select.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fl {

namespace {
constexpr uint32_t kSocketMessage = 0x0401;  // the notice's number on the socket's own target
}

AsyncSocket::AsyncSocket() = default;

AsyncSocket::~AsyncSocket() { Close(); }

bool AsyncSocket::Open(int type) {
    Close();
    fd_ = ::socket(AF_INET, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    return fd_ >= 0;
}

void AsyncSocket::Select(uint32_t events, Handlers handlers) {
    if (fd_ < 0) return;
    handlers_ = std::move(handlers);
    select_.reset();
    // One target serves all later Select calls: its callback reads fd_ and handlers_ when a notice
    // arrives, so it needs no rebuilding when they change.
    if (!target_)
        target_ = std::make_unique<platform::ForwardingTarget>(
            [this](uint32_t, uintptr_t fd, intptr_t lParam) -> long {
                if (int(fd) != fd_) return 0;  // a notice of a socket closed meanwhile
                // The event is in the low 16 bits: 0x00050001 gives 1.
                const uint32_t event = uint32_t(lParam) & 0xFFFF;
                if (event == platform::AsyncSelect::kRead && handlers_.read)
                    handlers_.read();
                else if (event == platform::AsyncSelect::kWrite && handlers_.write)
                    handlers_.write();
                else if (event == platform::AsyncSelect::kClose && handlers_.close)
                    handlers_.close();
                return 0;
            });
    select_ = std::make_unique<platform::AsyncSelect>(fd_, target_.get(), kSocketMessage, events);
}

void AsyncSocket::RearmRead() {
    if (select_) select_->Rearm(platform::AsyncSelect::kRead);
}

void AsyncSocket::RearmWrite() {
    if (select_) select_->Rearm(platform::AsyncSelect::kWrite);
}

void AsyncSocket::Close() {
    // The notifier goes first, while its descriptor is still open; once closed, the number may be
    // given to another file.
    select_.reset();
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    // The target stays until the next Select: a notice queued for the old
    // socket finds fd_ changed and is dropped.
}

std::string DottedAddress(uint32_t networkOrder) {
    in_addr a{};
    a.s_addr = networkOrder;
    char buf[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

}  // namespace fl
