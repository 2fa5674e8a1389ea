#pragma once
// Readiness of a socket posted as numbered messages to a MessageTarget, the
// way an asynchronous select hands them to a window: wParam the socket,
// lParam the event in the low 16 bits and the error in the high 16 bits.
//
// A notice is posted once per readiness: after a read (or accept) notice no
// other is posted until the owner has acted on it and calls Rearm(kRead)
// (its receive or accept did); after a write notice none until a send would
// block and the owner calls Rearm(kWrite). A read readiness that finds the
// peer gone is posted as kClose, once. Runs on the thread of the target
// (the GUI thread), where a notice is handled at once from the event loop
// (a target on another thread gets it posted).

#include <QObject>

#include <cstdint>
#include <memory>

class QSocketNotifier;

namespace platform {

class MessageTarget;

class AsyncSelect : public QObject {
public:
    // Event bits (the asynchronous-select values).
    static constexpr uint32_t kRead = 1;
    static constexpr uint32_t kWrite = 2;
    static constexpr uint32_t kAccept = 8;
    static constexpr uint32_t kClose = 32;

    // Watches fd (made non-blocking) for the events of `mask`.
    AsyncSelect(int fd, MessageTarget* target, uint32_t message, uint32_t mask);
    ~AsyncSelect() override;

    // The owner acted on a notice: the next readiness is posted again.
    void Rearm(uint32_t events);
    int Socket() const { return fd_; }

private:
    void onReadable();
    void onWritable();
    void post(uint32_t event, int error);

    int fd_;
    MessageTarget* target_;
    uint32_t message_;
    uint32_t mask_;
    bool closed_ = false;
    bool connected_ = false;  // data was read: not a listening socket
    bool readArmed_ = true;   // the next read (accept, close) readiness is posted
    bool writeArmed_ = true;  // the next write readiness is posted
    std::unique_ptr<QSocketNotifier> read_;
    std::unique_ptr<QSocketNotifier> write_;
};

}  // namespace platform
