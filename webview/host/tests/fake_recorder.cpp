/*
 * Listens on loopback and serves connections one after another on a background thread, recording
 * what each asked first. The constructor is already listening before it starts the thread, so
 * clients can connect as soon as it returns. Serve accepts and Answer replies and appends to
 * lines_, which the test's thread reads through Lines and WaitForLine under the same lock.
 */
#include "fake_recorder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

FakeRecorder::FakeRecorder() {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, so the system picks a free one, which getsockname reads back.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listen_, 16) != 0 ||
        getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        throw std::runtime_error("fake recorder: cannot listen on 127.0.0.1");
    port_ = ntohs(a.sin_port);
    thread_ = std::jthread([this](std::stop_token stop) {
        pthread_setname_np(pthread_self(), "lv-fake-rec");
        Serve(stop);
    });
}

FakeRecorder::~FakeRecorder() {
    // The thread is joined before the socket it polls is closed. A connection being answered is
    // finished first, which can take about 2 s.
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();  // the loop looks at the stop every 50 ms
    close(listen_);
}

std::vector<std::string> FakeRecorder::Lines() {
    std::lock_guard g(lock_);
    return lines_;
}

bool FakeRecorder::WaitForLine(const std::string& prefix, int ms) {
    std::unique_lock g(lock_);
    // The predicate is tested before waiting, so a line that arrived earlier counts at once.
    return changed_.wait_for(g, std::chrono::milliseconds(ms), [&] {
        for (const std::string& l : lines_)
            if (l.rfind(prefix, 0) == 0) return true;
        return false;
    });
}

void FakeRecorder::Serve(std::stop_token stop) {
    while (!stop.stop_requested()) {
        pollfd p{listen_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        const int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        Answer(fd);
        close(fd);
    }
}

// Reads the first line (up to 2 s, 512 bytes) and answers it.
void FakeRecorder::Answer(int fd) {
    std::string line;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    char c = 0;
    while (line.size() < 512 && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        // End of stream or a read error also ends the line, keeping what has arrived.
        if (read(fd, &c, 1) != 1 || c == '\n') break;
        if (c != '\r') line.push_back(c);
    }
    std::string reply;
    if (line.rfind("$$C", 0) == 0) reply = "$$C <1><1><131071>\r\n";
    else if (line.rfind("$$B", 0) == 0) reply = "$$B#0-Camera 1\r\n";
    else if (line.rfind("$$0", 0) == 0) reply = "$$3\r\n";
    else if (!line.empty()) reply = "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n";
    if (!reply.empty()) (void)!write(fd, reply.data(), reply.size());
    {
        // Stored after the reply is written, and also when empty.
        std::lock_guard g(lock_);
        lines_.push_back(line);
    }
    changed_.notify_all();
}
