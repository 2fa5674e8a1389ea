#include "platform/net/async_select.h"

#include "platform/messages/message_target.h"

#include <QSocketNotifier>
#include <QThread>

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

// A notifier is switched off only when it fires while its notice is not
// armed: switching it costs the event loop a wake-up, and an owner that
// acts inside its handler re-arms before the notifier could fire again.
void AsyncSelect::Rearm(uint32_t events) {
    if (closed_) return;
    if ((events & (kRead | kAccept)) && read_) {
        readArmed_ = true;
        if (!read_->isEnabled()) read_->setEnabled(true);
    }
    if ((events & kWrite) && write_) {
        writeArmed_ = true;
        if (!write_->isEnabled()) write_->setEnabled(true);
    }
}

void AsyncSelect::post(uint32_t event, int error) {
    if (!target_) return;
    const auto lParam = intptr_t(event | (uint32_t(error & 0xFFFF) << 16));
    // The notifier fires from the target thread's event loop, never inside
    // the owner's own code, so the notice is handled at once, as a posted
    // one would be next: without the queue's wake-up and second pass of
    // the loop, which cost more than the receive itself. The owner may
    // close the socket (and destroy this) in its handler: nothing of this
    // object is touched after the call.
    if (target_->thread() == QThread::currentThread())
        target_->send(message_, uintptr_t(fd_), lParam);
    else
        target_->post(message_, uintptr_t(fd_), lParam);
}

void AsyncSelect::onReadable() {
    if (!readArmed_) {
        read_->setEnabled(false);
        return;
    }
    readArmed_ = false;
    // A socket that has delivered data is connected and never listens: the
    // question is asked only until then.
    if (!connected_) {
        int listening = 0;
        socklen_t n = sizeof listening;
        if (::getsockopt(fd_, SOL_SOCKET, SO_ACCEPTCONN, &listening, &n) == 0 && listening) {
            if (mask_ & kAccept) post(kAccept, 0);
            return;
        }
    }
    char probe;
    const ssize_t k = ::recv(fd_, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    if (k > 0) {
        connected_ = true;
        if (mask_ & kRead) post(kRead, 0);
        return;
    }
    if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        readArmed_ = true;
        return;
    }
    // The peer closed (0) or the connection failed: one close notice.
    const int error = k < 0 ? errno : 0;
    closed_ = true;
    read_->setEnabled(false);
    if (write_) write_->setEnabled(false);
    if (mask_ & kClose) post(kClose, error);
}

void AsyncSelect::onWritable() {
    if (!writeArmed_ || closed_) {
        write_->setEnabled(false);
        return;
    }
    writeArmed_ = false;
    if (mask_ & kWrite) post(kWrite, 0);
}

}  // namespace platform
