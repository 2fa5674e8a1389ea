#pragma once
// The sending side of cross-process window messages: find a window of
// another program of this user by its class name, then post to it, send to
// it (waiting at most a time-out for the result) or copy data to it.
//
// A RemoteWindow is one connection; it may be used from any one thread at a
// time (calls are serialised). Messages the window posts back on this
// connection wait in an inbox until receive() takes them.

#include "platform/ipc/ipc_frame.h"
#include "platform/ipc/ipc_socket.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform {

enum class IpcStatus {
    Done,      // the window handled it; the result is its answer
    NoWindow,  // no program has registered the class
    TimedOut,  // no answer in time
    Failed,    // the connection broke, or the other side has no handler
};

struct IpcMessage {
    uint32_t msg = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
};

class RemoteWindow {
public:
    static constexpr std::chrono::milliseconds kDefaultTimeout{5000};

    // Null when no listener has the class (a socket file left behind by a
    // program that ended is removed on the way). Never waits for the other
    // program's event loop.
    static std::unique_ptr<RemoteWindow> find(const std::string& className);
    ~RemoteWindow();
    RemoteWindow(const RemoteWindow&) = delete;
    RemoteWindow& operator=(const RemoteWindow&) = delete;

    const std::string& className() const { return className_; }
    const ipc::PeerCredentials& peer() const { return peer_; }
    bool connected() const;

    // Fire and forget; false when it could not be handed over.
    bool post(uint32_t msg, uintptr_t wParam = 0, intptr_t lParam = 0);
    // The window's answer, or 0 with the status telling why not.
    long send(uint32_t msg, uintptr_t wParam = 0, intptr_t lParam = 0,
              std::chrono::milliseconds timeout = kDefaultTimeout, IpcStatus* status = nullptr);
    // Copy data: at most ipc::kMaxCopyData bytes (more fails at once).
    long copyData(uintptr_t dwData, const void* data, size_t size, uintptr_t wParam = 0,
                  std::chrono::milliseconds timeout = kDefaultTimeout, IpcStatus* status = nullptr);

    // The next message the window posted back, waiting at most `timeout`.
    std::optional<IpcMessage> receive(std::chrono::milliseconds timeout);

private:
    RemoteWindow(int fd, std::string className, ipc::PeerCredentials peer);
    long exchange(ipc::Frame& f, std::chrono::milliseconds timeout, IpcStatus* status);
    // Reads what has arrived, waiting until `deadline` for something; posted
    // messages go to the inbox, the awaited reply to reply_. False once the
    // connection is gone (closed by the other side or dropped for a fault).
    bool pump(std::chrono::steady_clock::time_point deadline);
    void closeLocked();

    mutable std::mutex mutex_;
    int fd_ = -1;
    std::string className_;
    ipc::PeerCredentials peer_;
    ipc::FrameReader reader_;
    uint32_t nextSeq_ = 1;
    uint32_t awaited_ = 0;  // sequence of the reply being waited for
    std::optional<ipc::Frame> reply_;
    std::deque<IpcMessage> inbox_;
};

// One-shot conveniences: find the class, deliver, close.
bool IpcPostMessage(const std::string& className, uint32_t msg, uintptr_t wParam = 0, intptr_t lParam = 0);
long IpcSendMessage(const std::string& className, uint32_t msg, uintptr_t wParam = 0, intptr_t lParam = 0,
                    std::chrono::milliseconds timeout = RemoteWindow::kDefaultTimeout,
                    IpcStatus* status = nullptr);
bool IpcWindowExists(const std::string& className);

}  // namespace platform
