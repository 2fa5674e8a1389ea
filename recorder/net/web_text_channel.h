#pragma once
// CLiveTextChannel: the "$$" line protocol on the web port. A line is "$$",
// a command letter, optional fields and CR LF; each line gets at most one
// reply line ending in CR LF. Commands need no credentials (the browser
// viewing control sends none). GUI thread.
//
//   $$0#-n[#-m...]  moves camera n's web frame reader on; one entry each
//                   "$$1 <n><h:mm:ss:mmm><w,h><fourcc,sinceKey>", or "$$3"
//   $$A             "$$A#" and the computer name
//   $$B#n           "$$B#n-" and camera n's name, or "$$2"
//   $$C             "$$C <count><offered mask><rights mask>"
//   $$V#text        "$$V#" and the product version
//   other letters   no reply

#include "recorder/net/web_request.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

class CAsyncServer;
class CAsyncConnection;
class CTcpSocket;

// At least two bytes, the first two "$$".
bool IsLiveTextCommand(const uint8_t* bytes, size_t count);

class CLiveTextChannel {
public:
    static constexpr size_t kLineBytes = 512;
    // 16 camera entries and CR LF fit.
    static constexpr size_t kReplyBytes = 1024;

    CLiveTextChannel() = default;
    virtual ~CLiveTextChannel() = default;

    void Link(CAsyncServer* server, CAsyncConnection* connection);
    void Reset();
    void Parse(const uint8_t* bytes, size_t count);
    bool HasLine() const { return lineComplete_; }
    // Builds the reply on the first call and sends what the socket takes;
    // the rest waits for the next call. finished once all of it is out (or
    // nothing was due).
    int SendReply(CTcpSocket& socket, size_t* sent, bool* finished);
    int SendReplyWith(const WebSender& send, size_t* sent, bool* finished);

    char Command() const { return letter_; }
    int RequestedCamera() const { return requestedCamera_; }
    bool ReplyDue() const { return !replied_ || pending_; }

private:
    void Log(const std::string& text, bool sent);
    std::string BuildReply();
    std::string CameraEntries();

    CAsyncServer* server_ = nullptr;
    CAsyncConnection* connection_ = nullptr;
    size_t received_ = 0;
    std::array<char, kLineBytes> line_{};
    std::string reply_;
    size_t replySent_ = 0;
    bool pending_ = false;  // a built reply is not all out yet
    std::array<uint32_t, 16> requested_{};
    bool lineComplete_ = false;
    bool replied_ = true;
    char letter_ = 0;
    int requestedCamera_ = 0;
};
