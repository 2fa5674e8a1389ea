#include "platform/net/async_select.h"

#include "platform/messages/message_target.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>

namespace platform {

AsyncSelect::AsyncSelect(int fd, MessageTarget* target, uint32_t message, uint32_t mask)
    : fd_(fd), target_(target), message_(message), mask_(mask) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    if (mask & (kRead | kAccept | kClose)) {
        read_ = std::make_unique<QSocketNotifier>(qintptr(fd), QSocketNotifier::Read);
        QObject::connect(read_.get(), &QSocketNotifier::activated, this, [this] { onReadable(); });
    }
    if (mask & kWrite) {
        write_ = std::make_unique<QSocketNotifier>(qintptr(fd), QSocketNotifier::Write);
        QObject::connect(write_.get(), &QSocketNotifier::activated, this, [this] { onWritable(); });
    }
}

AsyncSelect::~AsyncSelect() = default;

void AsyncSelect::Rearm(uint32_t events) {
    if (closed_) return;
    if ((events & (kRead | kAccept)) && read_) read_->setEnabled(true);
    if ((events & kWrite) && write_) write_->setEnabled(true);
}

void AsyncSelect::post(uint32_t event, int error) {
    if (target_) target_->post(message_, uintptr_t(fd_), intptr_t(event | (uint32_t(error & 0xFFFF) << 16)));
}

void AsyncSelect::onReadable() {
    read_->setEnabled(false);
    int listening = 0;
    socklen_t n = sizeof listening;
    if (::getsockopt(fd_, SOL_SOCKET, SO_ACCEPTCONN, &listening, &n) == 0 && listening) {
        if (mask_ & kAccept) post(kAccept, 0);
        return;
    }
    char probe;
    const ssize_t k = ::recv(fd_, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    if (k > 0) {
        if (mask_ & kRead) post(kRead, 0);
        return;
    }
    if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        read_->setEnabled(true);
        return;
    }
    // The peer closed (0) or the connection failed: one close notice.
    closed_ = true;
    if (write_) write_->setEnabled(false);
    if (mask_ & kClose) post(kClose, k < 0 ? errno : 0);
}

void AsyncSelect::onWritable() {
    write_->setEnabled(false);
    if (!closed_ && (mask_ & kWrite)) post(kWrite, 0);
}

}  // namespace platform
