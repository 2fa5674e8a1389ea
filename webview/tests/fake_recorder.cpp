/*
 * Runs a small server on a loopback port, with one worker thread that takes connections one at a
 * time. For each request the worker reads the head, records it, asks the matching handler for a
 * reply, sends that and closes. One mutex guards the records and the handlers, since tests read
 * and replace them while the worker runs. StandardText builds a text handler that plays a recorder
 * with a given number of cameras.
 */
#include "webview/tests/fake_recorder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace linkview::test {

FakeRecorder::FakeRecorder(TextHandler text, GetHandler get) : text_(std::move(text)), get_(std::move(get)) {
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still 0 here, so the system picks a free one and getsockname reads it back.
    bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listenFd_, 64);
    socklen_t len = sizeof a;
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Started last, because the worker uses listenFd_ at once.
    thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "lv-fake-rec");
        Run();
    });
}

FakeRecorder::~FakeRecorder() {
    stop_.store(true);
    // Joining before the close keeps the worker from polling a closed descriptor.
    thread_.join();
    close(listenFd_);
}

void FakeRecorder::SetText(TextHandler text) {
    std::lock_guard g(lock_);
    text_ = std::move(text);
}

std::vector<std::string> FakeRecorder::FirstLines() const {
    std::lock_guard g(lock_);
    return lines_;
}

int FakeRecorder::Count(const std::string& prefix) const {
    std::lock_guard g(lock_);
    int n = 0;
    for (const auto& l : lines_) n += l.rfind(prefix, 0) == 0;
    return n;
}

std::string FakeRecorder::RawRequest(const std::string& prefix) const {
    std::lock_guard g(lock_);
    for (size_t i = 0; i < lines_.size(); ++i)
        if (lines_[i].rfind(prefix, 0) == 0) return raw_[i];
    return {};
}

void FakeRecorder::Run() {
    while (!stop_.load()) {
        pollfd p{listenFd_, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        Serve(fd);
        close(fd);
    }
}

void FakeRecorder::Serve(int fd) {
    // The whole request head (the control always sends one).
    std::string req;
    char buf[1024];
    while (req.find("\r\n\r\n") == std::string::npos && req.size() < 16384) {
        pollfd p{fd, POLLIN, 0};
        // Two seconds of silence drop the connection unrecorded, even after part of a request; a
        // peer that closes early still gets its part recorded.
        if (poll(&p, 1, 2000) <= 0) return;
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        req.append(buf, size_t(n));
    }
    // A probe connects and sends nothing.
    if (req.empty()) return;
    const std::string first = req.substr(0, req.find("\r\n"));
    TextHandler text;
    GetHandler get;
    {
        std::lock_guard g(lock_);
        lines_.push_back(first);
        raw_.push_back(req);
        // Copied so that the handler runs outside the lock and may itself call Count or SetText
        // without a deadlock.
        text = text_;
        get = get_;
    }
    std::string out;
    if (first.rfind("$$", 0) == 0) out = text ? text(first) : std::string();
    else {
        // For "GET /a.jpg HTTP/1.0" a is 3 and b is 10, so the path is the 6 characters from index
        // 4.
        const size_t a = first.find(' '), b = first.find(' ', a + 1);
        const Response r = get ? get(first.substr(a + 1, b - a - 1)) : Response{404, "", -1};
        out = "HTTP/1.0 " + std::to_string(r.status) + (r.status == 200 ? " OK" : " Found") + "\r\n";
        if (r.status == 302) out += "Location: /videoloss.jpg\r\n";
        out += "Content-Type: image/jpeg\r\n";
        if (r.contentLength != -2)
            out += "Content-Length: " +
                   std::to_string(r.contentLength == -1 ? (long long)r.body.size() : r.contentLength) + "\r\n";
        out += "\r\n" + r.body;
    }
    size_t done = 0;
    while (done < out.size()) {
        // MSG_NOSIGNAL turns a vanished peer into an error return; a SIGPIPE would end the test
        // process.
        const ssize_t n = send(fd, out.data() + done, out.size() - done, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += size_t(n);
    }
    // The half close marks the end of a reply that declares no length.
    shutdown(fd, SHUT_WR);
    // Let the peer read before the close.
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, 200);
}

FakeRecorder::TextHandler StandardText(int count, std::function<std::string(int camera)> stateGroups) {
    // Shared because Serve copies the handler for each request, and the copies must advance one
    // counter.
    auto tick = std::make_shared<std::atomic<int>>(0);
    return [count, stateGroups, tick](const std::string& line) -> std::string {
        if (line.rfind("$$C", 0) == 0) {
            // 4 cameras give 15; from 32 up the shift would be undefined.
            const unsigned mask = count >= 32 ? 0xFFFFFFFFu : (1u << count) - 1;
            return "$$C <" + std::to_string(count) + "><" + std::to_string(mask) + "><" + std::to_string(mask) +
                   ">\r\n";
        }
        if (line.rfind("$$B", 0) == 0) {
            const int i = std::atoi(line.c_str() + line.find('#') + 1);
            if (i < 0 || i >= count) return "$$2\r\n";
            return "$$B#" + std::to_string(i) + "-Cam" + std::to_string(i + 1) + "\r\n";
        }
        if (line.rfind("$$0", 0) == 0) {
            const int n = std::atoi(line.c_str() + line.find('-') + 1);
            const int t = tick->fetch_add(1);
            char time[32];
            // Each request moves the time on by one thousandth: tick 61005 gives <10:01:01:005>.
            std::snprintf(time, sizeof time, "<10:%02d:%02d:%03d>", (t / 60000) % 60, (t / 1000) % 60, t % 1000);
            return "$$1 <" + std::to_string(n) + ">" + time + stateGroups(n) + "\r\n";
        }
        return "";
    };
}

}  // namespace linkview::test
