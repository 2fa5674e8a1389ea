#pragma once
// The receiving side of cross-process window messages: a program registers
// a window class name ("Quillon Systems : KX Main Frame") and other programs
// of the same user find it by that name and post, send or copy data to it.
//
// Messages arrive on the thread the listener was made on, which must be the
// thread of its MessageTarget (the GUI thread for windows): posts and sends
// run the target's onMessage directly from the event loop, copy data runs
// it with kCopyDataMessage, wParam as the sender gave it and lParam pointing
// at a CopyData record that lives for the call. A send's result goes back on
// the connection that asked.
//
// Every accepted connection is checked: a peer of another user is refused
// and logged. A connection that sends a malformed frame, or names another
// class in its hello, is dropped; so is one that has not greeted within
// kHelloTimeout. Connections waiting for their hello hold at most
// kMaxWaitingForHello places: a newcomer beyond that, or beyond
// kMaxConnections, takes the place of the one that waited longest.

#include "platform/ipc/ipc_frame.h"
#include "platform/ipc/ipc_socket.h"

#include <QObject>
#include <QPointer>

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QSocketNotifier;
class QTimer;

namespace platform {

class MessageTarget;

struct CopyData {
    uintptr_t dwData = 0;
    uint32_t cbData = 0;
    const void* lpData = nullptr;
};

// The other end of one connection to a listener.
class IpcPeer {
public:
    virtual ~IpcPeer() = default;
    virtual const ipc::PeerCredentials& credentials() const = 0;
    virtual bool connected() const = 0;
    // Posts a message back on this connection (the asker receives it as a
    // posted message). Call on the listener's thread.
    virtual bool post(uint32_t msg, uintptr_t wParam, intptr_t lParam) = 0;
};

// The connection whose message the target is handling right now on this
// thread; null outside such a call.
std::shared_ptr<IpcPeer> currentIpcPeer();

class WindowListener : public QObject {
    Q_OBJECT
public:
    static constexpr size_t kMaxConnections = 64;
    static constexpr size_t kMaxWaitingForHello = 16;
    static constexpr std::chrono::milliseconds kHelloTimeout{5000};

    explicit WindowListener(MessageTarget* target, QObject* parent = nullptr);
    ~WindowListener() override;

    // Registers the class name. Fails when another live listener holds it;
    // a socket left behind by a listener that ended is replaced.
    bool listen(const std::string& className, std::string* error = nullptr);
    void close();

    const std::string& className() const { return className_; }
    size_t connectionCount() const { return conns_.size(); }

private:
    struct Connection;
    void onAcceptable();
    void onReadable(const std::shared_ptr<Connection>& c);
    void processFrames(const std::shared_ptr<Connection>& c);
    // False when the connection must be dropped.
    bool dispatch(const std::shared_ptr<Connection>& c, const ipc::Frame& f);
    void drop(const std::shared_ptr<Connection>& c);
    // Drops connections that waited too long for their hello; with
    // makeRoom, also the one that waited longest when the places are taken.
    void dropSilent(bool makeRoom);

    QPointer<MessageTarget> target_;
    std::string className_;
    std::string path_;
    int fd_ = -1;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    QSocketNotifier* acceptNotifier_ = nullptr;
    QTimer* helloTimer_ = nullptr;
    std::vector<std::shared_ptr<Connection>> conns_;
    std::shared_ptr<bool> alive_;
};

}  // namespace platform
