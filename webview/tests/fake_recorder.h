#pragma once
// A recorder's web port for the control's tests, on 127.0.0.1: a text
// request (first bytes "$$") gets the line the test's handler gives (sent as
// it stands, possibly without CR LF or longer than a line); a GET gets the
// response the handler gives. Every request's first line is kept.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace linkview::test {

class FakeRecorder {
public:
    struct Response {
        int status = 200;
        std::string body;
        // Declared length; -1: the body's own length, -2: no header (ends with the connection).
        long long contentLength = -1;
    };
    using TextHandler = std::function<std::string(const std::string& line)>;
    using GetHandler = std::function<Response(const std::string& path)>;

    FakeRecorder(TextHandler text, GetHandler get);
    ~FakeRecorder();
    uint16_t Port() const { return port_; }
    std::vector<std::string> FirstLines() const;
    // Requests whose first line begins with `prefix`.
    int Count(const std::string& prefix) const;
    // The whole bytes of the first request that began with `prefix`.
    std::string RawRequest(const std::string& prefix) const;
    void SetText(TextHandler text);

private:
    void Run();
    void Serve(int fd);

    int listenFd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex lock_;
    TextHandler text_;
    GetHandler get_;
    std::vector<std::string> lines_;
    std::vector<std::string> raw_;
    std::thread thread_;
};

// The usual recorder: `count` cameras, all offered and permitted, names
// "CamN", frame time changing on every $$0; pictures from `picture`.
FakeRecorder::TextHandler StandardText(int count, std::function<std::string(int camera)> stateGroups);

}  // namespace linkview::test
