#pragma once
// A stand-in for the recorder's web port on 127.0.0.1: every connection's
// first line is kept, and the text commands get a one-camera recorder's
// answers (so a viewer that reaches it goes on polling). One named thread,
// stopped and joined by the destructor.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class FakeRecorder {
public:
    FakeRecorder();
    ~FakeRecorder();
    FakeRecorder(const FakeRecorder&) = delete;
    FakeRecorder& operator=(const FakeRecorder&) = delete;

    uint16_t port() const { return port_; }
    // First lines so far ("" for a connection that sent nothing, as a probe).
    std::vector<std::string> Lines();
    // Waits, up to `ms`, for a first line that begins with `prefix`.
    bool WaitForLine(const std::string& prefix, int ms);

private:
    void Serve(std::stop_token stop);
    void Answer(int fd);

    int listen_ = -1;
    uint16_t port_ = 0;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    std::jthread thread_;
};
